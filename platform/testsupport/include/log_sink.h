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

// Registers its own address as the capture context for its whole lifetime, which is why it cannot
// be copied. Lines may arrive from several threads, so each access to lines_ takes mutex_.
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

    // Returns a copy, so the caller can walk it while logging goes on.
    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines that contain needle, each line read as "tag: text" (as text() prints it).
    int count_containing(const std::string& needle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts lines, not occurrences: a line holding needle twice adds 1. A needle such as
        // "tag: te" can match across the join.
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) {
            return (l.tag + ": " + l.text).find(needle) != std::string::npos;
        }));
    }
    // Takes no lock itself: count_containing() locks mutex_, which is not recursive.
    bool contains(const std::string& needle) const { return count_containing(needle) > 0; }
    // Exact match on all three fields; a line end kept in the stored text must be in the argument
    // too, unlike with texts().
    bool has(int prio, const std::string& tag, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const LogLine& l) {
            return l.prio == prio && l.tag == tag && l.text == text;
        });
    }
    // The text of each line, without its line end.
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            std::string t = l.text;
            while (!t.empty() && t.back() == '\n') t.pop_back();
            out.push_back(std::move(t));
        }
        return out;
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
    // Static, so it can be passed as a plain function pointer; ctx brings back the object. Null
    // strings are stored as empty, since std::string cannot be built from null.
    static void sink(int prio, const char* tag, const char* text, void* ctx) {
        auto* self = static_cast<LogSink*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({prio, tag ? tag : "", text ? text : ""});
    }
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};
