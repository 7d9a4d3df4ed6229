// A model whose decision step records what the runner handed it.
#pragma once

#include "kinora_fixture.h"
#include "touch_tf_model.h"

#include <mutex>
#include <vector>

namespace kinora_test {

// Lets a test see each frame as the worker sees it: handle() notes the frame's index and end
// values, runs the model and appends a Seen under seenLock. Tests read seen without the lock, so
// they must call waitIdle() first.
class Probe : public kinora::TouchTfModel {
  public:
    Probe(const char* path, int start, int end, int outputs)
        : TouchTfModel(path, "TouchTfModelProbe", kColumns, kRows, start, end, outputs) {}
    // The worker has to stop here, while seen, seenLock and the handle() override still exist; in
    // the base destructor they would be gone.
    ~Probe() override { stopWorker(); }
    void suspendStatusCallback(bool) override {}
    void kinoraCtrlCallback(kinora::SensorCtrl) override {}
    void fingerStatusCallback(kinora::FingerStatus) override {}
    void handle() override {
        Seen s;
        s.frameIndex = frameIndex;
        s.firstValue = frameAt(frameIndex)[0];
        s.lastValue = frameAt(frameIndex)[kNodes - 1];
        s.ok = modelInvoke();
        s.maxValue = maxValue;
        // Outputs are copied after a successful run alone, so a failed one leaves the list empty.
        if (s.ok) s.outputs.assign(outputArray, outputArray + outputArrayLength);
        std::lock_guard<std::mutex> g(seenLock);
        seen.push_back(s);
    }
    struct Seen {
        int frameIndex, firstValue, lastValue, maxValue;
        bool ok;
        std::vector<float> outputs;
    };
    std::mutex seenLock;
    std::vector<Seen> seen;
};

}  // namespace kinora_test
