// Screen-protector film detection: runs on the fifth frame of one-finger touches and commits
// none, slim or thick after agreeing batches of five samples.
#pragma once

#include "touch_tf_model.h"

namespace kinora {

class TouchTfModelFilm : public TouchTfModel {
  public:
    static constexpr const char* kPath = "/odm/firmware/film_model.tflite";
    static constexpr const char* kFilmProperty = "persist.vendor.hostprocess.filmstatus";

    TouchTfModelFilm(int columnCount, int rowCount);
    ~TouchTfModelFilm() override;

    void suspendStatusCallback(bool suspended) override;
    void kinoraCtrlCallback(SensorCtrl ctrl) override;
    void fingerStatusCallback(FingerStatus status) override;
    void handle() override;

    // Adaptive touch-down threshold from the peaks of the film samples; -1 without samples.
    int getDownThreshold();

    // The status persisted by the last committed decision, read at construction; its owner
    // sends it once the library's lock is released.
    int persistedStatus() const { return persistedStatus_; }

  private:
    int persistedStatus_ = KINORA_STATUS_FILM_NONE;
    double lastDecisionTime;
    int32_t maxPeak[5] = {};
    int bareVotes = 0;
    int slimVotes = 0;
    int thickVotes = 0;
    int sampleCount = 0;
    int filmDecision = KINORA_STATUS_FILM_NONE;
    int filmCandidate = KINORA_STATUS_FILM_NONE;
    int candidateRepeats = 0;
    int filmStatus = KINORA_STATUS_FILM_NONE;
    bool thickWatch = false;
    int thickPeakCount = 0;
};

}  // namespace kinora
