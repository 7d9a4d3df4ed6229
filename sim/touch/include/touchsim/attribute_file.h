// A small virtual file of a driver (a sysfs or procfs attribute): reads return its text, every
// write is kept as one entry.
#pragma once

#include "device_seam.h"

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
    // Every write, in order, as written.
    std::vector<std::string> writes() const;
    void clear_writes();
    // The next `count` opens fail with `error`.
    void fail_opens(int count, int error = ENOENT);

  private:
    friend class AttributeOpenFile;
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<std::string> writes_;
    int failing_opens_ = 0;
    int open_error_ = ENOENT;
};

}  // namespace touchsim
