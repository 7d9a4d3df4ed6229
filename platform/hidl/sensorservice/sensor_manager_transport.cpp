// The sensor manager interfaces over the host binder: a proxy and a stub for each, and the
// parcel layout of their calls.
//
// ISensorManager       1 getSensorList      -> int32 result, int32 count, count x SensorInfo
//                      2 createEventQueue   strong binder callback -> int32 result, strong binder
// IEventQueue          1 enableSensor       int32 handle, int32 period us, int64 latency ns
//                                           -> int32 result
//                      2 disableSensor      int32 handle -> int32 result
// IEventQueueCallback  1 onEvent (one-way)  int64 timestamp, int32 handle, int32 type, 16 floats
// SensorInfo: int32 handle, string name, string vendor, int32 version, int32 type, string type
// text, float max range, float resolution, float power, int32 min delay, int32 max delay,
// int32 flags.
#include <android/frameworks/sensorservice/1.0/ISensorManager.h>

#include "sensor_manager_transport.h"

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <kv_export.h>

#include <string>
#include <vector>


namespace android::frameworks::sensorservice::V1_0 {

// The records read from other processes (sensor_manager_transport.h).
namespace parcel {

using ::android::hardware::hidl_vec;
using ::android::hardware::sensors::V1_0::Event;
using ::android::hardware::sensors::V1_0::SensorInfo;
using ::android::hardware::sensors::V1_0::SensorType;

namespace {

// Writes one record in the order in which read_sensor takes it back. The parcel carries no field
// names, so a field added or moved here must change there too. The first failed write stays in st
// and skips the rest.
binder_status_t write_sensor(AParcel* p, const SensorInfo& s) {
    binder_status_t st = AParcel_writeInt32(p, s.sensorHandle);
    if (st == STATUS_OK) st = ndk::AParcel_writeString(p, std::string(s.name));
    if (st == STATUS_OK) st = ndk::AParcel_writeString(p, std::string(s.vendor));
    if (st == STATUS_OK) st = AParcel_writeInt32(p, s.version);
    if (st == STATUS_OK) st = AParcel_writeInt32(p, static_cast<int32_t>(s.type));
    if (st == STATUS_OK) st = ndk::AParcel_writeString(p, std::string(s.typeAsString));
    if (st == STATUS_OK) st = AParcel_writeFloat(p, s.maxRange);
    if (st == STATUS_OK) st = AParcel_writeFloat(p, s.resolution);
    if (st == STATUS_OK) st = AParcel_writeFloat(p, s.power);
    if (st == STATUS_OK) st = AParcel_writeInt32(p, s.minDelay);
    if (st == STATUS_OK) st = AParcel_writeInt32(p, s.maxDelay);
    if (st == STATUS_OK) st = AParcel_writeInt32(p, static_cast<int32_t>(s.flags));
    return st;
}

// Strings, type and flags pass through locals because the parcel functions fill std::string and
// int32_t. The assignments at the end run even after a failed read, so *s may be half filled then
// and the caller has to go by the status.
binder_status_t read_sensor(const AParcel* p, SensorInfo* s) {
    std::string name, vendor, type_text;
    int32_t type = 0, flags = 0;
    binder_status_t st = AParcel_readInt32(p, &s->sensorHandle);
    if (st == STATUS_OK) st = ndk::AParcel_readString(p, &name);
    if (st == STATUS_OK) st = ndk::AParcel_readString(p, &vendor);
    if (st == STATUS_OK) st = AParcel_readInt32(p, &s->version);
    if (st == STATUS_OK) st = AParcel_readInt32(p, &type);
    if (st == STATUS_OK) st = ndk::AParcel_readString(p, &type_text);
    if (st == STATUS_OK) st = AParcel_readFloat(p, &s->maxRange);
    if (st == STATUS_OK) st = AParcel_readFloat(p, &s->resolution);
    if (st == STATUS_OK) st = AParcel_readFloat(p, &s->power);
    if (st == STATUS_OK) st = AParcel_readInt32(p, &s->minDelay);
    if (st == STATUS_OK) st = AParcel_readInt32(p, &s->maxDelay);
    if (st == STATUS_OK) st = AParcel_readInt32(p, &flags);
    s->name = name;
    s->vendor = vendor;
    s->typeAsString = type_text;
    s->type = static_cast<SensorType>(type);
    s->flags = static_cast<uint32_t>(flags);
    return st;
}

// Casts whatever number arrives, so a value outside Result's list passes through as it is. A
// failed read can leave r at 0, which equals Result::OK; callers must therefore test the status
// before they look at *result.
binder_status_t read_result(const AParcel* p, Result* result) {
    int32_t r = 0;
    binder_status_t st = AParcel_readInt32(p, &r);
    *result = static_cast<Result>(r);
    return st;
}

}  // namespace

binder_status_t read_sensor_list(const AParcel* reply, Result* result,
                                 hidl_vec<SensorInfo>* list) {
    int32_t count = 0;
    binder_status_t st = read_result(reply, result);
    if (st == STATUS_OK) st = AParcel_readInt32(reply, &count);
    // The bound is checked before the vector is sized, so a count sent by another process cannot
    // demand a huge allocation: 1024 passes, while 1025 or -1 gives STATUS_BAD_VALUE and no record
    // is read.
    if (st == STATUS_OK && (count < 0 || count > kMaxSensors)) st = STATUS_BAD_VALUE;
    std::vector<SensorInfo> sensors(st == STATUS_OK ? static_cast<size_t>(count) : 0);
    for (SensorInfo& s : sensors)
        if (st == STATUS_OK) st = read_sensor(reply, &s);
    if (st == STATUS_OK) *list = std::move(sensors);
    return st;
}

// The list follows the result even when that is not OK, because read_sensor_list expects a count
// in either case; an empty list is sent as count 0 with no records.
binder_status_t write_sensor_list(AParcel* reply, Result result,
                                  const hidl_vec<SensorInfo>& list) {
    binder_status_t st = AParcel_writeInt32(reply, static_cast<int32_t>(result));
    if (st == STATUS_OK) st = AParcel_writeInt32(reply, static_cast<int32_t>(list.size()));
    for (const SensorInfo& s : list)
        if (st == STATUS_OK) st = write_sensor(reply, s);
    return st;
}

// An event takes 80 bytes: 8 for the timestamp, 4 each for handle and type, and 16 x 4 for the
// floats. All 16 floats are sent whatever the sensor type, so the reader needs no length.
binder_status_t write_event(AParcel* p, const Event& e) {
    binder_status_t st = AParcel_writeInt64(p, e.timestamp);
    if (st == STATUS_OK) st = AParcel_writeInt32(p, e.sensorHandle);
    if (st == STATUS_OK) st = AParcel_writeInt32(p, static_cast<int32_t>(e.sensorType));
    for (float v : e.u.data)
        if (st == STATUS_OK) st = AParcel_writeFloat(p, v);
    return st;
}

// After a failed read *e may be partly filled; callback_transact then drops the event instead of
// delivering it.
binder_status_t read_event(const AParcel* p, Event* e) {
    int32_t type = 0;
    binder_status_t st = AParcel_readInt64(p, &e->timestamp);
    if (st == STATUS_OK) st = AParcel_readInt32(p, &e->sensorHandle);
    if (st == STATUS_OK) st = AParcel_readInt32(p, &type);
    for (float& v : e->u.data)
        if (st == STATUS_OK) st = AParcel_readFloat(p, &v);
    e->sensorType = static_cast<SensorType>(type);
    return st;
}

}  // namespace parcel

namespace {

using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::Void;
using ::android::hardware::sensors::V1_0::Event;
using ::android::hardware::sensors::V1_0::SensorInfo;
using ::android::hardware::sensors::V1_0::SensorType;

// Codes are counted per interface, so getSensorList, enableSensor and onEvent share the first one;
// the class of the binder that receives the call decides which is meant. Proxies and stubs both
// use these constants, and processes that talk to each other must agree on them.
constexpr transaction_code_t kGetSensorList = FIRST_CALL_TRANSACTION;
constexpr transaction_code_t kCreateEventQueue = FIRST_CALL_TRANSACTION + 1;
constexpr transaction_code_t kEnableSensor = FIRST_CALL_TRANSACTION;
constexpr transaction_code_t kDisableSensor = FIRST_CALL_TRANSACTION + 1;
constexpr transaction_code_t kOnEvent = FIRST_CALL_TRANSACTION;

// Turns a binder failure into a failed Return, as opposed to a Result the service itself answered
// with; a status of -32 reads "binder status -32".
Status transport_error(binder_status_t st) {
    return Status::fromTransportError("binder status " + std::to_string(st));
}

// A local object behind a binder: the binder's user data keeps it alive.
template <typename I>
struct Holder {
    sp<I> object;
};

// Every proxy holds the remote binder; a proxy handed back out travels as that binder.
class HwProxy {
  public:
    // The binder must already be associated with its interface's class, as from_binder does before
    // it builds a proxy; AIBinder_prepareTransaction refuses a binder without one.
    explicit HwProxy(ndk::SpAIBinder binder) : binder_(std::move(binder)) {}
    virtual ~HwProxy() = default;
    const ndk::SpAIBinder& binder() const { return binder_; }

