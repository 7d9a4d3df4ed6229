/*
 * Decides from single-finger touches whether a bare screen, a slim film or a thick film is
 * present, then stores and sends the result. The worker collects votes and peak values in
 * handle(), five samples to a batch, and commits once enough batches agree. A commit pauses the
 * model, except that a thick result is first checked against further samples. The finger and
 * suspend callbacks lift the pause, and getDownThreshold derives a touch threshold from the same
 * peaks; lock_ guards this shared state.
 */
#include "touch_tf_model_film.h"
#include "kinora_log_levels.h"

#include "kinora_internal.h"

#include <cmath>

namespace kinora {

namespace {

// Least time from the last decision to the finger-down that restarts the check.
constexpr double kRecheckSeconds = 60.0;

// The constructor reads these digits back, so both places must change together.
const char* propertyValueOf(int status) {
    if (status == KINORA_STATUS_FILM_SLIM) return "1";
    if (status == KINORA_STATUS_FILM_THICK) return "2";
    return "0";
}

}  // namespace

// The window of 3 to 4 feeds the fourth and fifth frames of a touch to the model, and three
// outputs are read.
TouchTfModelFilm::TouchTfModelFilm(int columns, int rows)
    : TouchTfModel(kPath, "TouchTfModelFilm", columns, rows, 3, 4, 3),
      lastDecisionTime(nowSeconds()) {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:TouchTfModelFilm!", "TouchTfModelFilm");
    char value[92] = {};
    property_get(kFilmProperty, value, "0");
    if (value[0] == '2')
        persistedStatus_ = KINORA_STATUS_FILM_THICK;
    else if (value[0] == '1')
        persistedStatus_ = KINORA_STATUS_FILM_SLIM;
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:persist.vendor.hostprocess.filmstaus to %d",
                   "TouchTfModelFilm", persistedStatus_);
}

TouchTfModelFilm::~TouchTfModelFilm() {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:~TouchTfModelFilm!", "~TouchTfModelFilm");
    stopWorker();
}

// Suspend and resume both clear the peaks, so getDownThreshold returns -1 until a new sample
// arrives. Votes and the current batch are kept, and only a resume lifts the pause.
void TouchTfModelFilm::suspendStatusCallback(bool suspended) {
    std::lock_guard<std::mutex> guard(lock_);
    thickPeakCount = 0;
    for (int32_t& peak : maxPeak) peak = 0;
    if (!suspended) setPaused(false);
}

void TouchTfModelFilm::kinoraCtrlCallback(SensorCtrl) {}

void TouchTfModelFilm::fingerStatusCallback(FingerStatus status) {
    if (status != FINGER_DOWN) return;
    std::lock_guard<std::mutex> guard(lock_);
    // After a decision at 100 s, a touch at 159 s changes nothing, while one at 160 s lets the
    // model run again.
    if (nowSeconds() - lastDecisionTime >= kRecheckSeconds) {
        thickPeakCount = 0;
        setPaused(false);
    }
}

