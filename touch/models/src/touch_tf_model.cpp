/*
 * Loads one TensorFlow Lite model and runs it on a worker thread of its own, away from the thread
 * that delivers frames. offerFrame copies a frame into a small ring queue under lock_ and posts
 * the semaphore; doThread swaps the oldest entry into current_ and calls the subclass's handle(),
 * which can call modelInvoke to turn the frames into outputArray. A failed set-up still leaves a
 * constructed object with a running worker, but one that refuses frames. The worker must be
 * stopped before the arrays, the interpreter or the subclass go away.
 */
#include "touch_tf_model.h"
#include "kinora_log_levels.h"

#include "device_root.h"

#include <utils/rt_sched.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

namespace kinora {

namespace {

// Where the set-up checks sit, as the check lines name them.
constexpr const char* kCheckSource = "././kinora/TouchTfModel/TouchTfModel.h";

}  // namespace

// The worker starts while the object is still only the base class. It sleeps until a frame is
// offered, so none may be offered before the subclass constructor has finished: handle() is pure
// virtual here.
TouchTfModel::TouchTfModel(const char* path, const char* typeName, int columns, int rows, int start,
                           int end, int outputsRead)
    : columnCount(columns),
      rowCount(rows),
      windowStart(start),
      windowEnd(end),
      path_(path),
      typeName_(typeName),
      outputsRead_(outputsRead),
      frameNodes_(static_cast<size_t>(columns) * static_cast<size_t>(rows)) {
    // Every slot gets its full size once, so the copies in offerFrame stay in bounds and the swaps
    // in doThread exchange buffers of equal length.
    for (Snapshot& s : queue_)
        for (std::vector<int32_t>& f : s.frames) f.assign(frameNodes_, 0);
    for (std::vector<int32_t>& f : current_.frames) f.assign(frameNodes_, 0);
    tfModelInit(path);
    sem_init(&sem, 0, 0);
    try {
        worker = new std::thread(&TouchTfModel::doThread, this);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so what tfModelInit acquired
        // is released by hand.
        sem_destroy(&sem);
        delete[] inputArray;
        delete[] outputArray;
        TfLiteInterpreterDelete(interpreter);
        TfLiteInterpreterOptionsDelete(options);
        TfLiteModelDelete(model);
        throw std::system_error(EAGAIN, std::system_category(), "thread constructor failed");
    }
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:TensorFlow Lite version %s", "TouchTfModel",
                   TfLiteVersion());
}

TouchTfModel::~TouchTfModel() {
    // The worker may be inside modelInvoke, so it is joined before the arrays and the interpreter
    // are freed. The tensors belong to the interpreter and are not deleted separately.
    stopWorker();
    delete[] inputArray;
    delete[] outputArray;
    inputArray = nullptr;
    outputArray = nullptr;
    TfLiteInterpreterDelete(interpreter);
    TfLiteInterpreterOptionsDelete(options);
    TfLiteModelDelete(model);
    sem_destroy(&sem);
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:~TouchTfModel!", "~TouchTfModel");
}

void TouchTfModel::stopWorker() {
    if (worker == nullptr) return;
    // The flag is set before the post so that the woken worker sees it. It is tested ahead of the
    // queue: a frame in progress is finished, frames still waiting are dropped.
    stopThread = true;
    sem_post(&sem);
    worker->join();
    delete worker;
    worker = nullptr;
}

void TouchTfModel::logCheck(int line, const char* condition) {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:>>>>>>> ERROR: %s CHECK failed: %s:%d: %s <<<<<<<",
                   "tfModelInit", path_.c_str(), kCheckSource, line, condition);
}

