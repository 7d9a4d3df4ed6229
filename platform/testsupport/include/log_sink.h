// Collects the Android log lines of a test (and silences their standard-error copy meanwhile).
#pragma once

#include <log_capture.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};

class LogSink {
  public:
    LogSink() {
        log_stderr_set_quiet(1);
        log_capture_set(&LogSink::sink, this);
    }
    ~LogSink() {
        log_capture_set(nullptr, nullptr);
        log_stderr_set_quiet(0);
    }
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines whose text contains needle.
    int count_containing(const std::string& needle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) {
            return l.text.find(needle) != std::string::npos;
        }));
    }
    bool has(int prio, const std::string& tag, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const LogLine& l) {
            return l.prio == prio && l.tag == tag && l.text == text;
        });
    }
    // Every line, for failure messages.
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& l : lines_) all += l.tag + ": " + l.text + "\n";
        return all;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    static void sink(int prio, const char* tag, const char* text, void* ctx) {
        auto* self = static_cast<LogSink*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({prio, tag ? tag : "", text ? text : ""});
    }
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};
