/*
 * Judges whether the screen is dry, a little wet or very wet, and sends changes of that state. A
 * control start or a resume opens a round; handle() adds up the model's answers until there are
 * enough, then compares medians over the last rounds. A dry result pauses the model, while a wet
 * one keeps it running. Most changes wait in waterState with statusPending set until the finger
 * lifts, and the callbacks and the worker share all of this under lock_.
 */
#include "touch_tf_model_water_check.h"
#include "kinora_log_levels.h"

#include "kinora_internal.h"

#include <cstring>

namespace kinora {

TouchTfModelWaterCheck::TouchTfModelWaterCheck(int columns, int rows)
    : TouchTfModel(kPath, "TouchTfModelWaterCheck", columns, rows, -1, -1, 3) {
    {
        // The base constructor has already started the worker, so the lock is needed even here.
        // The model stays paused until a control start or a resume in a water state.
        std::lock_guard<std::mutex> guard(lock_);
        setPaused(true);
    }
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:TouchTfModelWaterCheck!", "TouchTfModelWaterCheck");
}

TouchTfModelWaterCheck::~TouchTfModelWaterCheck() {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:~TouchTfModelWaterCheck!", "~TouchTfModelWaterCheck");
    stopWorker();
}

void TouchTfModelWaterCheck::clearSums() {
    noWaterSum = littleWaterSum = muchWaterSum = 0.0f;
}

// Needs lock_ held and sends nothing itself: it returns the code for the caller to send after
// unlocking, or -1. With a finger down and no force the state changes at once, but its report is
// left to fingerStatusCallback.
int TouchTfModelWaterCheck::sendWaterStatusToThp(int status, bool force) {
    waterState = status;
    if (fingerStatus != FINGER_UP && !force) {
        statusPending = true;
        return -1;
    }
    statusPending = false;
    return waterState >= 0 ? waterState : -1;
}

void TouchTfModelWaterCheck::kinoraCtrlCallback(SensorCtrl ctrl) {
    if (ctrl != SENSOR_CTRL_START) return;
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:start water check model", "kinoraCtrlCallback");
    int status;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!isReady()) {
            // Without a working model the check cannot run: answer it at once.
            waterState = SENSOR_NO_WATER;
            statusPending = false;
            setPaused(true);
            status = SENSOR_NO_WATER;
        } else {
            waterHistoryCount = 0;
            waterInvocations = 0;
            clearSums();
            confidenceCountdown = 5;
            setPaused(false);
            // A screen last judged wet is reported as little water straight away and checked again
            // from there; otherwise the start of a check is reported.
            if (waterState == SENSOR_LITTLE_WATER || waterState == SENSOR_MUCH_WATER) {
                waterState = SENSOR_LITTLE_WATER;
                status = SENSOR_LITTLE_WATER;
            } else {
                status = SENSOR_CHECK_STARTED;
                waterState = SENSOR_CHECK_STARTED;
            }
            statusPending = false;
        }
    }
    sendKinoraStatus(status);
}

void TouchTfModelWaterCheck::suspendStatusCallback(bool suspended) {
    if (suspended) return;
    int status = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waterInvocations = 0;
        clearSums();
        confident = false;
        confidenceCountdown = 5;
        // Known dry stays paused after a resume, and known wet starts over from little water. In
        // other states the pause is left as it was.
        if (waterState == SENSOR_NO_WATER) {
            setPaused(true);
        } else if (waterState == SENSOR_LITTLE_WATER || waterState == SENSOR_MUCH_WATER) {
            setPaused(false);
            waterState = SENSOR_LITTLE_WATER;
            status = SENSOR_LITTLE_WATER;
            statusPending = false;
        }
    }
    if (status >= 0) sendKinoraStatus(status);
}

void TouchTfModelWaterCheck::fingerStatusCallback(FingerStatus status) {
    int code = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        fingerStatus = status;
        if (status == FINGER_UP && statusPending) {
            // Sends the state as it is now, so several changes during one touch lead to a single
            // report of the latest.
            code = waterState;
            statusPending = false;
        }
    }
    if (code >= 0) sendKinoraStatus(code);
}

