// ITrovService: binder class, stub dispatch and proxy.
#include <aidl/vendor/korvan/hardware/aidl/trovservice/ITrovService.h>

#include <android/binder_parcel_utils.h>

namespace aidl::vendor::korvan::hardware::aidl::trovservice {

namespace {

// Writes the string only after an ok status, which is the layout that call() below reads back. The
// return value tells whether the parcel could be written; an error of the service itself travels
// inside the header.
binder_status_t write_reply(AParcel* out, const ::ndk::ScopedAStatus& status,
                            const std::string& result) {
    binder_status_t st = AParcel_writeStatusHeader(out, status.get());
    if (st == STATUS_OK && status.isOk()) st = ::ndk::AParcel_writeString(out, result);
    return st;
}

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    // The cast relies on createBinder being the place where binders of this class are made, with a
    // BnTrovService behind them.
    std::shared_ptr<BnTrovService> impl =
            std::static_pointer_cast<BnTrovService>(::ndk::ICInterface::asInterface(binder));
    if (impl == nullptr) return STATUS_DEAD_OBJECT;
    std::string result;
    switch (code) {
        case ITrovService::TRANSACTION_sign: {
            int32_t key_type = 0;
            std::string text;
            // Read in the order in which BpTrovService::sign writes them, the number and then the
            // text. The parcel carries no field names, so both ends have to change together.
            binder_status_t st = AParcel_readInt32(in, &key_type);
            if (st == STATUS_OK) st = ::ndk::AParcel_readString(in, &text);
            if (st != STATUS_OK) return st;
            // write_reply takes result by reference, so it sees the text that sign has stored,
            // whichever argument is evaluated first. Passing it by value could send an empty
            // string.
            return write_reply(out, impl->sign(key_type, text, &result), result);
        }
        case ITrovService::TRANSACTION_getFid:
            return write_reply(out, impl->getFid(&result), result);
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Runs while the library's static objects are set up. The descriptor is defined further down but
// is a plain pointer to a literal, so it is already in place by then; one computed at run time
// would not be.
AIBinder_Class* const g_clazz = ::ndk::ICInterface::defineClass(ITrovService::descriptor, onTransact);

// One two-way call with a string result; transport and parcel failures become the status.
template <typename Write>
::ndk::ScopedAStatus call(const ::ndk::SpAIBinder& binder, transaction_code_t code, Write write,
                          std::string* result) {
    ::ndk::ScopedAParcel in;
    ::ndk::ScopedAParcel out;
    binder_status_t st = AIBinder_prepareTransaction(binder.get(), in.getR());
    if (st == STATUS_OK) st = write(in.get());
    // The transaction takes over the input parcel. Flags of 0 make the call wait for the reply, so
    // the writers passed in may capture their arguments by reference.
    if (st == STATUS_OK) st = AIBinder_transact(binder.get(), code, in.getR(), out.getR(), 0);
    if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
    ::ndk::ScopedAStatus status;
    st = AParcel_readStatusHeader(out.get(), status.getR());
    if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
    // A failed status comes without a string, so the function returns before trying to read one
    // and leaves *result alone.
    if (!status.isOk()) return status;
    return ::ndk::ScopedAStatus::fromStatus(::ndk::AParcel_readString(out.get(), result));
}

}  // namespace

// Associating a binder with the class compares this text, so it has to equal the service's own
// descriptor exactly.
const char* ITrovService::descriptor = "vendor.korvan.hardware.aidl.trovservice.ITrovService";

ITrovService::ITrovService() = default;
ITrovService::~ITrovService() = default;

std::shared_ptr<ITrovService> ITrovService::fromBinder(const ::ndk::SpAIBinder& binder) {
    // Fails for a binder that belongs to another interface, and the caller gets null in place of a
    // proxy.
    if (!AIBinder_associateClass(binder.get(), g_clazz)) return nullptr;
    std::shared_ptr<::ndk::ICInterface> local = ::ndk::ICInterface::asInterface(binder.get());
    // A service living in this process is returned directly, so its calls skip the parcels;
    // otherwise a proxy wraps the binder.
    if (local != nullptr) return std::static_pointer_cast<ITrovService>(local);
    return ::ndk::SharedRefBase::make<BpTrovService>(binder);
}

BnTrovService::BnTrovService() = default;
BnTrovService::~BnTrovService() = default;

::ndk::SpAIBinder BnTrovService::createBinder() {
    // The object itself becomes the binder's user data, from which asInterface finds it again in
    // onTransact.
    return ::ndk::SpAIBinder(AIBinder_new(g_clazz, static_cast<void*>(this)));
}

BpTrovService::BpTrovService(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpTrovService::~BpTrovService() = default;

::ndk::ScopedAStatus BpTrovService::sign(int32_t keyType, const std::string& text,
                                         std::string* _aidl_return) {
    return call(
            asBinder(), TRANSACTION_sign,
            [&](AParcel* in) {
                binder_status_t st = AParcel_writeInt32(in, keyType);
                if (st == STATUS_OK) st = ::ndk::AParcel_writeString(in, text);
                return st;
            },
            _aidl_return);
}

::ndk::ScopedAStatus BpTrovService::getFid(std::string* _aidl_return) {
    // getFid has no arguments, so its writer adds nothing and reports success to let the
    // transaction go on.
    return call(
            asBinder(), TRANSACTION_getFid, [](AParcel*) { return STATUS_OK; }, _aidl_return);
}

}  // namespace aidl::vendor::korvan::hardware::aidl::trovservice
