// A small virtual file of a driver (a sysfs or procfs attribute): reads return its text, every
// write is kept as one entry (only the newest ones when a limit is set).
#pragma once

#include "device_seam.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace touchsim {

class AttributeFile : public devseam::Node, public std::enable_shared_from_this<AttributeFile> {
  public:
    explicit AttributeFile(std::string text = {}) : text_(std::move(text)) {}

    std::shared_ptr<devseam::File> open(int flags) override;

    void set_text(std::string text);
    std::string text() const;
    // Every write kept, in order, as written.
    std::vector<std::string> writes() const;
    void clear_writes();
    // Keeps only the newest `limit` writes (a server that runs for long); 0 keeps every write.
    void set_write_limit(size_t limit);
    // Writes forgotten because of the limit.
    uint64_t dropped_writes() const;
    // The next `count` opens fail with `error`.
    void fail_opens(int count, int error = ENOENT);

  private:
    friend class AttributeOpenFile;
    void trim_locked();  // drops the oldest writes beyond the limit; mutex_ held
    mutable std::mutex mutex_;
    std::string text_;
    std::deque<std::string> writes_;
    size_t write_limit_ = 0;
    uint64_t dropped_ = 0;
    int failing_opens_ = 0;
    int open_error_ = ENOENT;
};

}  // namespace touchsim
