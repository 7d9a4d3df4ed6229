// Water check: started by the daemon's water sensor control, runs on every other frame until
// it finds the panel dry.
#pragma once

#include "touch_tf_model.h"

namespace kinora {

enum SensorStatus {
    SENSOR_NO_WATER = 300,
    SENSOR_LITTLE_WATER = 301,
    SENSOR_MUCH_WATER = 302,
    SENSOR_CHECK_STARTED = 304,
};

class TouchTfModelWaterCheck : public TouchTfModel {
  public:
    static constexpr const char* kPath = "/odm/firmware/water_check.tflite";

    TouchTfModelWaterCheck(int columnCount, int rowCount);
    ~TouchTfModelWaterCheck() override;

    void suspendStatusCallback(bool suspended) override;
    void kinoraCtrlCallback(SensorCtrl ctrl) override;
    void fingerStatusCallback(FingerStatus status) override;
    void handle() override;

  private:
    // With lock_ held: records the state and returns the code to send now, or -1 when the
    // send waits for the finger to lift (or the code is not one to send).
    int sendWaterStatusToThp(int status, bool force);
    void clearSums();

    int waterState = SENSOR_NO_WATER;
    int confidenceCountdown = 5;
    bool confident = false;
    FingerStatus fingerStatus = FINGER_UP;
    bool statusPending = false;
    int waterInvocations = 0;
    float noWaterSum = 0.0f;
    float littleWaterSum = 0.0f;
    float muchWaterSum = 0.0f;
    float waterHistory[3][3] = {};  // (no, little, much) sums, oldest first
    int waterHistoryCount = 0;
};

}  // namespace kinora
