/*
 * Turns the C calls of the effect API into work for one performer per actuator. zel_vibra_init
 * comes first: it reads the path lists, pairs each tuning file with a device node, refills the
 * shared table and creates the performers still missing. The effect calls then take a snapshot
 * with view_table and run a queue or gain step on each performer in it, with the table lock
 * already released. zel_vibra_getF0 and zel_vibra_setting_f0 instead change the shared tuning
 * blocks under that lock and set the device up again.
 */
#include "zel_vibra.h"

#include "act_data.h"
#include "actuator_table.h"
#include "engine_log.h"
#include "he_event.h"

#include <cutils/properties.h>
#include <device_seam.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

namespace quavrel {

namespace {

// Both settings hold lists separated by ';'. Entries are paired by position: tuning file i
// describes the actuator behind device node i. Empty entries are dropped before the pairing and so
// do not shift it.
constexpr const char* kConfigPathProperty = "vendor.zel_sonvex.config.path";
constexpr const char* kDevicePathProperty = "vendor.zel_sonvex.device.path";
constexpr const char* kConfigPathEnv = "ENV_SONVEX_CONFIG_PATH";
constexpr const char* kDevicePathEnv = "SONVEX_DEVICE_PATH";

// The table mutex guards the actuator table, the performer slots and the published count.
// zel_vibra_init, zel_vibra_setting_f0 and zel_vibra_getF0 hold it for their whole run: they
// rewrite the table and set performers up, and so run one after another. Every other call holds
// it only while it copies what it needs (the count, the performers, a tuning block), and plays
// with the copies after letting it go, so no call waits under it for a playing effect. Lock
// order: the table mutex before any performer's locks (performer.h); the render threads never
// take it.
std::mutex g_table_mutex;
// Kept beside the table and not in it, because zel_vibra_init replaces the whole table while
// performers of an earlier initialisation may still be playing.
android::sp<VibratorPerformer> g_performers[kMaxActuators];
std::atomic<int32_t> g_actuator_count{0};

// Runs fn on every actuator's performer, skipping (with the log lines) those without one.
// Returns the last actuator's step result: 0 with a performer, -1 without.
int for_each_performer(const table_view& v, const std::function<void(VibratorPerformer&)>& fn) {
    // Starts at 0, so with no actuators the calls built on this report success. A missing
    // performer does not stop the loop, and a later one hides it: with slot 0 empty and slot 1
    // filled the result is 0, the other way round it is -1.
    int result = 0;
    for (int i = 0; i < v.count; ++i) {
        const uint8_t id = static_cast<uint8_t>(i);
        if (id >= v.count) {
            QLOGE(kTagPerformer, "vibrator id: %d invalid", id);
            result = -1;
            continue;
        }
        const android::sp<VibratorPerformer>& p = v.performers[id];
        if (!p) {
            QLOGE(kTagPerformer, "performer: %d has not init", id);
            result = -1;
            continue;
        }
        fn(*p);
        result = 0;
    }
    return result;
}

int for_each_performer(const std::function<void(VibratorPerformer&)>& fn) {
    // view_table has let the table mutex go before fn runs. A queuing fn can wait for a playing
    // command, and under the mutex that wait would block every other call. Must not be called with
    // the table mutex held: view_table locks it, and it is not recursive.
    return for_each_performer(view_table(), fn);
}

// The actuator index of the f0 functions must name an initialised actuator (table mutex held).
bool valid_index(int index, const char* what) {
    if (index < 0 || index >= actuator_table().count) {
        QLOGE(kTagVibrator, "%s: vibrator id: %d invalid", what, index);
        return false;
    }
    return true;
}

devseam::DevUniqueFd open_retry(const char* path) {
    int fd;
    do {
        // A signal can interrupt the open, so EINTR means try again. Any other failure ends the
        // loop with a negative descriptor, which callers detect by testing the returned wrapper.
        fd = devseam::dev_open(path, O_RDWR);
    } while (fd < 0 && errno == EINTR);
    return devseam::DevUniqueFd(fd);
}

int ioctl_retry(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = devseam::dev_ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Looks a path list up in a property, then in the environment. Returns false when both are
// empty.
bool find_list(bool device, std::string& out) {
    char value[PROPERTY_VALUE_MAX];
    property_get(device ? kDevicePathProperty : kConfigPathProperty, value, "");
    // A property that is set wins and the environment is not looked at, even if the list in the
    // property later proves unusable.
    if (value[0] != '\0') {
        out = value;
        if (device) {
            QLOGD(kTagConfig, "find device path in property len:%d", static_cast<int>(out.size()));
        } else {
            QLOGD(kTagConfig, "find config path in property len:%d", static_cast<int>(out.size()));
        }
        return true;
    }
    QLOGE(kTagConfig, device ? "cannot get device path in property,we will find in env!!"
                             : "cannot get path in property,we will find in env!!");
    const char* e = std::getenv(device ? kDevicePathEnv : kConfigPathEnv);
    if (!e || e[0] == '\0') {
        QLOGE(kTagConfig,
              device ? "cannot get device path in env,we can not find config file,do nothing"
                     : "cannot get path in env,we can not find config file,do nothing");
        return false;
    }
    out = e;
    if (device) {
        QLOGD(kTagConfig, "find device path in env len:%d path:%s", static_cast<int>(out.size()),
              out.c_str());
    } else {
        QLOGD(kTagConfig, "find config path in env len:%d", static_cast<int>(out.size()));
    }
    return true;
}

// Steps 2 to 8 of the initialisation; the failure text of the step that gave up goes to *why.
bool init_actuators(const char** why) {
    actuator_table_t& t = actuator_table();
    std::string config_list;
    if (!find_list(false, config_list)) {
        *why = "cannot find config path,do nothing";
        return false;
    }
    std::vector<std::string> configs;
    if (!split_path_list(config_list, configs)) {
        *why = "config path list invalid";
        return false;
    }
    for (const auto& c : configs) QLOGD(kTagConfig, "token:%s", c.c_str());
    QLOGD(kTagConfig, "config_count:%d", static_cast<int>(configs.size()));
    if (configs.empty()) {
        *why = "cannot find config file,exit";
        return false;
    }
    // split_path_list accepts at most kMaxActuators entries, so this count is a valid bound for
    // the table's arrays and for g_performers in the loops below.
    t.count = static_cast<int32_t>(configs.size());
    QLOGD(kTagConfig, "path_count:%d", t.count);
    for (int i = 0; i < t.count; ++i) {
        std::shared_ptr<tuning_blocks> blocks =
                read_tuning_file(configs[static_cast<size_t>(i)].c_str());
        // read_tuning_file returns blocks even for a refused file, so the check is on their valid
        // flag and not on the pointer. A refused file leaves this tuning entry null and the loop
        // goes on: the other actuators can still be used.
        if (checked_actuator_info(blocks.get())) {
            t.tuning[i] = std::move(blocks);
        } else {
            QLOGE(kTagVibrator, "actuator: %d init failed,maybe config file read failed!", i);
        }
    }

    std::string device_list;
    if (!find_list(true, device_list) || device_list.empty()) {
        *why = "can not get device path list return";
        return false;
    }
    QLOGD(kTagConfig, "get device raw path:%s", device_list.c_str());
    std::vector<std::string> devices;
    // The whole device list, separators included, must be shorter than the limit for one path. The
    // config list has no such total limit; there only the single entries are checked.
    if (device_list.size() >= kMaxPathLength || !split_path_list(device_list, devices)) {
        *why = "device path list invalid";
        return false;
    }
    QLOGE(kTagConfig, "device_path_num:%d config_count:%d", static_cast<int>(devices.size()),
          t.count);
    if (static_cast<int>(devices.size()) != t.count) {
        *why = "config num != device num  return";
        return false;
    }
    QLOGD(kTagConfig, "raw device path:%s", device_list.c_str());
    for (int i = 0; i < t.count; ++i) {
        // split_path_list has ensured that each path is shorter than kMaxPathLength, so after the
        // copy at least one of these zero bytes remains as the terminator.
        std::memset(t.device_path[i], 0, kMaxPathLength);
        std::memcpy(t.device_path[i], devices[static_cast<size_t>(i)].c_str(),
                    devices[static_cast<size_t>(i)].size());
        QLOGD(kTagConfig, "device_path:%s", t.device_path[i]);
    }

    int failures = 0;
    for (int i = 0; i < t.count; ++i) {
        if (g_performers[i]) {
            // A performer of an earlier initialisation plays with this one's blocks from its
            // next command on, so that the f0 calls, which change the table's, reach it.
            if (t.tuning[i]) g_performers[i]->take_tuning(t.tuning[i]);
            continue;
        }
        android::sp<VibratorPerformer> p =
                new VibratorPerformer(t.device_path[i], t.tuning[i], static_cast<uint8_t>(i));
        // The slot is filled only after the device set-up succeeded, so a filled slot means a
        // usable performer. The caller holds the table mutex, so view_table cannot hand the
        // performer out before its threads are started.
        if (p->init_device(&t.device_type[i]) != 0) {
            QLOGE(kTagPerformer, "init device: %d failed!", i);
            ++failures;
            continue;  // p goes here
        }
        g_performers[i] = p;
        p->start_threads(0);
    }
    // Gives up only when every actuator failed: with two actuators and one failure, 2 <= 1 is
    // false and the initialisation succeeds. Performers kept from earlier never count as failures.
    // There is no text for *why, as each failure was logged above.
    if (t.count <= failures) {
        *why = nullptr;
        return false;
    }
    return true;
}

}  // namespace

actuator_table_t& actuator_table() {
    // Built on first use. Callers must hold the table mutex, since the returned reference gives no
    // protection of its own.
    static actuator_table_t table;
    return table;
}

int actuator_count() {
    return g_actuator_count.load();
}

table_view view_table() {
    // The copies are strong references: a performer or tuning block that is replaced or released
    // meanwhile stays alive until the view goes. If the view holds the last reference to a
    // performer, its threads are joined in the thread that drops the view.
    std::lock_guard<std::mutex> lock(g_table_mutex);
    const actuator_table_t& t = actuator_table();
    table_view v;
    v.count = std::clamp(t.count, 0, kMaxActuators);
    for (int i = 0; i < v.count; ++i) {
        v.performers[i] = g_performers[i];
        v.tuning[i] = t.tuning[i];
    }
    return v;
}

android::sp<VibratorPerformer>& performer_slot(int index) {
    return g_performers[index];
}

// Cuts the list at each ';' and skips empty pieces, so ";/a;;/b;" gives "/a" and "/b". Refuses the
// whole list for one entry too many, a path that is too long or one that is not absolute; out is
// then left untouched. An empty list is accepted and gives no paths, so callers must check for
// that.
bool split_path_list(const std::string& list, std::vector<std::string>& out) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        // The last piece has no separator after it. Ending it at the list's size makes the next
        // start size + 1, which ends the loop.
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            std::string p = list.substr(start, end - start);
            if (paths.size() == static_cast<size_t>(kMaxActuators) || p.size() >= kMaxPathLength ||
                p[0] != '/') {
                QLOGE(kTagConfig, "path list refused at:%s", p.c_str());
                return false;
            }
            paths.push_back(std::move(p));
        }
        start = end + 1;
    }
    out = std::move(paths);
    return true;
}

