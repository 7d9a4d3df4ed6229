// Helpers for tests that link the library's classes directly.
#pragma once

#include "kinora_fixture.h"
#include "touch_tf_model.h"
#include "touch_tf_model_operation.h"

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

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

// The names of this process's threads, one entry per thread.
inline std::multiset<std::string> threadNames() {
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    closedir(dir);
    return names;
}

// Model workers alive in this process.
inline int modelThreadCount() {
    int n = 0;
    for (const std::string& name : threadNames()) n += name.rfind("touch-m-", 0) == 0 ? 1 : 0;
    return n;
}

inline kinora::TouchTfModelOperation* owner() {
    return kinora::TouchTfModelOperation::touchTfModelOperation;
}

}  // namespace kinora_test
