/*
 * Serves an in-memory attribute node whose reads return a settable text and whose writes are only
 * logged, so writing does not change what is read back. open hands out handles that share the
 * node, each with its own read position. The node's mutex guards the text, the write log with its
 * limit, and the count of opens still to fail.
 */
#include "touchsim/attribute_file.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace touchsim {

class AttributeOpenFile : public devseam::File {
  public:
    explicit AttributeOpenFile(std::shared_ptr<AttributeFile> node) : node_(std::move(node)) {}

    ssize_t read(void* buf, size_t count) override {
        ssize_t n = pread(buf, count, position_);
        if (n > 0) position_ += n;
        return n;
    }
    ssize_t pread(void* buf, size_t count, off_t offset) override {
        if (offset < 0) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> lock(node_->mutex_);
        // The text is looked up at each read, so a handle opened before set_text reads the new
        // text, going on from its old position.
        const std::string& t = node_->text_;
        if (static_cast<size_t>(offset) >= t.size()) return 0;
        // With 10 bytes of text, offset 4 and count 16 give 6 bytes; offset 10 has already
        // returned 0, the end of file.
        size_t n = std::min(count, t.size() - static_cast<size_t>(offset));
        std::memcpy(buf, t.data() + offset, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const void* buf, size_t count) override { return pwrite(buf, count, 0); }
    // The offset is ignored and each call becomes one log entry, so two short writes are not
    // joined.
    ssize_t pwrite(const void* buf, size_t count, off_t) override {
        std::lock_guard<std::mutex> lock(node_->mutex_);
        node_->writes_.emplace_back(static_cast<const char*>(buf), count);
        node_->trim_locked();
        return static_cast<ssize_t>(count);
    }
    short poll_ready() override { return POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM; }

  private:
    std::shared_ptr<AttributeFile> node_;
    off_t position_ = 0;
};

std::shared_ptr<devseam::File> AttributeFile::open(int) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failing_opens_ > 0) {
            --failing_opens_;
            errno = open_error_;
            return nullptr;
        }
    }
    // shared_from_this needs the node to be owned by a shared_ptr already; the handle then keeps
    // the node alive.
    return std::make_shared<AttributeOpenFile>(shared_from_this());
}

void AttributeFile::set_text(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
}

std::string AttributeFile::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

std::vector<std::string> AttributeFile::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {writes_.begin(), writes_.end()};
}

void AttributeFile::clear_writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    dropped_ = 0;
}

void AttributeFile::set_write_limit(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_limit_ = limit;
    trim_locked();
}

uint64_t AttributeFile::dropped_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

// The caller must hold mutex_, which cannot be locked twice by one thread. A limit of 0 keeps
// everything; a limit of 3 with 5 entries removes the oldest two and adds 2 to dropped_.
void AttributeFile::trim_locked() {
    if (write_limit_ == 0) return;
    while (writes_.size() > write_limit_) {
        writes_.pop_front();
        ++dropped_;
    }
}

// Replaces any count still pending instead of adding to it, so a count of 0 ends the failures.
void AttributeFile::fail_opens(int count, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_opens_ = count;
    open_error_ = error;
}

}  // namespace touchsim
