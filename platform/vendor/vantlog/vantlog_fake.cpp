/*
 * Appends sent events as text lines to a file and reads those lines back. An event collects its
 * pairs as strings; sending it first settles the result, from the process-wide override or else
 * the environment, and records only when that result is not negative. Nothing here empties the
 * file, so earlier lines stay readable.
 */
#include <Vantlog.h>
#include <device_root.h>
#include <kv_export.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Doubles as the reset value: set_result(INT_MIN) hands the choice back to the environment
// variable.
constexpr int kNoOverride = INT_MIN;
std::atomic<int> g_result_override{kNoOverride};

int configured_result() {
    int forced = g_result_override.load();
    if (forced != kNoOverride) return forced;
    const char* env = std::getenv("KV_VANTLOG_RESULT");
    if (env == nullptr || *env == '\0') return 0;
    char* end = nullptr;
    long value = std::strtol(env, &end, 10);
    // Text after the number voids it: "-5" gives -5, "-5x" gives 0.
    return (*end == '\0' && value >= INT_MIN && value <= INT_MAX) ? static_cast<int>(value) : 0;
}

// One line per event, written with a single append so that processes do not interleave.
void record(const android::VantEvent& event) {
    std::string path = platform::device_path(vantlog_fake::kEventsPath);
    if (path.empty()) return;
    // Only the last directory level is created; if its parent is absent, open fails and the event
    // is dropped while sendEvent still returns its result.
    std::string dir = path.substr(0, path.rfind('/'));
    ::mkdir(dir.c_str(), 0755);
    std::string line = std::to_string(event.id());
    for (const auto& [key, value] : event.fields()) line += " " + key + "=" + value;
    line += "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace

namespace android {

KV_EXPORT void VantEvent::putInt(const char* key, int value) {
    fields_.emplace_back(key ? key : "", std::to_string(value));
}

KV_EXPORT void VantEvent::putString(const char* key, const char* value) {
    fields_.emplace_back(key ? key : "", value ? value : "");
}

KV_EXPORT int Vantlog::sendEvent(const VantEvent& event) {
    int result = configured_result();
    if (result >= 0) record(event);
    return result;
}

}  // namespace android

namespace vantlog_fake {

KV_EXPORT void set_result(int result) { g_result_override.store(result); }

KV_EXPORT std::vector<std::string> recorded_lines() {
    std::vector<std::string> lines;
    // A file that cannot be opened yields an empty list.
    std::ifstream in(platform::device_path(kEventsPath));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace vantlog_fake
