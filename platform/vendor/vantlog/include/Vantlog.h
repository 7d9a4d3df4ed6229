// The maker's telemetry client library, as a recording fake. Every event sent is appended as
// one line to "/data/vendor/vantlog/events.txt" under the device root:
//   <id> <key>=<value> <key>=<value> ...   (fields in the order they were put)
// The result of sendEvent is 0 unless a test set another (in-process with
// vantlog_fake::set_result, or for a whole process with KV_VANTLOG_RESULT=<int>).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace android {

class VantEvent {
public:
    explicit VantEvent(int id) : id_(id) {}

    void putInt(const char* key, int value);
    void putString(const char* key, const char* value);

    int id() const { return id_; }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    int id_;
    std::vector<std::pair<std::string, std::string>> fields_;
};

class Vantlog {
public:
    // Sends the event; a negative result is a failure.
    static int sendEvent(const VantEvent& event);
};

}  // namespace android

namespace vantlog_fake {

// Result of every later sendEvent in this process (0 = accepted). Overrides KV_VANTLOG_RESULT.
void set_result(int result);
// The events file's system path (under the device root).
inline constexpr const char* kEventsPath = "/data/vendor/vantlog/events.txt";
// Events sent so far, as their recorded lines, read back from the events file.
std::vector<std::string> recorded_lines();

}  // namespace vantlog_fake
