// sensorsim: a simulated sensor manager service. Serves ISensorManager "default" under a device
// root with a configurable sensor list, records every enable and disable with its period, and
// plays a script of events to the queues on which the sensor is enabled.
//
// Records, one line each, appended to "/data/sensorsim/calls.txt" under the device root:
//   enable <type> <period us> <latency ns> <result>      disable <type> <result>
//   event <type> <x> <y> queues <n>
#include <android/frameworks/sensorservice/1.0/ISensorManager.h>
#include <device_root.h>
#include <hidl/HidlTransportSupport.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using android::sp;
using android::frameworks::sensorservice::V1_0::IEventQueue;
using android::frameworks::sensorservice::V1_0::IEventQueueCallback;
using android::frameworks::sensorservice::V1_0::ISensorManager;
using android::frameworks::sensorservice::V1_0::Result;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::Void;
using android::hardware::sensors::V1_0::Event;
using android::hardware::sensors::V1_0::SensorInfo;
using android::hardware::sensors::V1_0::SensorType;

const char* const kHelp =
        "usage: sensorsim --root DIR [options]\n"
        "Serves the sensor manager \"default\" under the device root DIR.\n"
        "  --sensor TYPE[:NAME]  a listed sensor (TYPE decimal or 0x hex); repeatable. Default:\n"
        "                        hand 0x01FA26B0 and recline 0x01FA265D\n"
        "  --script FILE         events to play, one command a line:\n"
        "                          wait-enabled TYPE | wait-disabled TYPE   (up to 10 s)\n"
        "                          sleep MS | event TYPE X Y\n"
        "  --fail-list           the sensor list query answers NO_INIT\n"
        "  --fail-queue          event queue creation answers NO_INIT\n"
        "  --fail-enable TYPE    enabling TYPE answers BAD_VALUE\n"
        "Calls and events are recorded in /data/sensorsim/calls.txt under DIR.\n";

constexpr int kHandSensor = 0x01FA26B0;
constexpr int kReclineSensor = 0x01FA265D;
// The help text says 10 s, so change both together.
constexpr int kWaitLimitMs = 10000;
constexpr const char* kCallsPath = "/data/sensorsim/calls.txt";

// Filled by parse_options() and then only read. main() owns it, and the manager and its queues
// keep references into it, so it must outlive them.
struct Options {
    std::string root;
    std::vector<std::pair<int, std::string>> sensors;
    std::string script;
    bool fail_list = false;
    bool fail_queue = false;
    std::set<int> fail_enable;
};

// Pads to eight digits. The type -1 of an unknown handle is recorded as 0xFFFFFFFF.
std::string hex(int type) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(type));
    return buf;
}

// Reads a whole string as a number from 0 to INT_MAX and leaves *type alone on failure. Base 0
// accepts decimal and 0x hex, and a leading 0 means octal, so 010 reads as 8. Refusing negatives
// keeps -1 free to mean an unknown sensor.
bool parse_type(const std::string& text, int* type) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < 0 || v > INT_MAX) return false;
    *type = static_cast<int>(v);
    return true;
}

// Shared state of the service. Lock order: g_mutex alone; callbacks are called without it.
std::mutex g_mutex;
std::condition_variable g_changed;
// Opened by main() before the service is registered, so the first call is already recorded.
std::FILE* g_calls = nullptr;

// Takes g_mutex, which is not recursive, so a caller must not hold it. The flush after each line
// lets a test read the file while the service runs.
void record(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_calls == nullptr) return;
    std::fprintf(g_calls, "%s\n", line.c_str());
    std::fflush(g_calls);
}

// One client's event queue. It maps sensor handles to types through the manager's list and keeps
// the set of types enabled on it, which deliver() and wait_enabled() read under g_mutex. The list
// and the fail set are reached by plain pointers, so their owners must outlive the queue.
class Queue : public IEventQueue {
  public:
    Queue(sp<IEventQueueCallback> callback, const std::vector<SensorInfo>* sensors,
          const std::set<int>* fail_enable)
        : callback_(std::move(callback)), sensors_(sensors), fail_enable_(fail_enable) {}

