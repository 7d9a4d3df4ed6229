// Glove detection: runs on frames 0 to 2 of a touch and turns glove mode on or off.
#pragma once

#include "touch_tf_model.h"

namespace kinora {

class TouchTfModelGlove : public TouchTfModel {
  public:
    static constexpr const char* kPath = "/odm/firmware/glove_model.tflite";

    TouchTfModelGlove(int columnCount, int rowCount);
    ~TouchTfModelGlove() override;

    void suspendStatusCallback(bool suspended) override;
    void kinoraCtrlCallback(SensorCtrl ctrl) override;
    void fingerStatusCallback(FingerStatus status) override;
    void handle() override;

  private:
    // With lock_ held: the glove check ends.
    void stopCheck();

    uint8_t lowPeakMask = 0;
    int gloveChecks = 0;
    float gloveVotes = 0.0f;
    bool gloveModeOn = false;
};

}  // namespace kinora
