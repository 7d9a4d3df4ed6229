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
#include <cstring>

namespace kinora {

namespace {

std::atomic<FileOperation*> gFileOperation{nullptr};
std::atomic<TouchTfModelOperation*> gModelOperation{nullptr};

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
    if (FileOperation* store = gFileOperation.load()) {
        std::lock_guard<std::mutex> guard(store->lock);
        func = store->cmdFunc;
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
    FileOperation* store = FileOperation::getInstance(columns, rows);
    if (store == nullptr) return -1;
    kinora::gFileOperation.store(store);
    if (callback != nullptr) {
        std::lock_guard<std::mutex> guard(store->lock);
        store->cmdFunc = callback;
    } else {
        KINORA_THP_LOG(KINORA_LOG_ERR, "%s:Init send kinora cmd function FAILED\n",
                       "initSendKinoraCmdFunction");
    }
    if (TouchTfModelOperation::touchTfModelOperation == nullptr) {
        auto* owner = new TouchTfModelOperation(store->columnCount, store->rowCount);
        owner->init();
        TouchTfModelOperation::touchTfModelOperation = owner;
    }
    kinora::gModelOperation.store(TouchTfModelOperation::touchTfModelOperation);
    kinora::sendKinoraStatus(KINORA_STATUS_READY);
    return 0;
}

void updateData(int* frame, int pointCount) {
    FileOperation* store = kinora::gFileOperation.load();
    if (store == nullptr) return;
    kinora::StatusList out;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        if (store->suspended || frame == nullptr || !store->active) return;
        const int index = store->frameCount;
        const int slot =
                index < FileOperation::kFrameSlots - 1 ? index : FileOperation::kFrameSlots - 1;
        std::memcpy(store->frameBuffers[slot], frame,
                    static_cast<size_t>(store->rowCount) * static_cast<size_t>(store->columnCount) *
                            sizeof(int32_t));
        if (TouchTfModelOperation* owner = kinora::gModelOperation.load())
            owner->notifyRawData(store->frameBuffers, index, pointCount, out);
        if (store->frameCount < INT_MAX) ++store->frameCount;
    }
    out.sendAll();
}

void updateFingerStatus(bool down) {
    FileOperation* store = kinora::gFileOperation.load();
    if (store == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        store->fingerDown = down;
        if (!store->suspended && store->active && !down) store->frameCount = 0;
    }
    if (TouchTfModelOperation* owner = kinora::gModelOperation.load())
        for (TouchTfModel* model : owner->models)
            model->fingerStatusCallback(down ? kinora::FINGER_DOWN : kinora::FINGER_UP);
}

void updateSuspendStatus(bool suspend) {
    FileOperation* store = kinora::gFileOperation.load();
    if (store == nullptr) return;
    bool suspended;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        store->suspendStatus = suspend;
        if (suspend) {
            store->active = false;
            store->suspended = true;
        } else {
            store->active = true;
            store->suspended = false;
            store->frameCount = 0;
        }
        suspended = store->suspended;
    }
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:Suspend Status: %d", "updateSuspendStatus",
                   suspend ? 1 : 0);
    kinora::sendKinoraStatus(suspend ? KINORA_STATUS_SUSPENDED : KINORA_STATUS_READY);
    if (TouchTfModelOperation* owner = kinora::gModelOperation.load())
        for (TouchTfModel* model : owner->models) model->suspendStatusCallback(suspended);
}

void updateWaterSensorCtrl(int ctrl) {
    FileOperation* store = kinora::gFileOperation.load();
    if (store == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        store->waterCtrl = ctrl;
    }
    if (ctrl != kinora::SENSOR_CTRL_START) return;
    if (TouchTfModelOperation* owner = kinora::gModelOperation.load())
        for (TouchTfModel* model : owner->models)
            model->kinoraCtrlCallback(kinora::SENSOR_CTRL_START);
}

int kinora_deinit(void) {
    if (TouchTfModelOperation* owner = TouchTfModelOperation::touchTfModelOperation) {
        kinora::gModelOperation.store(nullptr);
        delete owner;
        TouchTfModelOperation::touchTfModelOperation = nullptr;
    }
    kinora::gModelOperation.store(nullptr);
    if (FileOperation* store = FileOperation::sFileOperation) {
        kinora::gFileOperation.store(nullptr);
        delete store;
        FileOperation::sFileOperation = nullptr;
    }
    kinora::gFileOperation.store(nullptr);
    return 0;
}

int getDownThreshold(void) {
    TouchTfModelOperation* owner = TouchTfModelOperation::touchTfModelOperation;
    if (owner == nullptr || owner->film == nullptr) return -1;
    return owner->film->getDownThreshold();
}

}  // extern "C"
