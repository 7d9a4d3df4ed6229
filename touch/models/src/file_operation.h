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
    // Returns nullptr when the geometry is unusable or the buffers cannot be allocated.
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

    // Guards the fields above against the daemon's threads. Never held while the status
    // callback runs.
    std::mutex lock;

  private:
    FileOperation(int columns, int rows);
    std::unique_ptr<int32_t[]> storage_;
};

}  // namespace kinora
