// The sensor manager's records as the touch feature service reads them from the sensor service: a
// getSensorList reply and an onEvent call's data, of any content. A record that reads is written
// back and read again, and must come out the same. Input: one byte choosing the record (even: the
// sensor list, odd: an event), then the parcel's bytes.
#include "sensor_manager_transport.h"

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using android::frameworks::sensorservice::V1_0::Result;
using android::hardware::hidl_vec;
using android::hardware::sensors::V1_0::Event;
using android::hardware::sensors::V1_0::SensorInfo;
namespace parcel = android::frameworks::sensorservice::V1_0::parcel;

// Byte for byte, so that NaNs of the same bits compare equal.
template <typename T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same(const SensorInfo& a, const SensorInfo& b) {
    return a.sensorHandle == b.sensorHandle && std::string(a.name) == std::string(b.name) &&
           std::string(a.vendor) == std::string(b.vendor) && a.version == b.version &&
           a.type == b.type && std::string(a.typeAsString) == std::string(b.typeAsString) &&
           same_bits(a.maxRange, b.maxRange) && same_bits(a.resolution, b.resolution) &&
           same_bits(a.power, b.power) && a.minDelay == b.minDelay && a.maxDelay == b.maxDelay &&
           a.flags == b.flags;
}

// The parcel's bytes, read from the start.
ndk::ScopedAParcel parcel_of(const uint8_t* data, size_t size) {
    ndk::ScopedAParcel p(AParcel_create());
    if (AParcel_unmarshal(p.get(), data, size) != STATUS_OK) p.set(nullptr);
    return p;
}

void sensor_list(const uint8_t* data, size_t size) {
    ndk::ScopedAParcel in = parcel_of(data, size);
    if (in.get() == nullptr) return;
    Result result = Result::OK;
    hidl_vec<SensorInfo> list;
    if (parcel::read_sensor_list(in.get(), &result, &list) != STATUS_OK) {
        if (list.size() != 0) __builtin_trap();  // a failed read hands out nothing
        return;
    }
    if (list.size() > static_cast<size_t>(parcel::kMaxSensors)) __builtin_trap();
    ndk::ScopedAParcel out(AParcel_create());
    if (parcel::write_sensor_list(out.get(), result, list) != STATUS_OK) __builtin_trap();
    if (AParcel_setDataPosition(out.get(), 0) != STATUS_OK) __builtin_trap();
    Result again_result = Result::NOT_EXIST;
    hidl_vec<SensorInfo> again;
    if (parcel::read_sensor_list(out.get(), &again_result, &again) != STATUS_OK) __builtin_trap();
    if (again_result != result || again.size() != list.size()) __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i)
        if (!same(list[i], again[i])) __builtin_trap();
}

void event(const uint8_t* data, size_t size) {
    ndk::ScopedAParcel in = parcel_of(data, size);
    if (in.get() == nullptr) return;
    Event e;
    if (parcel::read_event(in.get(), &e) != STATUS_OK) return;
    ndk::ScopedAParcel out(AParcel_create());
    if (parcel::write_event(out.get(), e) != STATUS_OK) __builtin_trap();
    if (AParcel_setDataPosition(out.get(), 0) != STATUS_OK) __builtin_trap();
    Event again;
    if (parcel::read_event(out.get(), &again) != STATUS_OK) __builtin_trap();
    if (again.timestamp != e.timestamp || again.sensorHandle != e.sensorHandle ||
        again.sensorType != e.sensorType || !same_bits(again.u.data, e.u.data))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2 == 0)
        sensor_list(data + 1, size - 1);
    else
        event(data + 1, size - 1);
    return 0;
}
