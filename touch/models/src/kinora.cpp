// The library's entry points, called by the touch daemon on its own threads.

#include "kinora.h"
#include "kinora_log_levels.h"

#include "file_operation.h"
#include "kinora_internal.h"
#include "touch_tf_model_film.h"
#include "touch_tf_model_operation.h"

#include <sys/time.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>

namespace kinora {

namespace {

// The module pointers, with FileOperation::lock held.
FileOperation* gFileOperation = nullptr;
TouchTfModelOperation* gModelOperation = nullptr;

// Entry calls that run the models' callbacks with the lock released (with the lock held).
int gModelCalls = 0;
std::condition_variable gModelCallsDone;

// An entry call's use of the models once it released the lock: kinora_deinit waits for it
// before it deletes them. Made with the lock held; releases it.
class ModelCall {
  public:
    explicit ModelCall(std::unique_lock<std::mutex>& held) : owner_(gModelOperation) {
        ++gModelCalls;
        held.unlock();
    }
    ~ModelCall() {
        std::lock_guard<std::mutex> guard(FileOperation::lock);
        if (--gModelCalls == 0) gModelCallsDone.notify_all();
    }
    ModelCall(const ModelCall&) = delete;
    ModelCall& operator=(const ModelCall&) = delete;

    template <typename Fn>
    void forEachModel(Fn fn) const {
        if (owner_ != nullptr)
            for (TouchTfModel* model : owner_->models) fn(model);
    }

  private:
    TouchTfModelOperation* const owner_;
};

double wallClock() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

std::atomic<ClockFn> gClock{wallClock};

}  // namespace

double nowSeconds() {
    return gClock.load()();
}

void setClockForTest(ClockFn fn) {
    gClock.store(fn != nullptr ? fn : wallClock);
}

bool sendKinoraStatus(int status) {
    kinora_cmd_func func = nullptr;
    {
        std::lock_guard<std::mutex> guard(FileOperation::lock);
        if (gFileOperation != nullptr) func = gFileOperation->cmdFunc;
    }
    bool delivered = false;
    if (func != nullptr) delivered = func(status) >= 0;
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:send kinora status %d, result %d", "sendKinoraStatus",
                   status, delivered ? 1 : 0);
    return delivered;
}

}  // namespace kinora

using kinora::FileOperation;
using kinora::TouchTfModel;
using kinora::TouchTfModelOperation;