void TouchTfModelWaterCheck::handle() {
    // Only odd frame indices are evaluated, which halves the model runs.
    if (frameIndex % 2 == 0) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted before the run, so a failed one still brings the decision closer.
        ++waterInvocations;
    }
    if (!modelInvoke()) {
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:water model error", "handle");
        return;
    }
    // The model answers [much water, no water, little water].
    const float much = outputArray[0], none = outputArray[1], little = outputArray[2];

    int code = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        noWaterSum += none;
        littleWaterSum += little;
        muchWaterSum += much;
        // Five answers of at least 0.98 in a row make the result certain; a single lower one
        // starts the count again.
        if (static_cast<double>(none) >= 0.98) {
            if (--confidenceCountdown <= 0) {
                confident = true;
                confidenceCountdown = 5;
            }
        } else {
            confidenceCountdown = 5;
        }
        // A fresh check decides on its fourth run and a wet state on its tenth. Certainty cuts the
        // latter short, to the fifth at best.
        const bool decide =
                confident || (waterState == SENSOR_CHECK_STARTED && waterInvocations > 3) ||
                ((waterState == SENSOR_LITTLE_WATER || waterState == SENSOR_MUCH_WATER) &&
                 waterInvocations >= 10);
        if (!decide) return;

        // Only three rounds are kept: the two newer rows move down and the oldest is overwritten.
        if (waterHistoryCount == 3) {
            std::memmove(waterHistory[0], waterHistory[1], sizeof waterHistory[0] * 2);
            waterHistoryCount = 2;
        }
        waterHistory[waterHistoryCount][0] = noWaterSum;
        waterHistory[waterHistoryCount][1] = littleWaterSum;
        waterHistory[waterHistoryCount][2] = muchWaterSum;
        ++waterHistoryCount;
        float median[3];
        for (int c = 0; c < 3; ++c) {
            // Insertion sort of at most three values, ascending.
            float column[3] = {};
            for (int e = 0; e < waterHistoryCount; ++e) {
                int at = e;
                for (; at > 0 && column[at - 1] > waterHistory[e][c]; --at)
                    column[at] = column[at - 1];
                column[at] = waterHistory[e][c];
            }
            // The middle of three values, the larger of two, or the only one. Each class has its
            // own median, so one odd round cannot tip the result by itself once there are three.
            median[c] = column[waterHistoryCount / 2];
        }
        noWaterSum = median[0];
        littleWaterSum = median[1];
        muchWaterSum = median[2];
        KINORA_THP_LOG(KINORA_LOG_STATE,
                       "%s:is in water %d, no water: %f, little water %f, lot water %f", "handle",
                       waterState, static_cast<double>(noWaterSum),
                       static_cast<double>(littleWaterSum), static_cast<double>(muchWaterSum));
        // Certainty overrides the medians, so earlier wet rounds cannot outvote it.
        if (confident) {
            noWaterSum = 1.0f;
            littleWaterSum = 0.0f;
            muchWaterSum = 0.0f;
        }
        // The comparisons are strict, so a tie for the top leaves the state alone and a new round
        // begins.
        if (noWaterSum > littleWaterSum && noWaterSum > muchWaterSum) {
            if (waterState != SENSOR_NO_WATER) code = sendWaterStatusToThp(SENSOR_NO_WATER, false);
            KINORA_THP_LOG(KINORA_LOG_STATE, "%s:exit from water!", "handle");
            setPaused(true);
            // The next check must not be judged by rounds from before the screen was dry.
            waterHistoryCount = 0;
        } else if (littleWaterSum > noWaterSum && littleWaterSum > muchWaterSum) {
            if (waterState != SENSOR_LITTLE_WATER)
                code = sendWaterStatusToThp(SENSOR_LITTLE_WATER, false);
        } else if (muchWaterSum > noWaterSum && muchWaterSum > littleWaterSum) {
            // Much water is the one result reported even while a finger is down.
            if (waterState != SENSOR_MUCH_WATER)
                code = sendWaterStatusToThp(SENSOR_MUCH_WATER, true);
        }
        // Each round sums from zero, while the history stays and links it to the rounds before.
        waterInvocations = 0;
        clearSums();
        confident = false;
        confidenceCountdown = 5;
    }
    if (code >= 0) sendKinoraStatus(code);
}

}  // namespace kinora
