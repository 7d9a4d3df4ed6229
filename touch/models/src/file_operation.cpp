/*
 * Builds and frees the single frame store, whose slots all lie in one zeroed allocation. The
 * pointer is published only after a complete build, so a failed call leaves it null and the next
 * one tries again.
 */
#include "file_operation.h"
#include "kinora_log_levels.h"

#include <new>

namespace kinora {

FileOperation* FileOperation::sFileOperation = nullptr;
std::mutex FileOperation::lock;

FileOperation* FileOperation::getInstance(int columns, int rows) {
    if (sFileOperation != nullptr) return sFileOperation;
    // Dividing avoids the int overflow that rows * columns could cause: 60 columns allow 2500 / 60
    // = 41 rows, and 42 are refused.
    if (columns <= 0 || rows <= 0 || columns > kMaxNodes || rows > kMaxNodes / columns) {
        KINORA_THP_LOG(KINORA_LOG_ERR, "%s:err frame size %d x %d refused", "getInstance", rows,
                       columns);
        return nullptr;
    }
    FileOperation* store = new (std::nothrow) FileOperation(columns, rows);
    // The constructor cannot return an error, so a null storage_ reports its failed allocation.
    if (store == nullptr || store->storage_ == nullptr) {
        KINORA_THP_LOG(KINORA_LOG_ERR, "%s:err no memory for the frame buffers", "getInstance");
        delete store;
        return nullptr;
    }
    sFileOperation = store;
    return store;
}

FileOperation::FileOperation(int columns, int rows) : columnCount(columns), rowCount(rows) {
    const size_t nodes = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    storage_.reset(new (std::nothrow) int32_t[nodes * kFrameSlots]());
    if (storage_ == nullptr) return;
    // The slots only point into storage_, which owns the memory: with 2400 nodes, slot 2 starts at
    // element 4800.
    for (int k = 0; k < kFrameSlots; ++k) frameBuffers[k] = storage_.get() + nodes * k;
}

// Deleted once detached: no entry point reaches it any more.
FileOperation::~FileOperation() {
    cmdFunc = nullptr;
    for (int32_t*& buffer : frameBuffers) buffer = nullptr;
    storage_.reset();
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:~FileOperation", "~FileOperation");
}

}  // namespace kinora