extern "C" {

void show_version(void) {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:Kinora version is %s", "show_version", kinora::kVersion);
}

int initKinora(int rows, int columns, kinora_cmd_func callback) {
    show_version();
    kinora::StatusList out;
    {
        // One start at a time, and none while a teardown detaches: the store and the owner are
        // checked and built under the lock that the other entry points take.
        std::lock_guard<std::mutex> guard(FileOperation::lock);
        FileOperation* store = FileOperation::getInstance(columns, rows);
        if (store == nullptr) return -1;
        if (store->rowCount != rows || store->columnCount != columns) {
            // The frame store, the models and the daemon's frames keep the first geometry.
            KINORA_THP_LOG(KINORA_LOG_ERR, "%s:err frame size %d x %d refused, %d x %d in use",
                           "initKinora", rows, columns, store->rowCount, store->columnCount);
            return -1;
        }
        kinora::gFileOperation = store;
        if (callback != nullptr) {
            store->cmdFunc = callback;
        } else {
            KINORA_THP_LOG(KINORA_LOG_ERR, "%s:Init send kinora cmd function FAILED\n",
                           "initSendKinoraCmdFunction");
        }
        if (TouchTfModelOperation::touchTfModelOperation == nullptr) {
            auto* owner = new TouchTfModelOperation(store->columnCount, store->rowCount);
            owner->init(out);
            TouchTfModelOperation::touchTfModelOperation = owner;
        }
        kinora::gModelOperation = TouchTfModelOperation::touchTfModelOperation;
    }
    out.push(KINORA_STATUS_READY);
    out.sendAll();
    return 0;
}

void updateData(int* frame, int pointCount) {
    kinora::StatusList out;
    {
        std::lock_guard<std::mutex> guard(FileOperation::lock);
        FileOperation* store = kinora::gFileOperation;
        if (store == nullptr || store->suspended || frame == nullptr || !store->active) return;
        const int index = store->frameCount;
        const int slot =
                index < FileOperation::kFrameSlots - 1 ? index : FileOperation::kFrameSlots - 1;
        std::memcpy(store->frameBuffers[slot], frame,
                    static_cast<size_t>(store->rowCount) * static_cast<size_t>(store->columnCount) *
                            sizeof(int32_t));
        if (TouchTfModelOperation* owner = kinora::gModelOperation)
            owner->notifyRawData(store->frameBuffers, index, pointCount, out);
        if (store->frameCount < INT_MAX) ++store->frameCount;
    }
    out.sendAll();
}

void updateFingerStatus(bool down) {
    std::unique_lock<std::mutex> guard(FileOperation::lock);
    FileOperation* store = kinora::gFileOperation;
    if (store == nullptr) return;
    store->fingerDown = down;
    if (!store->suspended && store->active && !down) store->frameCount = 0;
    const kinora::ModelCall call(guard);
    call.forEachModel([down](TouchTfModel* model) {
        model->fingerStatusCallback(down ? kinora::FINGER_DOWN : kinora::FINGER_UP);
    });
}

void updateSuspendStatus(bool suspend) {
    std::unique_lock<std::mutex> guard(FileOperation::lock);
    FileOperation* store = kinora::gFileOperation;
    if (store == nullptr) return;
    store->suspendStatus = suspend;
    if (suspend) {
        store->active = false;
        store->suspended = true;
    } else {
        store->active = true;
        store->suspended = false;
        store->frameCount = 0;
    }
    const bool suspended = store->suspended;
    const kinora::ModelCall call(guard);
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:Suspend Status: %d", "updateSuspendStatus",
                   suspend ? 1 : 0);
    kinora::sendKinoraStatus(suspend ? KINORA_STATUS_SUSPENDED : KINORA_STATUS_READY);
    call.forEachModel([suspended](TouchTfModel* model) { model->suspendStatusCallback(suspended); });
}

void updateWaterSensorCtrl(int ctrl) {
    std::unique_lock<std::mutex> guard(FileOperation::lock);
    FileOperation* store = kinora::gFileOperation;
    if (store == nullptr) return;
    store->waterCtrl = ctrl;
    if (ctrl != kinora::SENSOR_CTRL_START) return;
    const kinora::ModelCall call(guard);
    call.forEachModel([](TouchTfModel* model) {
        model->kinoraCtrlCallback(kinora::SENSOR_CTRL_START);
    });
}

int kinora_deinit(void) {
    TouchTfModelOperation* owner;
    FileOperation* store;
    {
        // Detached first, so that no entry point reaches them any more; then the calls still
        // running the models' callbacks are waited for.
        std::unique_lock<std::mutex> guard(FileOperation::lock);
        owner = TouchTfModelOperation::touchTfModelOperation;
        store = FileOperation::sFileOperation;
        TouchTfModelOperation::touchTfModelOperation = nullptr;
        FileOperation::sFileOperation = nullptr;
        kinora::gModelOperation = nullptr;
        kinora::gFileOperation = nullptr;
        kinora::gModelCallsDone.wait(guard, [] { return kinora::gModelCalls == 0; });
    }
    // The models' workers take the lock on their way to the callback: they are joined without it.
    delete owner;
    delete store;
    return 0;
}

int getDownThreshold(void) {
    std::lock_guard<std::mutex> guard(FileOperation::lock);
    TouchTfModelOperation* owner = TouchTfModelOperation::touchTfModelOperation;
    if (owner == nullptr || owner->film == nullptr) return -1;
    return owner->film->getDownThreshold();
}

}  // extern "C"
