// The model runner: one TensorFlow Lite model, one interpreter and one worker thread that runs
// the subclass's decision step for each frame the router hands over.
#pragma once

#include "file_operation.h"

#include "tensorflow/lite/c/c_api.h"

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kinora {

enum FingerStatus { FINGER_UP = 0, FINGER_DOWN = 1 };
enum SensorCtrl { SENSOR_CTRL_START = 1 };

class TouchTfModel {
  public:
    static constexpr int kFrameSlots = FileOperation::kFrameSlots;

    // typeName is the class name ("TouchTfModelGlove"); outputsRead is how many outputs the
    // decision step reads, a shorter output tensor fails the set-up.
    TouchTfModel(const char* path, const char* typeName, int columnCount, int rowCount,
                 int windowStart, int windowEnd, int outputsRead);
    virtual ~TouchTfModel();
    TouchTfModel(const TouchTfModel&) = delete;
    TouchTfModel& operator=(const TouchTfModel&) = delete;

    virtual void suspendStatusCallback(bool suspended) = 0;
    virtual void kinoraCtrlCallback(SensorCtrl ctrl) = 0;
    virtual void fingerStatusCallback(FingerStatus status) = 0;
    virtual void handle() = 0;

    // Frame routing: takes the frame (a snapshot of the stored frames the decision step can
    // read, queued for the worker) when the model is set up, not paused and the frame lies in
    // its window. Returns whether it was taken.
    bool offerFrame(int32_t* const* frameBuffers, int frameIndex, int pointCount);
    bool isPaused();
    // Fully set up: interpreter, tensors and staging arrays all present.
    bool isReady() const { return ready_; }
    bool hasInterpreter() const { return interpreter != nullptr; }

    const char* typeName() const { return typeName_; }
    int inputLength() const { return inputArrayLength; }
    int outputLength() const { return outputArrayLength; }

    // Waits until every taken frame was handled (tests and benchmarks). False on time-out.
    bool waitIdle(int timeoutMs);

    // Runs the model on the current frame data; true when outputArray is valid.
    bool modelInvoke();

  protected:
    // Ends the worker before a subclass's own members go away; the subclass destructors call
    // it first, the base destructor again (then without effect).
    void stopWorker();
    void setPaused(bool value) { paused = value; }  // with lock_ held
    const int32_t* frameAt(int slot) const;

    // Guards the subclass's statistics, `paused` and the frame queue against the daemon's
    // threads. Never held while the status callback or the interpreter runs. Its place in the
    // library's lock order: at FileOperation::lock (file_operation.h).
    std::mutex lock_;

    // Data of the frame being handled; owned by the worker while handle() runs.
    int32_t frameIndex = 0;
    int32_t pointCount = 0;
    int32_t maxValue = 0;
    float* outputArray = nullptr;
    int32_t outputArrayLength = 0;
    const int32_t columnCount;
    const int32_t rowCount;
    const int32_t windowStart;
    const int32_t windowEnd;
    const std::string path_;

  private:
    struct Snapshot {
        int32_t frameIndex = 0;
        int32_t pointCount = 0;
        std::vector<int32_t> frames[kFrameSlots];
    };
    static constexpr int kQueueDepth = 4;

    void tfModelInit(const char* path);
    bool readableModelFile(const std::string& host) const;
    void doThread();
    void set_sched_policy();
    void logCheck(int line, const char* condition);

    sem_t sem;
    std::atomic<bool> stopThread{false};
    std::thread* worker = nullptr;
    TfLiteModel* model = nullptr;
    TfLiteInterpreterOptions* options = nullptr;
    TfLiteInterpreter* interpreter = nullptr;
    TfLiteTensor* inputTensor = nullptr;
    const TfLiteTensor* outputTensor = nullptr;
    int32_t inputArrayLength = 0;
    float* inputArray = nullptr;
    bool paused = false;
    bool ready_ = false;
    const char* typeName_;
    const int outputsRead_;
    const size_t frameNodes_;

    // Frames taken and not yet handled, oldest first.
    Snapshot queue_[kQueueDepth];
    int queueHead_ = 0;
    int queueCount_ = 0;
    int busy_ = 0;  // handle() running
    std::condition_variable idle_;
    Snapshot current_;
};

}  // namespace kinora