int perform_rtp(platform::UniqueFd& fd, int* duration_ms) {
    if (!duration_ms) {
        QLOGE(kTagVibrator, "zel_vibra_performRtp: null parameter");
        return -22;
    }
    QLOGD(kTagVibrator, "perform Rtp fd:%d", fd.get());
    uint8_t bytes[sizeof(ActHead)] = {};
    size_t got = 0;
    // The caller may have read from the descriptor, so it is rewound first. The rest of the header
    // is read only once the magic matches. A failed seek or a short read leaves got small, and
    // act_parse_head decides on the bytes really read.
    if (::lseek(fd.get(), 0, SEEK_SET) == 0 &&
        ::read(fd.get(), bytes, kActMagicBytes) == static_cast<ssize_t>(kActMagicBytes)) {
        got = kActMagicBytes;
        if (act_magic(bytes, got)) {
            const ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
            if (n > 0) got += static_cast<size_t>(n);
        }
    }
    ActHead head;
    int result = -22;
    if (act_parse_head(bytes, got, &head)) {
        QLOGD(kTagVibrator, "data format %d, sample rate %d, data len %d", head.format,
              head.sample_rate, static_cast<int>(head.data_length));
        result = 0;
    }
    // The duration is in milliseconds at 24 samples each, rounded down plus one: 23 samples give
    // 1, 24 give 2 and 2500 give 104 + 1 = 105. A refused header gives 0, yet the file is still
    // queued below.
    if (result != 0) {
        *duration_ms = 0;
        QLOGE(kTagVibrator, "read act head failed.");
    } else {
        *duration_ms = static_cast<int>(head.data_length / 24u + 1u);
    }
    // One look at the actuators decides: queued, the file is the performers'.
    auto file = std::make_shared<act_file>(fd.release());
    bool queued = false;
    for_each_performer([&](VibratorPerformer& p) {
        p.queue_act(head, file);
        queued = true;
    });
    // With no performer to take the file, the descriptor moves back to fd before the last act_file
    // reference goes, so the caller keeps it open. Once queued, it belongs to the performers
    // together.
    if (!queued) fd.reset(file->release());
    return result;
}

