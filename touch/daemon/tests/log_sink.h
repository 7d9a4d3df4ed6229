// Collects the Android log lines of a test.
#pragma once

#include <log_capture.h>

#include <mutex>
#include <string>
#include <vector>

// Captures log lines in memory so that a test can count them by text. The constructor hands the
// sink to the log library as callback and context; each line is stored under the mutex, readers
// get a copy, and the destructor takes the callback back before the object's storage goes away.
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
    ~LogSink() { log_capture_set(nullptr, nullptr); }

    std::vector<LogLine> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int count_containing(const std::string& needle) {
        int n = 0;
        // Searches the copy from lines(), so the mutex is not held during the search.
        for (const auto& l : lines())
            if (l.text.find(needle) != std::string::npos) ++n;
        return n;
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
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};
