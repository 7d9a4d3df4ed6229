// Collects the engine's log lines for a test.
#pragma once

#include <log_capture.h>

#include <mutex>
#include <string>
#include <vector>

// Stores the captured log lines for as long as the object lives, under a mutex so a test can
// search them while other threads log.
class LogLines {
  public:
    LogLines() {
        log_stderr_set_quiet(1);
        // Members are already constructed here, so a line may arrive at once.
        log_capture_set(&LogLines::sink, this);
    }
    ~LogLines() { log_capture_set(nullptr, nullptr); }
    // The sink holds this object's address, and a copy's destructor would end the original's
    // capture.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Matches within one stored "tag: text" line, never across two.
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }

  private:
    static void sink(int, const char* tag, const char* text, void* ctx) {
        auto* self = static_cast<LogLines*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(std::string(tag) + ": " + text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
