/*
 * Switches glove mode on or off from the first three frames of a touch. handle() notes for each
 * frame whether its values stayed low, and on the third frame either ends the mode because of a
 * high peak or asks the model. Votes over up to three checks decide whether the mode starts,
 * continues or stops; stopping pauses the model until the next suspend or resume event. Statuses
 * are sent without lock_, and gloveModeOn is updated afterwards from the result of the send.
 */
#include "touch_tf_model_glove.h"
#include "kinora_log_levels.h"

#include "kinora_internal.h"

#include <algorithm>

namespace kinora {

namespace {

// A single node above this value rules out a glove; exactly 500 still counts as low.
constexpr int32_t kPeakLimit = 500;

bool anyAbove(const int32_t* frame, size_t nodes, int32_t limit) {
    return std::any_of(frame, frame + nodes, [limit](int32_t v) { return v > limit; });
}

}  // namespace

TouchTfModelGlove::TouchTfModelGlove(int columns, int rows)
    : TouchTfModel(kPath, "TouchTfModelGlove", columns, rows, 2, 2, 2) {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:TouchTfModelGlove!", "TouchTfModelGlove");
}

TouchTfModelGlove::~TouchTfModelGlove() {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:~TouchTfModelGlove!", "~TouchTfModelGlove");
    stopWorker();
}

// Runs on suspend and resume alike and is the one place here that lifts the pause.
void TouchTfModelGlove::suspendStatusCallback(bool) {
    std::lock_guard<std::mutex> guard(lock_);
    lowPeakMask = 0;
    gloveChecks = 0;
    gloveVotes = 0.0f;
    gloveModeOn = false;
    setPaused(false);
}

void TouchTfModelGlove::kinoraCtrlCallback(SensorCtrl) {}

void TouchTfModelGlove::fingerStatusCallback(FingerStatus) {}

void TouchTfModelGlove::stopCheck() {
    setPaused(true);
    gloveChecks = 0;
    gloveVotes = 0.0f;
}

void TouchTfModelGlove::handle() {
    const size_t nodes = static_cast<size_t>(columnCount) * static_cast<size_t>(rowCount);
    const bool peakTooHigh = anyAbove(frameAt(frameIndex), nodes, kPeakLimit);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (pointCount == 0) return;
        // Frame 0 opens a new touch. Low frames set their own bit, so three low ones give 1 + 2 +
        // 4 = 7, while a high frame 1 leaves 5. The mask has eight bits, hence the bound on the
        // index.
        if (frameIndex == 0) lowPeakMask = 0;
        if (!peakTooHigh && frameIndex >= 0 && frameIndex < 8)
            lowPeakMask |= static_cast<uint8_t>(1u << frameIndex);
        if (frameIndex != windowEnd) return;
    }
    if (peakTooHigh) {
        bool delivered = sendKinoraStatus(KINORA_STATUS_GLOVE_OFF);
        std::lock_guard<std::mutex> guard(lock_);
        // If the send reports failure, the mode still counts as on.
        gloveModeOn = !delivered;
        setPaused(true);
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:Exit glove mode because peak is too high\n", "handle");
        return;
    }

    if (!modelInvoke()) return;
    const bool glove = outputArray[0] > outputArray[1];

    int status = -1;
    bool wasOn = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (glove) gloveVotes += 1.0f;
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:It's %s glove mode", "handle",
                       glove ? "is" : "is not");
        wasOn = gloveModeOn;
        const int previous = gloveChecks;
        gloveChecks = previous + 1;
        // Switching on takes one glove result with all three frames low, within the first three
        // checks. The counters restart so that the next three checks judge whether the mode stays.
        if (lowPeakMask == 7 && glove && previous <= 2 && !gloveModeOn) {
            gloveVotes = 0.0f;
            gloveChecks = 0;
            status = KINORA_STATUS_GLOVE_ON;
        } else if (gloveChecks >= 3) {
            // While the mode is on, two glove votes out of three checks keep it. With the mode
            // off, reaching the third check without a start ends the checking.
            if (gloveModeOn && gloveVotes >= 2.0f) {
                gloveChecks = 0;
                gloveVotes = 0.0f;
            } else {
                status = KINORA_STATUS_GLOVE_OFF;
                stopCheck();
            }
        }
    }
    if (status < 0) return;

    // lock_ is free during the send and is taken again only to record the outcome.
    const bool delivered = sendKinoraStatus(status);
    std::lock_guard<std::mutex> guard(lock_);
    if (status == KINORA_STATUS_GLOVE_ON) {
        gloveModeOn = delivered;
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:enter into glove mode!", "handle");
    } else {
        gloveModeOn = !delivered;
        KINORA_THP_LOG(KINORA_LOG_STATE,
                       wasOn ? "%s:exit from glove mode! stop check" : "%s:glove mode check stop!",
                       "handle");
    }
}

}  // namespace kinora
