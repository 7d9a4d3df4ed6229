// Helpers shared by the configuration tests: captured HAL log lines and the recorded layout
// selections.
#pragma once

#include <log_capture.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "thp_log.h"

extern std::vector<int> g_selected_layouts;

// Collects the text of every log line while alive.
class LogLines {
  public:
    LogLines() {
        log_stderr_set_quiet(1);
        log_capture_set(&LogLines::sink, this);
    }
    ~LogLines() {
        log_capture_set(nullptr, nullptr);
        log_stderr_set_quiet(0);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool contains(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    size_t count(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(
                lines_.begin(), lines_.end(),
                [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string all() const {
        std::string s;
        for (const auto& l : lines()) s += l + "\n";
        return s;
    }

  private:
    static void sink(int, const char*, const char* text, void* ctx) {
        auto* self = static_cast<LogLines*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