// Whether the model file can be handed to the interpreter, which expects a regular file it can
// read. A missing file is left to the model check alone.
bool TouchTfModel::readableModelFile(const std::string& host) const {
    struct stat st;
    const bool found = stat(host.c_str(), &st) == 0;
    if (!found && errno == ENOENT) return false;
    bool readable = false;
    // Only a regular file is opened: a FIFO or a device would block or act on the open.
    if (found && S_ISREG(st.st_mode)) {
        // The open is itself the test for read permission, so the descriptor is closed at once.
        const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
        readable = fd >= 0;
        if (fd >= 0) close(fd);
    }
    if (!readable)
        KINORA_THP_LOG(KINORA_LOG_ERR, "%s:err %s is not a readable regular file", "tfModelInit",
                       path_.c_str());
    return readable;
}

// Each failed check returns with ready_ still false; whatever was created up to then stays in the
// members for the destructor to free.
void TouchTfModel::tfModelInit(const char* path) {
    const std::string host = platform::device_path(path);
    model = !host.empty() && readableModelFile(host) ? TfLiteModelCreateFromFile(host.c_str())
                                                     : nullptr;
    if (model == nullptr) return logCheck(46, "model==nullptr");

    options = TfLiteInterpreterOptionsCreate();
    if (options != nullptr) TfLiteInterpreterOptionsSetNumThreads(options, 2);
    interpreter = TfLiteInterpreterCreate(model, options);
    if (interpreter == nullptr) return logCheck(51, "interpreter==nullptr");

    // A model whose tensors cannot be allocated has no usable input or output.
    if (TfLiteInterpreterAllocateTensors(interpreter) != kTfLiteOk)
        return logCheck(53, "AllocateTensors()!=kTfLiteOk");

    if (TfLiteInterpreterGetInputTensorCount(interpreter) > 0)
        inputTensor = TfLiteInterpreterGetInputTensor(interpreter, 0);
    // modelInvoke stages 32-bit floats, so another element type, missing data or less than one
    // element counts as no input tensor.
    if (inputTensor != nullptr && (TfLiteTensorType(inputTensor) != kTfLiteFloat32 ||
                                   TfLiteTensorData(inputTensor) == nullptr ||
                                   TfLiteTensorByteSize(inputTensor) < sizeof(float)))
        inputTensor = nullptr;
    if (inputTensor == nullptr) return logCheck(55, "inputTensor==nullptr");
    inputArrayLength = static_cast<int32_t>(TfLiteTensorByteSize(inputTensor) / 4);
    // Zeroed because the frames of the window may hold fewer values than the tensor; the entries
    // modelInvoke does not reach then stay 0.
    inputArray = new (std::nothrow) float[static_cast<size_t>(inputArrayLength)]();
    if (inputArray == nullptr) return logCheck(59, "inputArray==nullptr");

    if (TfLiteInterpreterGetOutputTensorCount(interpreter) > 0)
        outputTensor = TfLiteInterpreterGetOutputTensor(interpreter, 0);
    // handle() indexes outputArray without a check, so the tensor must hold at least outputsRead_
    // floats. With three outputs read, that is 12 bytes.
    if (outputTensor != nullptr &&
        (TfLiteTensorType(outputTensor) != kTfLiteFloat32 ||
         TfLiteTensorByteSize(outputTensor) / 4 < static_cast<size_t>(outputsRead_)))
        outputTensor = nullptr;
    if (outputTensor == nullptr) return logCheck(62, "outputTensor==nullptr");
    outputArrayLength = static_cast<int32_t>(TfLiteTensorByteSize(outputTensor) / 4);
    KINORA_THP_LOG(KINORA_LOG_STATE,
                   "%s:inputTensor inputArrayLength is %d, outputTensor outputArrayLength is %d",
                   "tfModelInit", inputArrayLength, outputArrayLength);
    outputArray = new (std::nothrow) float[static_cast<size_t>(outputArrayLength)]();
    if (outputArray == nullptr) return logCheck(67, "outputArray==nullptr");
    // Set last, before the worker exists, and not changed afterwards, which is why isReady can
    // read it without lock_.
    ready_ = true;
}