    Return<Result> enableSensor(int32_t handle, int32_t periodUs, int64_t latencyNs) override {
        const int type = type_of(handle);
        // An unknown handle and a type chosen with --fail-enable both answer BAD_VALUE, and
        // neither changes enabled_.
        Result r = type < 0 ? Result::BAD_VALUE
                            : (fail_enable_->count(type) ? Result::BAD_VALUE : Result::OK);
        // Recorded before a waiting script can go on.
        record("enable " + hex(type) + " " + std::to_string(periodUs) + " " +
               std::to_string(latencyNs) + " " + std::to_string(static_cast<int>(r)));
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (r == Result::OK) enabled_.insert(type);
        }
        g_changed.notify_all();
        return r;
    }
    Return<Result> disableSensor(int32_t handle) override {
        const int type = type_of(handle);
        // Disabling a sensor that is not enabled still answers OK, since only the handle is
        // checked.
        Result r = type < 0 ? Result::BAD_VALUE : Result::OK;
        record("disable " + hex(type) + " " + std::to_string(static_cast<int>(r)));
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            enabled_.erase(type);
        }
        g_changed.notify_all();
        return r;
    }
    // Under g_mutex.
    bool enabled_locked(int type) const { return enabled_.count(type) != 0; }
    const sp<IEventQueueCallback>& callback() const { return callback_; }
    int handle_of(int type) const {
        for (const SensorInfo& s : *sensors_)
            if (static_cast<int>(s.type) == type) return s.sensorHandle;
        return -1;
    }

  private:
    int type_of(int32_t handle) const {
        for (const SensorInfo& s : *sensors_)
            if (s.sensorHandle == handle) return static_cast<int>(s.type);
        return -1;
    }
    sp<IEventQueueCallback> callback_;
    const std::vector<SensorInfo>* sensors_;
    const std::set<int>* fail_enable_;
    std::set<int> enabled_;
};

// The service object. Its sensor list is filled in the constructor and not changed later, so it is
// read without a lock and queues can point at it; queues_ is guarded by g_mutex.
class SensorManager : public ISensorManager {
  public:
    explicit SensorManager(const Options& o) : options_(o) {
        int handle = 1;
        for (const auto& [type, name] : o.sensors) {
            SensorInfo s;
            s.sensorHandle = handle++;
            s.name = name;
            s.vendor = "sensorsim";
            s.version = 1;
            s.type = static_cast<SensorType>(type);
            s.typeAsString = "vendor." + name;
            // Microseconds, so 10 ms to 1 s. enableSensor() records the requested period without
            // comparing it with these bounds.
            s.minDelay = 10000;
            s.maxDelay = 1000000;
            sensors_.push_back(s);
        }
    }
    Return<void> getSensorList(getSensorList_cb cb) override {
        if (options_.fail_list)
            cb(hidl_vec<SensorInfo>(), Result::NO_INIT);
        else
            cb(hidl_vec<SensorInfo>(sensors_), Result::OK);
        return Void();
    }
    Return<void> createEventQueue(const sp<IEventQueueCallback>& callback,
                                  createEventQueue_cb cb) override {
        // A null callback is refused here because deliver() calls it without a test.
        if (options_.fail_queue || callback == nullptr) {
            cb(nullptr, Result::NO_INIT);
            return Void();
        }
        sp<Queue> queue = new Queue(callback, &sensors_, &options_.fail_enable);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Added before the client receives the queue, so an enable on it is seen by waits and
            // deliveries at once.
            queues_.push_back(queue);
        }
        cb(queue, Result::OK);
        return Void();
    }

    // Waits until the type is enabled on at least one queue, or on none when enabled is false; a
    // false result means the limit passed. The predicate is tested first, so a state that already
    // holds returns at once, and wait-disabled passes immediately for a sensor that was never
    // enabled.
    bool wait_enabled(int type, bool enabled) {
        std::unique_lock<std::mutex> lock(g_mutex);
        return g_changed.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs),
                                  [&] { return any_enabled_locked(type) == enabled; });
    }
    // Delivers one event to every queue on which its sensor is enabled; returns how many.
    int deliver(int type, float x, float y) {
        // Copied under the mutex and called after its release, so a callback that leads the client
        // to enable or disable a sensor does not block on g_mutex. A queue disabled in between
        // still gets this event.
        std::vector<std::pair<sp<IEventQueueCallback>, int>> targets;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (const sp<Queue>& q : queues_)
                if (q->enabled_locked(type))
                    targets.emplace_back(q->callback(), q->handle_of(type));
        }
        for (const auto& [callback, handle] : targets) {
            Event e;
            e.timestamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
            e.sensorHandle = handle;
            e.sensorType = static_cast<SensorType>(type);
            e.u.data[0] = x;
            e.u.data[1] = y;
            callback->onEvent(e);
        }
        return static_cast<int>(targets.size());
    }

  private:
    bool any_enabled_locked(int type) const {
        for (const sp<Queue>& q : queues_)
            if (q->enabled_locked(type)) return true;
        return false;
    }
    const Options& options_;
    std::vector<SensorInfo> sensors_;
    std::vector<sp<Queue>> queues_;
};

