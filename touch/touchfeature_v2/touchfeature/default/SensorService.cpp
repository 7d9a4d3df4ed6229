// Turns sensor events into mode values for the touch stack and switches the two sensors with the
// panel. The constructor gets the sensor manager, opens an event queue and then registers for
// resume and suspend notices. Events enter through onEvent, pass the rules of sensor_relay_value
// and go out through setModeValue; notices enter through resumeSuspendCallback and end in
// switchSensors. The last sent values are shared by the whole process, and event relay and sensor
// switching have separate mutexes.
#define LOG_TAG "[AIDL] TouchFeatureSensor"

#include "SensorService.h"

#include "TouchFeatureImpl.h"
#include "common_data_record.h"
#include "marnet_log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace aidl::vendor::korvan::hw::touchfeature {

namespace {

using ::android::sp;
using ::android::frameworks::sensorservice::V1_0::IEventQueue;
using ::android::frameworks::sensorservice::V1_0::ISensorManager;
using ::android::frameworks::sensorservice::V1_0::Result;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::sensors::V1_0::Event;
using ::android::hardware::sensors::V1_0::SensorInfo;

constexpr int kReclineDetected = 129;  // sent for a rounded recline value of 1
constexpr int kReclineNotDetected = 130;
constexpr int kHandMax = 128;
// A y below this means no hand, whatever x says.
constexpr float kHandPresentMin = 0.05f;
// Appears in the log as the result for a type that is not in the list; the caller of
// getDefaultSensor gets -1.
constexpr int kSensorNotListed = 5;

// Lock order: g_relay_mutex alone. It is held across setModeValue so that values reach the touch
// stack in event order even when two binder threads deliver events; the command path never calls
// back into the relay.
std::mutex g_relay_mutex;
// One state for the process, so a second callback object would carry on from the values sent last.
SensorRelayState g_relay;

// floor(v + 0.5) as a 32-bit integer, saturated.
int round_half_up(double v) {
    // Halves go upwards for both signs: 1.5 gives 2, -0.5 gives 0 and -1.5 gives -1.
    const double r = std::floor(v + 0.5);
    // The limits are tested as doubles, because casting a double outside the range of int is
    // undefined. NaN would pass both tests, so a caller has to refuse it first, as
    // sensor_relay_value does with isfinite.
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

}  // namespace

bool sensor_relay_value(SensorRelayState* state, int32_t type, float x, float y, int* send) {
    if (type == kReclineSensorType) {
        if (!std::isfinite(x)) return false;
        const int r = round_half_up(x);
        // The rounded sensor value is compared, not the code sent. After 0.9 a 1.2 also rounds to
        // 1 and sends nothing, while a step from 2 to 3 sends 130 again.
        if (r == state->lastRecline) return false;
        state->lastRecline = r;
        *send = r == 1 ? kReclineDetected : kReclineNotDetected;
        return true;
    }
    if (type == kHandSensorType) {
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        // With enough y, an x of 200.4 gives 128 and an x of -3 gives 0. With y = 0.04 the result
        // is 0 for any finite x.
        const int h = y < kHandPresentMin ? 0 : std::clamp(round_half_up(x), 0, kHandMax);
        if (h == state->lastHand) return false;
        state->lastHand = h;
        *send = h;
        return true;
    }
    return false;
}

SensorServiceCallback::SensorServiceCallback(std::shared_ptr<TouchFeatureImpl> touchFeature)
    : touchFeature_(std::move(touchFeature)) {}

Return<void> SensorServiceCallback::onEvent(const Event& event) {
    const int32_t type = static_cast<int32_t>(event.sensorType);
    std::lock_guard<std::mutex> lock(g_relay_mutex);
    int value = 0;
    if (!sensor_relay_value(&g_relay, type, event.u.data[0], event.u.data[1], &value))
        return Void();
    int32_t ignored = 0;
    touchFeature_->setModeValue(0, COMMON_DATA_MODE_SENSOR, value, &ignored);
    if (type == kReclineSensorType)
        MARNET_LOGI("%s: send recline detect result %d", "onEvent", value);
    else
        MARNET_LOGI("%s: send hand detect result %d", "onEvent", value);
    return Void();
}

SensorService::SensorService(std::shared_ptr<TouchFeatureImpl> touchFeature) {
    mSmgr = ISensorManager::getService("default");
    if (mSmgr == nullptr) {
        MARNET_LOGE("%s: get sensormanager failed", "SensorService");
        return;
    }
    mCallback = new SensorServiceCallback(std::move(touchFeature));
    bool created = false;
    // The lambda runs before createEventQueue returns, so it may capture locals by reference. ret
    // tells whether the call itself went through; created tells whether the manager answered OK
    // with a queue.
    Return<void> ret =
            mSmgr->createEventQueue(mCallback, [&](const sp<IEventQueue>& queue, Result result) {
                if (result != Result::OK || queue == nullptr) return;
                mSensorEventQueue = queue;
                created = true;
            });
    if (!ret.isOk() || !created) {
        MARNET_LOGE("%s: createEventQueue error", "SensorService");
        mSmgr = nullptr;
        return;
    }
    // Registered last, when the queue exists, so that a notice arriving at once can already switch
    // the sensors.
    TouchFeatureImpl::setResumeSuspendCallback(this);
    MARNET_LOGE("%s: SensorService init complete", "SensorService");
}

SensorService::~SensorService() {
    // The notification thread must not call a relay that is gone.
    if (mSensorEventQueue != nullptr) TouchFeatureImpl::setResumeSuspendCallback(nullptr);
}

void SensorService::resumeSuspendCallback(int /*touchIndex*/, suspend_state state) {
    if (state == TOUCH_RESUMED)
        enableSensorService();
    else
        disableSensorService();
}

int SensorService::getDefaultSensor(int type) {
    if (mSmgr == nullptr) {
        MARNET_LOGE("%s: mSmgr is null, return", "getDefaultSensor");
        return -1;
    }
    bool listed = false;
    int res = kSensorNotListed;
    Return<void> ret = mSmgr->getSensorList([&](const hidl_vec<SensorInfo>& list, Result result) {
        if (result != Result::OK) return;
        listed = true;
        for (const SensorInfo& s : list) {
            if (static_cast<int>(s.type) != type) continue;
            // The first entry of the type wins. It is copied because the list belongs to the call,
            // and switchSensors reads the handle from this copy.
            mSensorInfo = s;
            res = 0;
            break;
        }
    });
    // listed stays false when the manager answers with an error, which is kept apart from a good
    // list that lacks the type.
    if (!ret.isOk() || !listed) {
        MARNET_LOGE("%s: Failed to get sensor list", "getDefaultSensor");
        return -1;
    }
    MARNET_LOGI("%s: get sensor res: %d, sensor info: (%d/%d)", "getDefaultSensor", res,
                res == 0 ? mSensorInfo.sensorHandle : -1, type);
    return res == 0 ? 0 : -1;
}

void SensorService::enableSensorService() {
    switchSensors(true);
}

void SensorService::disableSensorService() {
    switchSensors(false);
}

void SensorService::switchSensors(bool enable) {
    std::lock_guard<std::mutex> lock(switchMutex_);
    const char* const method = enable ? "enableSensorService" : "disableSensorService";
    if (mSensorEventQueue == nullptr) {
        MARNET_LOGE("%s: mSensorEventQueue is null, return", method);
        return;
    }
    struct Sensor {
        int32_t type;
        int32_t periodUs;
    };
    // Hand first, then recline. A sensor that is not listed is skipped and the loop goes on,
    // whereas a failed switch call ends it.
    for (const Sensor s : {Sensor{kHandSensorType, kHandSamplingPeriodUs},
                           Sensor{kReclineSensorType, kReclineSamplingPeriodUs}}) {
        if (getDefaultSensor(s.type) != 0) continue;
        // getDefaultSensor has just filled mSensorInfo for this type, and the next turn overwrites
        // it, so the handle is taken now.
        const int32_t handle = mSensorInfo.sensorHandle;
        Return<Result> r =
                enable ? mSensorEventQueue->enableSensor(handle, s.periodUs, kSensorBatchLatencyNs)
                       : mSensorEventQueue->disableSensor(handle);
        // isOk() has to be tested first: reading the value of a Return whose transport failed
        // aborts the process.
        if (!r.isOk() || static_cast<Result>(r) != Result::OK) {
            // A failed hand switch also skips the recline sensor.
            if (enable)
                MARNET_LOGE("%s: enable sensor error, sensor type: %d", method, s.type);
            else
                MARNET_LOGE("%s: disable sensor error, sensor type: %d", method, s.type);
            return;
        }
        if (enable)
            MARNET_LOGI("%s: enable sensor %d", method, s.type);
        else
            MARNET_LOGI("%s: disable sensor %d", method, s.type);
    }
}

}  // namespace aidl::vendor::korvan::hw::touchfeature