bool TouchTfModel::offerFrame(int32_t* const* frameBuffers, int index, int points) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ready_ || windowStart > windowEnd || paused) return false;
    // An end below 1 switches the upper limit off, so a window of -1 to -1 takes every frame
    // index. An end of 4 takes indices up to 4, including those before the window starts.
    if (!(windowEnd < 1 || index <= windowEnd)) return false;
    if (queueCount_ == kQueueDepth) {
        // The worker is far behind: the oldest waiting frame gives way and its wake-up serves
        // the new one.
        queueHead_ = (queueHead_ + 1) % kQueueDepth;
        --queueCount_;
        KINORA_THP_LOG(KINORA_LOG_DETAIL, "%s:%s frame dropped, worker busy", "offerFrame",
                       typeName_);
    } else {
        // Posted before the snapshot is filled, which works because the worker needs lock_ to read
        // the queue and this call still holds it.
        sem_post(&sem);
    }
    // The first free slot after the waiting frames, wrapping round. With the head at 2 and a full
    // queue, the drop above moves the head to 3 and leaves three entries, so (3 + 3) % 4 gives
    // slot 2, the one just freed.
    Snapshot& s = queue_[(queueHead_ + queueCount_) % kQueueDepth];
    ++queueCount_;
    s.frameIndex = index;
    s.pointCount = points;
    // Copy the frames the decision step may read: the new one and the part of the window
    // stored before it.
    const int newest = std::min(index, kFrameSlots - 1);
    const size_t bytes = frameNodes_ * sizeof(int32_t);
    std::memcpy(s.frames[newest].data(), frameBuffers[newest], bytes);
    // For a window of 3 to 4, index 4 copies slot 4 above and slot 3 here, while index 2 copies
    // slot 2 alone. Slots that are not copied keep data of earlier frames, so handle() must not
    // rely on them.
    if (windowEnd >= 0)
        for (int slot = std::max(windowStart, 0); slot <= windowEnd && slot < newest; ++slot)
            std::memcpy(s.frames[slot].data(), frameBuffers[slot], bytes);
    return true;
}

bool TouchTfModel::isPaused() {
    std::lock_guard<std::mutex> guard(lock_);
    return paused;
}

// Both counters are needed: the queue is already empty while its last frame is still being
// handled.
bool TouchTfModel::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return idle_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [this] { return queueCount_ == 0 && busy_ == 0; });
}

// Clamped like the slot choice in offerFrame, so an index past the last slot reads the last one.
const int32_t* TouchTfModel::frameAt(int slot) const {
    return current_.frames[std::clamp(slot, 0, kFrameSlots - 1)].data();
}

// Called from handle() on the worker, which alone uses current_ and the staging arrays. On false,
// outputArray may still hold the previous result.
bool TouchTfModel::modelInvoke() {
    if (!ready_) return false;
    struct timeval begin, end;
    gettimeofday(&begin, nullptr);
    // Becomes the largest value staged for the input and never falls below 0. Values cut off by
    // the input length do not count.
    maxValue = 0;
    int first, last;
    // Without a window only the newest frame is fed, from the same slot that offerFrame filled.
    if (windowEnd < 0) {
        first = last = std::min(frameIndex, kFrameSlots - 1);
    } else {
        first = windowStart;
        last = windowEnd;
    }
    int32_t written = 0;
    for (int slot = first; slot <= last && written < inputArrayLength; ++slot) {
        const int32_t* frame = frameAt(slot);
        for (size_t i = 0; i < frameNodes_ && written < inputArrayLength; ++i) {
            inputArray[written++] = static_cast<float>(frame[i]);
            if (frame[i] > maxValue) maxValue = frame[i];
        }
    }
    if (TfLiteTensorCopyFromBuffer(inputTensor, inputArray,
                                   static_cast<size_t>(inputArrayLength) * sizeof(float)) !=
        kTfLiteOk) {
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:%s TfLiteTensorCopyFromBuffer has error!",
                       "modelInvoke", typeName_);
        return false;
    }
    if (TfLiteInterpreterInvoke(interpreter) != kTfLiteOk) {
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:%s TfLiteInterpreterInvoke has error!", "modelInvoke",
                       typeName_);
        return false;
    }
    if (TfLiteTensorCopyToBuffer(outputTensor, outputArray,
                                 static_cast<size_t>(outputArrayLength) * sizeof(float)) !=
        kTfLiteOk) {
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:%s TfLiteTensorCopyToBuffer has error!", "modelInvoke",
                       typeName_);
        return false;
    }
    gettimeofday(&end, nullptr);
    // A negative microsecond part is balanced by the seconds: from 1.990 s to 2.045 s gives 1000 -
    // 945 = 55 ms, which is logged as too long.
    long ms = (end.tv_sec - begin.tv_sec) * 1000 + (end.tv_usec - begin.tv_usec) / 1000;
    if (ms >= 50)
        KINORA_THP_LOG(KINORA_LOG_ERR, "%s:%s invoke time too long, use %ldms", "modelInvoke",
                       typeName_, ms);
    return true;
}