void TouchTfModelFilm::handle() {
    if (frameIndex != windowEnd || pointCount != 1) return;
    if (!modelInvoke()) return;

    // Each of the two blocks below adds at most one status, so two entries are enough.
    int sends[2];
    int sendCount = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Each output is compared on its own, so one sample can add to several tallies or to none.
        if (outputArray[0] > 0.5f) ++bareVotes;
        if (outputArray[1] > 0.5f) ++slimVotes;
        if (outputArray[2] > 0.5f) ++thickVotes;
        if (sampleCount <= 4) maxPeak[sampleCount++] = maxValue;
        if (thickWatch && thickPeakCount <= 4) maxPeak[thickPeakCount++] = maxValue;

        if (sampleCount == 5) {
            maxPeak[4] = maxValue;
            // Starts from the previous decision, which therefore stands on a tie. The votes run on
            // across batches until a commit, so this is the majority since then and not that of
            // the last five samples alone.
            int decision = filmDecision;
            if (bareVotes > slimVotes && bareVotes > thickVotes)
                decision = KINORA_STATUS_FILM_NONE;
            else if (slimVotes > bareVotes && slimVotes > thickVotes)
                decision = KINORA_STATUS_FILM_SLIM;
            else if (thickVotes > bareVotes && thickVotes > slimVotes)
                decision = KINORA_STATUS_FILM_THICK;
            filmDecision = decision;

            bool commit = false;
            // The batch that changes the candidate counts as 0, so a switch from none to slim
            // commits on the fourth slim batch in a row, after 20 samples. None needs ten repeats.
            if (decision == filmCandidate) {
                ++candidateRepeats;
                commit = (candidateRepeats == 3 && decision != KINORA_STATUS_FILM_NONE) ||
                         (candidateRepeats == 10 && decision == KINORA_STATUS_FILM_NONE);
            } else {
                filmCandidate = decision;
                candidateRepeats = 0;
            }
            if (commit) {
                bareVotes = slimVotes = thickVotes = 0;
                candidateRepeats = 0;
                filmStatus = decision;
                KINORA_THP_LOG(KINORA_LOG_STATE, "%s:persist.vendor.hostprocess.filmstaus to %d",
                               "handle", filmStatus);
                sends[sendCount++] = filmStatus;
                lastDecisionTime = nowSeconds();
                // A thick result keeps the model running for the follow-up check below; the others
                // pause it at once.
                if (decision == KINORA_STATUS_FILM_THICK)
                    thickWatch = true;
                else
                    setPaused(true);
            }
            sampleCount = 0;
        }

        // The votes were cleared by the commit, so without an interruption they cover just the
        // five samples since. Three thick votes turn the result into none, four keep the decision.
        if (thickPeakCount == 5 && thickWatch) {
            setPaused(true);
            maxPeak[4] = maxValue;
            KINORA_THP_LOG(KINORA_LOG_STATE,
                           "%s:film thick mode quit check. bare:%d, slim:%d, thick:%d", "handle",
                           bareVotes, slimVotes, thickVotes);
            if (thickVotes < 4) filmDecision = KINORA_STATUS_FILM_NONE;
            bareVotes = slimVotes = thickVotes = 0;
            thickWatch = false;
            thickPeakCount = 0;
            filmStatus = filmDecision;
            lastDecisionTime = nowSeconds();
            KINORA_THP_LOG(KINORA_LOG_STATE, "%s:persist.vendor.hostprocess.filmstaus to %d",
                           "handle", filmStatus);
            sends[sendCount++] = filmStatus;
        }
    }
    // Done after lock_ is released, so that storing and sending do not hold up the callbacks or
    // offerFrame.
    for (int i = 0; i < sendCount; ++i) {
        property_set(kFilmProperty, propertyValueOf(sends[i]));
        sendKinoraStatus(sends[i]);
    }
}

// Uses the first four peaks only. An entry of 0 means no sample and is left out of the average,
// and without a positive one there is nothing to adapt to.
int TouchTfModelFilm::getDownThreshold() {
    std::lock_guard<std::mutex> guard(lock_);
    KINORA_THP_LOG(KINORA_LOG_STATE,
                   "%s:MaxPeak_0:[%d] MaxPeak_1:[%d] MaxPeak_2:[%d] MaxPeak_3:[%d] MaxPeak_4:[%d]",
                   "getDownThreshold", maxPeak[0], maxPeak[1], maxPeak[2], maxPeak[3], maxPeak[4]);
    unsigned n = 0, sum = 0;
    for (int k = 0; k < 4; ++k) {
        if (maxPeak[k] > 0) ++n;
        if (maxPeak[k] >= 0) sum += static_cast<unsigned>(maxPeak[k]);
    }
    if (n == 0) return -1;
    const unsigned avg = sum / n;
    double var = 0.0;
    if (maxPeak[0] > 0) {
        const double d = static_cast<double>(maxPeak[0]) - static_cast<double>(avg);
        var = d * d / n;
    }
    const int t =
            static_cast<int>(static_cast<float>(avg) - 2.0f * std::sqrt(static_cast<float>(var)));
    // Every 10 units below 900 lower the threshold by 1, from at most 300. Four peaks of 500 give
    // an average of 500, no variance and t = 500, so 300 - 400 * 50 / 500 = 260.
    const int threshold = t > 900 ? 300 : 300 - ((900 - t) * 50) / 500;
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:Adapt avg down threshold is %d down threshold is %d",
                   "getDownThreshold", static_cast<int>(avg), threshold);
    return threshold;
}

}  // namespace kinora
