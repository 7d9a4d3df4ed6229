// The parcel records of the sensor manager interfaces that a process reads from another: the
// sensor list of a getSensorList reply and the event of an onEvent call. The proxies and stubs of
// sensor_manager_transport.cpp read them through these functions alone.
#pragma once

#include <android/frameworks/sensorservice/1.0/types.h>
#include <android/hardware/sensors/1.0/types.h>

#include <android/binder_parcel.h>
#include <hidl/HidlSupport.h>

namespace android::frameworks::sensorservice::V1_0::parcel {

// A getSensorList reply: int32 result, int32 count (at most kMaxSensors), count x SensorInfo.
// STATUS_OK, or the first failed read (STATUS_BAD_VALUE for a count out of range); *list is
// filled only on success.
binder_status_t read_sensor_list(
        const AParcel* reply, Result* result,
        ::android::hardware::hidl_vec<::android::hardware::sensors::V1_0::SensorInfo>* list);
binder_status_t write_sensor_list(
        AParcel* reply, Result result,
        const ::android::hardware::hidl_vec<::android::hardware::sensors::V1_0::SensorInfo>& list);

// The onEvent call's data: int64 timestamp, int32 handle, int32 type, 16 floats.
binder_status_t read_event(const AParcel* in, ::android::hardware::sensors::V1_0::Event* event);
binder_status_t write_event(AParcel* in, const ::android::hardware::sensors::V1_0::Event& event);

// A sensor list longer than this is a broken reply.
constexpr int32_t kMaxSensors = 1024;

}  // namespace android::frameworks::sensorservice::V1_0::parcel