    // One call: prepare, write the inputs, transact.
    template <typename Write>
    binder_status_t call(transaction_code_t code, Write write, ndk::ScopedAParcel* out,
                         binder_flags_t flags = 0) const {
        ndk::ScopedAParcel in;
        binder_status_t st = AIBinder_prepareTransaction(binder_.get(), in.getR());
        if (st == STATUS_OK) st = write(in.get());
        // The transaction takes over the input parcel; if an earlier step failed, nothing is sent
        // and the ScopedAParcel frees it. With FLAG_ONEWAY there is no reply to read from out.
        if (st == STATUS_OK)
            st = AIBinder_transact(binder_.get(), code, in.getR(), out->getR(), flags);
        return st;
    }

  private:
    ndk::SpAIBinder binder_;
};

// Declared ahead because the definitions form a ring: to_binder and from_binder need the class,
// the class needs its transact function, and the transact functions need the two conversions.
template <typename I>
const AIBinder_Class* class_of();

// AIBinder_new hands its argument to this function and keeps the returned pointer as user data, so
// the Holder allocated in to_binder changes owner here without a copy.
void* on_create(void* args) {
    return args;
}

// Runs when the last reference to the binder goes; deleting the Holder releases its strong
// reference to the served object.
template <typename I>
void on_destroy(void* user) {
    delete static_cast<Holder<I>*>(user);
}

// Null becomes an empty binder. A proxy gives back the remote binder it wraps, so forwarding it
// adds no extra hop through this process. Other objects get a new Holder and a new binder on each
// call, so an object sent twice travels as two binders.
template <typename I>
ndk::SpAIBinder to_binder(const sp<I>& object) {
    if (object == nullptr) return ndk::SpAIBinder();
    if (auto* proxy = dynamic_cast<HwProxy*>(object.get())) return proxy->binder();
    return ndk::SpAIBinder(AIBinder_new(class_of<I>(), new Holder<I>{object}));
}

// Associating the class comes first: it fails for a binder of another interface, and only its
// success makes the cast of the user data to Holder<I> valid. A binder living in this process
// yields the original object, so calls on it skip the parcels; a remote one gets a new proxy.
template <typename I, typename Proxy>
sp<I> from_binder(const ndk::SpAIBinder& binder) {
    if (binder.get() == nullptr || !AIBinder_associateClass(binder.get(), class_of<I>()))
        return nullptr;
    if (!AIBinder_isRemote(binder.get()))
        return static_cast<Holder<I>*>(AIBinder_getUserData(binder.get()))->object;
    return sp<I>(new Proxy(binder));
}

// Returns a strong reference of its own, which keeps the object alive while a stub is calling into
// it. The binder must be of class I, as the cast is not checked.
template <typename I>
sp<I> local_object(AIBinder* binder) {
    auto* holder = static_cast<Holder<I>*>(AIBinder_getUserData(binder));
    return holder != nullptr ? holder->object : nullptr;
}

using parcel::read_event;
using parcel::read_result;
using parcel::read_sensor_list;
using parcel::write_event;
using parcel::write_sensor_list;

// Proxies.

class BpEventQueueCallback final : public IEventQueueCallback, public HwProxy {
  public:
    using HwProxy::HwProxy;
    // Success means only that the event was handed to the binder; the receiver may not have seen
    // it yet, and its errors do not come back.
    Return<void> onEvent(const Event& event) override {
        ndk::ScopedAParcel out;
        binder_status_t st = call(
                kOnEvent, [&](AParcel* in) { return write_event(in, event); }, &out, FLAG_ONEWAY);
        if (st != STATUS_OK) return transport_error(st);
        return Void();
    }
};

class BpEventQueue final : public IEventQueue, public HwProxy {
  public:
    using HwProxy::HwProxy;
    // The write order has to match queue_transact: handle, period, then the 64-bit latency.
    Return<Result> enableSensor(int32_t handle, int32_t periodUs, int64_t latencyNs) override {
        return result_of(kEnableSensor, [&](AParcel* in) {
            binder_status_t st = AParcel_writeInt32(in, handle);
            if (st == STATUS_OK) st = AParcel_writeInt32(in, periodUs);
            if (st == STATUS_OK) st = AParcel_writeInt64(in, latencyNs);
            return st;
        });
    }
    Return<Result> disableSensor(int32_t handle) override {
        return result_of(kDisableSensor,
                         [&](AParcel* in) { return AParcel_writeInt32(in, handle); });
    }