void release_performers() {
    android::sp<VibratorPerformer> released[kMaxActuators];
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        // Only the slots are emptied; the table and the published count stay. Until performers are
        // created again, effect calls find each actuator without one and log it.
        for (int i = 0; i < kMaxActuators; ++i) std::swap(released[i], g_performers[i]);
    }
    // Destroyed here, with no lock held: each joins its render threads.
}

}  // namespace quavrel

using namespace quavrel;

extern "C" {

int zel_vibra_init(int* out) {
    if (!out) {
        QLOGE(kTagVibrator, "zel_vibra_init: null parameter");
        return -1;
    }
    *out = 0;
    std::lock_guard<std::mutex> lock(g_table_mutex);
    // Cleared before anything is read, so an early failure leaves no actuators and no tuning from
    // the last run. Running performers hold their own references to the old blocks and are not
    // disturbed.
    actuator_table() = actuator_table_t{};
    const char* why = nullptr;
    const bool ready = init_actuators(&why);
    // Published on failure too: when the two lists differ in length, the count of tuning files
    // stands although the call returns -1.
    g_actuator_count = actuator_table().count;
    if (ready) {
        *out = actuator_table().device_type[0];
        return 0;
    }
    if (why) QLOGE(kTagConfig, "%s", why);
    QLOGD(kTagConfig, " config path init failed");
    *out = 0;
    return -1;
}

int zel_vibra_on(int duration_ms) {
    for_each_performer([&](VibratorPerformer& p) { p.queue_on(duration_ms); });
    return 0;
}

int zel_vibra_off(void) {
    return 0;
}

int zel_vibra_stop(int* out) {
    if (!out) {
        QLOGE(kTagVibrator, "zel_vibra_stop: null parameter");
        return -1;
    }
    // *out is both input and output: each performer starts from its present value, and with
    // several actuators the last one that does not report -EBUSY decides what the caller sees.
    return for_each_performer([&](VibratorPerformer& p) {
        int value = *out;
        int r = 0;
        p.cancel_all(&value, &r);
        if (r != -EBUSY) *out = value;
    });
}

int zel_vibra_setAmplitude(int amplitude) {
    for_each_performer(
            [&](VibratorPerformer& p) { p.set_gain(static_cast<uint8_t>(amplitude & 0xFF)); });
    return 0;
}

int zel_vibra_dynamic_scale(int scale) {
    // Unlike zel_vibra_setAmplitude, which sets the gain at once, this leaves a request that an
    // envelope stream applies while it is rendered. Both use the low 8 bits only, so 300 becomes
    // 44.
    for_each_performer(
            [&](VibratorPerformer& p) { p.request_gain(static_cast<uint8_t>(scale & 0xFF)); });
    return 0;
}

int zel_vibra_perform_id(int effect_id, int strength) {
    if (strength < 0) {
        QLOGE(kTagVibrator, "perform id:%d refused, strength %d", effect_id, strength);
        return 0;
    }
    for_each_performer([&](VibratorPerformer& p) { p.queue_prebaked(effect_id, strength); });
    return 0;
}

int zel_vibra_performEnvelope(const int* env, bool flag) {
    if (!env) {
        QLOGE(kTagVibrator, "zel_vibra_performEnvelope: null parameter");
        return 0;
    }
    for_each_performer([&](VibratorPerformer& p) { p.queue_envelope(env, flag); });
    return 0;
}

int zel_vibra_performRtp(int fd, int* duration_ms) {
    // Without actuators the call does nothing: the descriptor stays with the caller.
    platform::UniqueFd file(fd);
    // Afterwards the wrapper is either empty, as the performers took the file, or still holds the
    // caller's descriptor. Releasing it is right in both cases: its destructor would otherwise
    // close a descriptor that the caller still owns.
    const int result = perform_rtp(file, duration_ms);
    (void)file.release();
    return result;
}

static int queue_he_blocks(const int* he, int length,
                           const std::function<void(VibratorPerformer&, const he_block&)>& queue) {
    if (!he) {
        QLOGE(kTagVibrator, "he events: null parameter");
        return 0;
    }
    // One view serves both the performers and actuator 0's settings, so a concurrent
    // initialisation cannot mix old and new ones. length counts bytes: 55 ints are passed as 220.
    const table_view view = view_table();
    for_each_performer(view, [&](VibratorPerformer& p) {
        he_block block;
        // Every byte is set, so a 32-bit signed field that the conversion does not write reads as
        // -1 and not as 0.
        std::memset(&block, 0xFF, sizeof block);
        // The JND settings are actuator 0's (its own when actuator 0 has none).
        const auto& first = view.tuning[0];
        // Held for the whole conversion: a second initialisation may give the performer other
        // blocks meanwhile, and own would then point to freed memory.
        const std::shared_ptr<const tuning_blocks> own_blocks = p.tuning();
        const tuning_blocks* own = own_blocks.get();
        const convert_info* conv = first ? &first->convert : own ? &own->convert : nullptr;
        convert_he_events(p.vib_id(), own, conv, he, length, &block);
        queue(p, block);
    });
    return 0;
}

int zel_vibra_performHe_with_len(const int* he, int length) {
    return queue_he_blocks(he, length,
                           [](VibratorPerformer& p, const he_block& b) { p.queue_he(b); });
}

int zel_vibra_append_pattern_list(const int* he, int length, int index, int total, int time) {
    return queue_he_blocks(he, length, [&](VibratorPerformer& p, const he_block& b) {
        p.queue_pattern_item(b, index, total, time);
    });
}

void zel_vibra_getF0(int index) {
    // Allowed while effects play: the re-initialisation hands the renderers their new set-up
    // for the next command (configure_renderers).
    std::lock_guard<std::mutex> lock(g_table_mutex);
    if (!valid_index(index, "getF0")) return;
    actuator_table_t& t = actuator_table();
    devseam::DevUniqueFd fd = open_retry(t.device_path[index]);
    if (!fd) {
        QLOGE(kTagVibrator, " open vibra device failed");
        return;
    }
    int32_t word = 177;
    int r = ioctl_retry(fd.get(), SONVEX_F0, &word);
    if (r != 0) {
        QLOGE(kTagVibrator, " update device f0 failed %d", r);
    } else if (t.tuning[index]) {
        // The driver reports tenths of a hertz and the fraction is cut off. A value 16 Hz or more
        // off the configured f0 is not used: with 170 configured, 1850 gives 185 and is kept,
        // while 1860 gives 186 and falls back to 170.
        const int f0 = word / 10;
        QLOGE(kTagVibrator, " device f0 is %d", f0);
        actuator_info& a = t.tuning[index]->actuator;
        a.values[kWorkingF0] = f0;
        const int configured = static_cast<int>(a.values[kConfiguredF0]);
        if (std::abs(f0 - configured) >= 16) a.values[kWorkingF0] = configured;
        if (android::sp<VibratorPerformer> p = g_performers[index]) {
            int type = 0;
            if (p->init_device(&type) != 0) QLOGE(kTagVibrator, "init device failed!");
        }
    }
}

uint32_t zel_vibra_getF0_update(int index) {
    char path[kMaxPathLength];
    {
        // The lock covers only the copy of the path. This call changes nothing in the table, so
        // the device is opened and asked without holding up the others.
        std::lock_guard<std::mutex> lock(g_table_mutex);
        if (!valid_index(index, "getF0_update")) return 0;
        std::memcpy(path, actuator_table().device_path[index], sizeof path);
    }
    devseam::DevUniqueFd fd = open_retry(path);
    if (!fd) {
        QLOGE(kTagVibrator, "update f0 open vibra device failed!");
        return 0;
    }
    uint32_t word = 0;
    int r = ioctl_retry(fd.get(), SONVEX_F0_UPDATE, &word);
    if (r != 0) QLOGE(kTagVibrator, "get f0 update failed %d", r);
    return word;
}

int zel_vibra_setting_f0(int index, int f0) {
    // Runs after any initialisation or f0 call in progress; performers that play take their
    // new set-up at their next command.
    android::sp<VibratorPerformer> released[kMaxActuators];  // destroyed after the unlock
    // Locked after released is declared: locals are destroyed in reverse order, so the mutex is
    // free before a dropped performer joins its threads.
    std::lock_guard<std::mutex> lock(g_table_mutex);
    if (!valid_index(index, "setting_f0")) return -1;
    actuator_table_t& t = actuator_table();
    if (!t.tuning[index]) {
        QLOGE(kTagVibrator, " actuator has not inited,please wait a while");
        return -1;
    }
    actuator_info& a = t.tuning[index]->actuator;
    // Outside 51 to 499 the configured f0 is taken, so 500 gives 170 when 170 is configured. The
    // set-up below may change the value again: if it lies more than 15 Hz off the configured f0,
    // the device is asked.
    a.values[kWorkingF0] = (f0 >= 51 && f0 <= 499) ? f0 : static_cast<int>(a.values[kConfiguredF0]);
    for (int i = 0; i < t.count; ++i) {
        android::sp<VibratorPerformer>& slot = g_performers[i];
        int type = 0;
        if (slot) {
            if (slot->init_device(&type) != 0) {
                QLOGE(kTagPerformer, "reinit device: %d failed!", i);
                std::swap(released[i], slot);
            }
        } else {
            // An actuator whose earlier set-up failed gets another try here. If that fails too,
            // the slot stays empty and the call still returns 0.
            android::sp<VibratorPerformer> p =
                    new VibratorPerformer(t.device_path[i], t.tuning[i], static_cast<uint8_t>(i));
            if (p->init_device(&type) == 0) {
                slot = p;
                p->start_threads(0);
            }
        }
    }
    return 0;
}

}  // extern "C"
