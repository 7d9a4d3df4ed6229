// An owned file descriptor: closes what it holds when it goes out of scope or is reset.
// Move-only; release() hands the descriptor back to the caller and must be used.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

// Close is a policy so that descriptors of the device seam close through the seam.
struct PosixClose {
    static void close(int fd) { ::close(fd); }
};

template <typename Closer>
class BasicUniqueFd {
public:
    BasicUniqueFd() = default;
    explicit BasicUniqueFd(int fd) : fd_(fd) {}
    ~BasicUniqueFd() { reset(); }

    BasicUniqueFd(const BasicUniqueFd&) = delete;
    BasicUniqueFd& operator=(const BasicUniqueFd&) = delete;
    BasicUniqueFd(BasicUniqueFd&& other) noexcept : fd_(other.release()) {}
    BasicUniqueFd& operator=(BasicUniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    explicit operator bool() const { return ok(); }

    // Closes the held descriptor (if any) and takes fd.
    void reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) Closer::close(fd_);
        fd_ = fd;
    }

    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

using UniqueFd = BasicUniqueFd<PosixClose>;

}  // namespace platform