  private:
    // Keeps two kinds of failure apart: a broken call or an unreadable reply becomes a transport
    // error, while a refusal by the service arrives as an ordinary value such as BAD_VALUE in a
    // Return that is ok.
    template <typename Write>
    Return<Result> result_of(transaction_code_t code, Write write) {
        ndk::ScopedAParcel out;
        Result result = Result::OK;
        binder_status_t st = call(code, write, &out);
        if (st == STATUS_OK) st = read_result(out.get(), &result);
        if (st != STATUS_OK) return transport_error(st);
        return result;
    }
};

class BpSensorManager final : public ISensorManager, public HwProxy {
  public:
    using HwProxy::HwProxy;
    // The request has no inputs, so its writer just reports success. cb runs on the calling thread
    // before this returns, and only once the whole reply has been decoded; on a transport error it
    // is not called, so callers must check the Return.
    Return<void> getSensorList(getSensorList_cb cb) override {
        ndk::ScopedAParcel out;
        binder_status_t st = call(
                kGetSensorList, [](AParcel*) { return STATUS_OK; }, &out);
        Result result = Result::OK;
        hidl_vec<SensorInfo> list;
        if (st == STATUS_OK) st = read_sensor_list(out.get(), &result, &list);
        if (st != STATUS_OK) return transport_error(st);
        cb(list, result);
        return Void();
    }
    Return<void> createEventQueue(const sp<IEventQueueCallback>& callback,
                                  createEventQueue_cb cb) override {
        // Held in a local until the transaction is over, because the lambda passes on only the raw
        // pointer. A null callback is sent as a null binder.
        ndk::SpAIBinder callback_binder = to_binder(callback);
        ndk::ScopedAParcel out;
        binder_status_t st = call(
                kCreateEventQueue,
                [&](AParcel* in) { return AParcel_writeStrongBinder(in, callback_binder.get()); },
                &out);
        Result result = Result::OK;
        ndk::SpAIBinder queue;
        if (st == STATUS_OK) st = read_result(out.get(), &result);
        if (st == STATUS_OK) st = AParcel_readStrongBinder(out.get(), queue.getR());
        if (st != STATUS_OK) return transport_error(st);
        // A service that refuses sends a null queue beside its result; from_binder turns that into
        // a null pointer, so cb still learns the reason.
        cb(from_binder<IEventQueue, BpEventQueue>(queue), result);
        return Void();
    }
};

// Stubs.

binder_status_t callback_transact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                  AParcel*) {
    sp<IEventQueueCallback> self = local_object<IEventQueueCallback>(binder);
    if (self == nullptr) return STATUS_DEAD_OBJECT;
    if (code != kOnEvent) return STATUS_UNKNOWN_TRANSACTION;
    Event event;
    binder_status_t st = read_event(in, &event);
    if (st != STATUS_OK) return st;
    // The return value is dropped because the call is one-way and the sender waits for no answer.
    self->onEvent(event);
    return STATUS_OK;
}

binder_status_t queue_transact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                               AParcel* out) {
    sp<IEventQueue> self = local_object<IEventQueue>(binder);
    if (self == nullptr) return STATUS_DEAD_OBJECT;
    int32_t handle = 0;
    // Both calls begin with the handle, so it is read before the code is examined; a new call on
    // this interface must begin with an int32 too or be handled above this read.
    binder_status_t st = AParcel_readInt32(in, &handle);
    if (st != STATUS_OK) return st;
    Result result = Result::OK;
    if (code == kEnableSensor) {
        int32_t period = 0;
        int64_t latency = 0;
        st = AParcel_readInt32(in, &period);
        if (st == STATUS_OK) st = AParcel_readInt64(in, &latency);
        if (st != STATUS_OK) return st;
        // An object that cannot give a Result, for instance a proxy whose own remote has died, is
        // reported to the client as INVALID_OPERATION, sent as 6.
        result = self->enableSensor(handle, period, latency).withDefault(Result::INVALID_OPERATION);
    } else if (code == kDisableSensor) {
        result = self->disableSensor(handle).withDefault(Result::INVALID_OPERATION);
    } else {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    return AParcel_writeInt32(out, static_cast<int32_t>(result));
}

binder_status_t manager_transact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                 AParcel* out) {
    sp<ISensorManager> self = local_object<ISensorManager>(binder);
    if (self == nullptr) return STATUS_DEAD_OBJECT;
    binder_status_t st = STATUS_OK;
    if (code == kGetSensorList) {
        // The lambda refers to st and out on this stack frame, so an implementation must call it
        // before getSensorList returns and must not store it for later. The same holds for
        // createEventQueue below.
        self->getSensorList([&](const hidl_vec<SensorInfo>& list, Result result) {
            st = write_sensor_list(out, result, list);
        });
        return st;
    }
    if (code == kCreateEventQueue) {
        ndk::SpAIBinder callback_binder;
        st = AParcel_readStrongBinder(in, callback_binder.getR());
        if (st != STATUS_OK) return st;
        // Becomes null for a null binder or one of another interface, and is passed on like that,
        // so implementations must expect a null callback.
        sp<IEventQueueCallback> callback =
                from_binder<IEventQueueCallback, BpEventQueueCallback>(callback_binder);
        self->createEventQueue(callback, [&](const sp<IEventQueue>& queue, Result result) {
            st = AParcel_writeInt32(out, static_cast<int32_t>(result));
            // The binder made by to_binder is a temporary that lasts until the end of this
            // statement; the parcel takes its own reference, which keeps the queue alive for the
            // client.
            if (st == STATUS_OK) st = AParcel_writeStrongBinder(out, to_binder(queue).get());
        });
        return st;
    }
    return STATUS_UNKNOWN_TRANSACTION;
}

