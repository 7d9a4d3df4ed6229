// Helpers for tests that link the library's classes directly.
#pragma once

#include "kinora_fixture.h"
#include "touch_tf_model.h"
#include "touch_tf_model_operation.h"

namespace kinora_test {

// Waits until every model handled all frames it took.
inline void settle() {
    auto* owner = kinora::TouchTfModelOperation::touchTfModelOperation;
    if (owner == nullptr) return;
    for (kinora::TouchTfModel* m : owner->models) ASSERT_TRUE(m->waitIdle(5000)) << m->typeName();
}

// One touch: finger down, the frames one after the other, finger up.
inline void touch(const std::vector<std::vector<int>>& frames, int points = 1) {
    updateFingerStatus(true);
    for (const std::vector<int>& f : frames) {
        updateData(const_cast<int*>(f.data()), points);
        settle();
    }
    updateFingerStatus(false);
    settle();
}

// A touch of three identical frames (the glove model's window).
inline void gloveTouch(int value, int peak = -1, int points = 1) {
    std::vector<int> f = frameOf(value, peak);
    touch({f, f, f}, points);
}

// A five-frame touch whose fourth and fifth frames are given (the film model's window); the
// first three carry a peak above 500 so that the glove check ends at once.
inline void filmTouch(int frame3, int frame4, int points = 1, int peak = -1) {
    std::vector<int> early = frameOf(100, 900);
    touch({early, early, early, frameOf(frame3, peak), frameOf(frame4, peak)}, points);
}

inline kinora::TouchTfModelOperation* owner() {
    return kinora::TouchTfModelOperation::touchTfModelOperation;
}

}  // namespace kinora_test
