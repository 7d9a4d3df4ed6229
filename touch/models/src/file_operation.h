// The frame store: the first five frames after the last finger up and the newest one.
#pragma once

#include "kinora.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace kinora {

class FileOperation {
  public:
    static constexpr int kFrameSlots = 6;
    static constexpr int kMaxNodes = 2500;

    // Creates the store on first use; later calls return it and ignore their arguments.
    // Returns nullptr when the geometry is unusable or the buffers cannot be allocated. Both
    // with `lock` held.
    static FileOperation* getInstance(int columns, int rows);
    static FileOperation* sFileOperation;

    ~FileOperation();
    FileOperation(const FileOperation&) = delete;
    FileOperation& operator=(const FileOperation&) = delete;

    int32_t columnCount;
    int32_t rowCount;
    int32_t frameCount = 0;
    int32_t* frameBuffers[kFrameSlots] = {};
    bool active = true;
    bool suspended = false;
    bool fingerDown = false;
    int32_t waterCtrl = 0;
    bool suspendStatus = false;
    kinora_cmd_func cmdFunc = nullptr;

    // The library's lock. It outlives the store, so that initKinora and kinora_deinit are
    // serialised with the entry points by it.
    //
    // Lock order of the library (a thread that holds a lock takes only the one further down):
    //   1. FileOperation::lock: the fields above, the store and model-owner pointers (the two
    //      static members and the module pointers of kinora.cpp), the owner's routing state and
    //      the count of entry calls in the models' callbacks (kinora.cpp). Taken by every entry
    //      point, by initKinora for the whole of its check and build, by kinora_deinit while it
    //      detaches the store and the owner, and by the status step to read the callback.
    //   2. a model's lock_ (touch_tf_model.h): under 1 by the frame routing and
    //      getDownThreshold, alone by the models' callbacks and workers.
    // The logger, the property functions and TensorFlow Lite run under both: none of them calls
    // back into the library or waits for a thread that could. The status callback is called
    // with neither held: it takes the daemon's command lock, which the daemon holds around
    // updateData and updateSuspendStatus. Codes found under a lock are sent once it is released
    // (StatusList), the film's persisted status at start-up too. The models' callbacks, which
    // may send, run with no lock held; the entry call that runs them is counted under 1, and
    // kinora_deinit, having detached the store and the owner, waits for those calls and then
    // deletes the models with no lock held, since their workers take 1 and 2 on their way to
    // the callback. So kinora_deinit must not be called from the status callback, nor by a
    // thread that holds a lock the callback takes.
    static std::mutex lock;

  private:
    FileOperation(int columns, int rows);
    std::unique_ptr<int32_t[]> storage_;
};

}  // namespace kinora