// The function-local static defines the class once per process, even with concurrent first calls.
// Both sides use it: to_binder creates binders with it and from_binder checks against it.
template <>
const AIBinder_Class* class_of<IEventQueueCallback>() {
    static AIBinder_Class* const clazz =
            AIBinder_Class_define(IEventQueueCallback::descriptor, on_create,
                                  on_destroy<IEventQueueCallback>, callback_transact);
    return clazz;
}

template <>
const AIBinder_Class* class_of<IEventQueue>() {
    static AIBinder_Class* const clazz = AIBinder_Class_define(
            IEventQueue::descriptor, on_create, on_destroy<IEventQueue>, queue_transact);
    return clazz;
}

template <>
const AIBinder_Class* class_of<ISensorManager>() {
    static AIBinder_Class* const clazz = AIBinder_Class_define(
            ISensorManager::descriptor, on_create, on_destroy<ISensorManager>, manager_transact);
    return clazz;
}

std::string service_name(const std::string& instance) {
    return std::string(ISensorManager::descriptor) + "/" + instance;
}

}  // namespace

// The lookup returns a reference that the SpAIBinder takes over. A missing name ends as null, and
// so does a service of another interface registered under this name.
KV_EXPORT sp<ISensorManager> ISensorManager::getService(const std::string& instance) {
    ndk::SpAIBinder binder(AServiceManager_checkService(service_name(instance).c_str()));
    return from_binder<ISensorManager, BpSensorManager>(binder);
}

// Call this only on a heap object that an sp already holds. If registration fails, the binder and
// its Holder are dropped here, and if theirs were the only reference the object would be deleted
// inside its own method. A failure is returned as the nonzero binder exception code.
KV_EXPORT int ISensorManager::registerAsService(const std::string& instance) {
    ndk::SpAIBinder binder = to_binder(sp<ISensorManager>(this));
    return AServiceManager_addService(binder.get(), service_name(instance).c_str());
}

}  // namespace android::frameworks::sensorservice::V1_0