// Plays the script; false (with a message) on a bad line or a wait that timed out.
bool play(SensorManager* manager, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "sensorsim: cannot read script %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::istringstream words(line);
        std::string command, a, b, c, extra;
        // Missing words stay empty, and a word too many fills b or extra; that is how the branches
        // below check the argument count.
        words >> command >> a >> b >> c >> extra;
        if (command.empty() || command[0] == '#') continue;
        int type = 0;
        auto bad = [&] {
            std::fprintf(stderr, "sensorsim: %s:%d: bad line \"%s\"\n", path.c_str(), number,
                         line.c_str());
            return false;
        };
        if ((command == "wait-enabled" || command == "wait-disabled") && b.empty()) {
            if (!parse_type(a, &type)) return bad();
            if (!manager->wait_enabled(type, command == "wait-enabled")) {
                std::fprintf(stderr, "sensorsim: %s:%d: %s %s timed out\n", path.c_str(), number,
                             command.c_str(), hex(type).c_str());
                return false;
            }
        } else if (command == "sleep" && b.empty()) {
            int ms = 0;
            if (!parse_type(a, &ms) || ms > 60000) return bad();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (command == "event" && extra.empty() && !c.empty()) {
            if (!parse_type(a, &type)) return bad();
            char* end_x = nullptr;
            char* end_y = nullptr;
            const float x = std::strtof(b.c_str(), &end_x);
            const float y = std::strtof(c.c_str(), &end_y);
            // Both words are non-empty by the branch condition, so an end pointer at the
            // terminator means the whole word was a number; 1.5x is refused.
            if (*end_x != '\0' || *end_y != '\0') return bad();
            const int n = manager->deliver(type, x, y);
            // Recorded after delivery, when the count is known. A count of 0 is a valid result and
            // does not stop the script. The coordinates are written as they stand in the script.
            record("event " + hex(type) + " " + b + " " + c + " queues " + std::to_string(n));
        } else {
            return bad();
        }
    }
    return true;
}

// Fills *o from the arguments. *error must be empty on entry, as the result is taken from it at
// the end. A repeated --root or --script keeps the last value, while --sensor and --fail-enable
// add up.
bool parse_options(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) {
                *error = "missing value after " + a;
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--fail-list") {
            o->fail_list = true;
        } else if (a == "--fail-queue") {
            o->fail_queue = true;
        } else if (a == "--root" || a == "--script" || a == "--sensor" || a == "--fail-enable") {
            if (!value(&v)) return false;
            int type = 0;
            if (a == "--root") {
                o->root = v;
            } else if (a == "--script") {
                o->script = v;
            } else if (a == "--sensor") {
                // Without a colon the substring is the whole word and the hex type becomes the
                // name. For 0x10:door the type is 16 and the name door.
                const size_t colon = v.find(':');
                if (!parse_type(v.substr(0, colon), &type)) {
                    *error = "bad --sensor " + v;
                    return false;
                }
                o->sensors.emplace_back(
                        type, colon == std::string::npos ? hex(type) : v.substr(colon + 1));
            } else {
                if (!parse_type(v, &type)) {
                    *error = "bad --fail-enable " + v;
                    return false;
                }
                o->fail_enable.insert(type);
            }
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    if (o->root.empty()) *error = "--root is required";
    // The defaults apply only when no --sensor was given; a single one replaces both.
    if (o->sensors.empty()) o->sensors = {{kHandSensor, "hand"}, {kReclineSensor, "recline"}};
    return error->empty();
}

}  // namespace

int main(int argc, char** argv) {
    // Looked for before parsing, so help is shown even when other arguments are wrong.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    Options o;
    std::string error;
    if (!parse_options(argc, argv, &o, &error)) {
        std::fprintf(stderr, "sensorsim: %s\n%s", error.c_str(), kHelp);
        return 2;
    }
    std::filesystem::create_directories(o.root);
    // Set before device_path() is called and before the player thread and the RPC pool start,
    // because setenv() must not run beside threads that read the environment. An absolute path
    // does not depend on the working directory.
    setenv("DEVICE_ROOT", std::filesystem::absolute(o.root).c_str(), 1);
    const std::string calls = platform::device_path(kCallsPath);
    std::filesystem::create_directories(std::filesystem::path(calls).parent_path());
    g_calls = std::fopen(calls.c_str(), "a");
    if (g_calls == nullptr) {
        std::fprintf(stderr, "sensorsim: cannot write %s: %s\n", calls.c_str(),
                     std::strerror(errno));
        return 1;
    }

    sp<SensorManager> manager = new SensorManager(o);
    // Up to four threads serve calls, and true promises that this thread joins them, which
    // joinRpcThreadpool() does below.
    android::hardware::configureRpcThreadpool(4, true);
    if (manager->registerAsService("default") != 0) {
        std::fprintf(stderr, "sensorsim: cannot register the sensor manager\n");
        return 1;
    }
    // Printed once the service is registered, so a parent process can wait for it. The flush is
    // needed because output to a pipe is not line buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    if (!o.script.empty()) {
        // The script runs beside the service, since its waits depend on calls that the pool must
        // serve. The captured locals stay valid while main() remains in joinRpcThreadpool().
        std::thread player([&] {
            // A failed script ends the whole process with status 1, without running destructors
            // while other threads are active. After a good one the service goes on.
            if (!play(manager.get(), o.script)) _exit(1);
            std::fprintf(stderr, "sensorsim: script played\n");
        });
        player.detach();
    }
    android::hardware::joinRpcThreadpool();
    return 0;
}