// Must run on the worker itself, as the policy is read and set for the calling thread. A failure
// is only logged and the worker carries on.
void TouchTfModel::set_sched_policy() {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:Default sched policy is %s", "set_sched_policy",
                   platform::sched_policy_name(sched_getscheduler(0)));
    if (platform::set_thread_sched(SCHED_OTHER, sched_get_priority_min(SCHED_OTHER)) == 0)
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:set scheduler policy to SCHED_OTHER",
                       "set_sched_policy");
    else
        KINORA_THP_LOG(KINORA_LOG_STATE, "%s:fail to set scheduler policy to SCHED_OTHER, error:%d",
                       "set_sched_policy", errno);
    const platform::ThreadSched now = platform::current_thread_sched();
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:get scheduler:%d, priority:%d", "set_sched_policy",
                   now.policy, now.priority);
}

void TouchTfModel::doThread() {
    // "touch-m-" and the class name without its common prefix, within the 15-character limit.
    std::string name = std::string("touch-m-") + (typeName_ + std::strlen("TouchTfModel"));
    // "touch-m-Glove" fits with 13 characters, while "touch-m-WaterCheck" is cut to
    // "touch-m-WaterCh". A longer name would be refused by pthread_setname_np and not set at all.
    name.resize(std::min<size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), name.c_str());
    set_sched_policy();
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:%s thread start", "doThread", typeName_);
    for (;;) {
        // A signal can interrupt the wait without a post, so it is simply repeated.
        while (sem_wait(&sem) != 0 && errno == EINTR) {
        }
        if (stopThread) break;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (queueCount_ == 0) continue;
            Snapshot& s = queue_[queueHead_];
            queueHead_ = (queueHead_ + 1) % kQueueDepth;
            --queueCount_;
            // The model can be paused while frames are waiting, for instance by the handling of an
            // earlier one. They are discarded here, and waitIdle is told because the queue may now
            // be empty.
            if (paused) {
                idle_.notify_all();
                continue;
            }
            // Swapping avoids copying the frames under lock_ and hands the old buffers back to the
            // queue slot for reuse.
            for (int k = 0; k < kFrameSlots; ++k) current_.frames[k].swap(s.frames[k]);
            frameIndex = s.frameIndex;
            pointCount = s.pointCount;
            // Set in the same locked section that shortens the queue, so waitIdle cannot see an
            // idle moment between taking a frame and handling it.
            busy_ = 1;
        }
        // Called without lock_, because the subclasses lock the non-recursive mutex themselves.
        handle();
        std::lock_guard<std::mutex> guard(lock_);
        busy_ = 0;
        idle_.notify_all();
    }
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:%s thread complete", "doThread", typeName_);
}

}  // namespace kinora
