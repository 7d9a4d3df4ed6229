// touchsim: serves the simulated touch driver, its files, the touch screen input device and a
// volume-key device to other processes under a device root, and plays a gesture script or a
// list of frames into the driver at a report rate.
#include "device_server.h"
#include "touchsim/evtest.h"
#include "touchsim/frame_stream.h"
#include "touchsim/gestures.h"
#include "touchsim/input_device.h"
#include "touchsim/normalisation.h"
#include "touchsim/scan_mode.h"
#include "touchsim/touch_driver.h"

#include <utils/parse_number.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace touchsim;

const char* const kHelp =
        "usage: touchsim --root DIR [options]\n"
        "Serves /dev/korvan-touch, its sysfs and procfs files, /dev/input/event0 (touch screen) "
        "and\n"
        "/dev/input/event1 (volume keys) under DIR and plays frames into the driver.\n"
        "  --gesture NAME      tap, swipe, pinch, hold10, palm or water (default: swipe)\n"
        "  --script FILE       gesture script, one gesture a line:\n"
        "                        idle MS | tap X Y [HOLD_MS] | swipe X0 Y0 X1 Y1 [MS]\n"
        "                        pinch CX CY R0 R1 [MS] | hold10 [MS] | palm X Y [MS] | water X Y "
        "[MS]\n"
        "                        dropout|jump X0 Y0 X1 Y1 MS FRAMES (a weak or lost stretch)\n"
        "  --frame-list FILE   frames to play instead: one frame a line, 720 mutual then 58 self "
        "values\n"
        "  --rate HZ           report rate, 1 to 1000 (the panel's are 120, 240 and 480; default "
        "120)\n"
        "  --layout A|B|C      frame layout (default C)\n"
        "  --frames N          end after N frames (idle frames follow a shorter script)\n"
        "  --loop              play the script again and again\n"
        "  --hold FILE@MS      at MS into the script, idle frames play until FILE exists (they\n"
        "                      do not count for --frames)\n"
        "  --wait-bind         start playing once a client has bound the touch node\n"
        "  --lockstep          push a frame only when the previous one was taken (no overflow)\n"
        "  --noise SIGMA       panel noise (default 0)\n"
        "  --drift C           baseline drift, counts per frame (negative: raw falls)\n"
        "  --row-drift C       rows drift apart: row r gains C * r / (rows - 1) per frame more\n"
        "  --row-noise SIGMA   common-mode offset of every row, new each frame\n"
        "  --tilt C            a tilt along the rows growing by C counts per frame end to end\n"
        "  --refresh-at N      frame N carries frequency group 1 (the host refreshes its base)\n"
        "  --flatness          frames carry the raw flatness word\n"
        "  --corrupt-every N   every Nth frame carries a wrong checksum\n"
        "  --fail-opens N      the first N opens of the touch node fail (ENOENT)\n"
        "  --lockdown TEXT     lockdown code of the panel (default KVTP0001)\n"
        "  --keys LIST[@MS]    volume key presses to emit, e.g. up,down,up (200 ms apart), the\n"
        "                      first MS after playing starts (default 200)\n"
        "  --record MODE=VALUE@MS  a command record from the driver (touch id 0, size 1) MS after\n"
        "                      playing starts; may be given more than once\n"
        "  --out DIR           folder of the output files (default DIR/data/touchsim)\n"
        "  --print-events      print input events in evtest format on standard output\n"
        "  --scan-mode MODE[@MS]  active or doze: the scan mode the frames report at the start,\n"
        "                      or from MS after playing starts; may be given more than once\n"
        "  --no-scan-answer    keep the scan mode when the scan-mode command (1000) comes\n"
        "  --fod-wake FROM-TO  the panel sleeps from FROM to TO ms after playing starts (no\n"
        "                      frames), then a finger on the sensor wakes it: a power-on base\n"
        "                      frame (type 14, untouched), then 100 ms of frames with the wake\n"
        "                      flag in their driver word\n"
        "  --normalised DRIFT  raw maps of a normalising controller (about 10000 a node), off by\n"
        "                      DRIFT until a normalisation scan command (1068) comes\n"
        "Times after playing starts are stream time, script frames played times the period (held\n"
        "frames do not count): in lockstep they wait with the frames. After the last frame the\n"
        "wall clock goes on.\n"
        "Output files: finger_paths.csv, input_events.txt, reported_points.csv,\n"
        "controller_commands.txt, driver_files.txt (at the end: the newest 1024 writes of each\n"
        "driver file). Ends on SIGINT or SIGTERM, or after --frames N.\n";

struct Options {
    std::string root;
    std::string gesture = "swipe";
    std::string script_file;
    std::string frame_list;
    int rate = 120;
    FrameLayout layout = FrameLayout::C;
    long frames = -1;
    bool loop = false;
    bool wait_bind = false;
    bool lockstep = false;
    float noise = 0;
    touchsim::PanelOptions baseline;  // the baseline effects of the options below
    float row_drift = 0;
    long corrupt_every = 0;
    int fail_opens = 0;
    std::string lockdown = "KVTP0001";
    std::vector<int> keys;
    uint64_t keys_at_ms = 200;
    struct DriverRecord {
        uint16_t mode;
        int32_t value;
        uint64_t at_ms;
    };
    std::vector<DriverRecord> records;
    // --fod-wake: no frames from the first time to the second (ms after playing starts); then a
    // power-on base frame and 100 ms of frames with the wake flag in their driver word.
    int64_t fod_wake_from = -1, fod_wake_to = -1;
    std::string out;
    bool print_events = false;
    // The controller's scan mode (active by default; follows command 1000 unless told not to).
    touchsim::ScanModeControl scan;
    bool scan_answer = true;
    bool normalised = false;  // raw maps of a normalising controller (touchsim/normalisation.h)
    int normalised_drift = 0;
    // --hold: the script waits at this time (ms into it) until the file exists.
    std::string hold_file;
    long long hold_at_ms = -1;
};

// Whole numbers are decimal (utils/parse_number.h).
using platform::parse_number;

// A finite decimal within [min, max].
bool parse_real(const std::string& text, double min, double max, double* out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max) return false;
    *out = v;
    return true;
}

// MODE=VALUE@MS.
bool parse_record(const std::string& text, Options::DriverRecord* r) {
    const size_t eq = text.find('='), at = text.find('@');
    long long mode, value, ms;
    if (eq == std::string::npos || at == std::string::npos || at < eq ||
        !parse_number(text.substr(0, eq), 0, 0xFFFF, &mode) ||
        !parse_number(text.substr(eq + 1, at - eq - 1), INT32_MIN, INT32_MAX, &value) ||
        !parse_number(text.substr(at + 1), 0, 86400000, &ms))
        return false;
    *r = {static_cast<uint16_t>(mode), static_cast<int32_t>(value), static_cast<uint64_t>(ms)};
    return true;
}

// FILE@MS.
bool parse_hold(Options* o, const std::string& text) {
    const size_t at = text.rfind('@');
    long long ms;
    if (at == std::string::npos || at == 0 || !parse_number(text.substr(at + 1), 0, 86400000, &ms))
        return false;
    o->hold_file = text.substr(0, at);
    o->hold_at_ms = ms;
    return true;
}

// FROM-TO in milliseconds, FROM < TO.
bool parse_fod_wake(Options* o, const std::string& text) {
    const size_t dash = text.find('-');
    long long from, to;
    if (dash == std::string::npos || !parse_number(text.substr(0, dash), 0, 86400000, &from) ||
        !parse_number(text.substr(dash + 1), 0, 86400000, &to) || from >= to)
        return false;
    o->fod_wake_from = from;
    o->fod_wake_to = to;
    return true;
}

// LIST[@MS]: up and down separated by commas, and when the first press comes.
bool parse_keys(const std::string& text, Options* o) {
    const size_t at = text.find('@');
    long long ms = 200;
    if (at != std::string::npos && !parse_number(text.substr(at + 1), 0, 86400000, &ms))
        return false;
    std::istringstream s(text.substr(0, at));
    std::string k;
    while (std::getline(s, k, ',')) {
        if (k == "up")
            o->keys.push_back(KEY_VOLUMEUP);
        else if (k == "down")
            o->keys.push_back(KEY_VOLUMEDOWN);
        else
            return false;
    }
    o->keys_at_ms = static_cast<uint64_t>(ms);
    return !o->keys.empty();
}

// --scan-mode active|doze[@MS]; false for a bad value.
bool parse_scan_option(Options* o, const std::string& value) {
    bool active = true, timed = false;
    uint64_t at_ms = 0;
    if (!parse_scan_mode(value, &active, &timed, &at_ms)) return false;
    if (timed)
        o->scan.schedule(active, at_ms);
    else
        o->scan.set_active(active);
    return true;
}

// Every option, in one table: its name, whether a value follows, and how the value is taken
// (false: the value is refused, with the text after "bad VALUE for OPTION").
struct OptionRow {
    const char* name;
    bool (*apply)(Options* o, const std::string& v);  // null: a flag
    void (*set)(Options* o);                          // flags only
    const char* expects;                              // what a bad value should have been
};

constexpr long long kMaxFrames = 1000000000;

const OptionRow kOptions[] = {
        {"--root", [](Options* o, const std::string& v) { return !(o->root = v).empty(); }, nullptr,
         "a folder"},
        {"--gesture", [](Options* o, const std::string& v) { return !(o->gesture = v).empty(); },
         nullptr, "a gesture name"},
        {"--script", [](Options* o, const std::string& v) { return !(o->script_file = v).empty(); },
         nullptr, "a file"},
        {"--frame-list",
         [](Options* o, const std::string& v) { return !(o->frame_list = v).empty(); }, nullptr,
         "a file"},
        {"--rate",
         [](Options* o, const std::string& v) {
             long long n;
             return parse_number(v, 1, 1000, &n) && (o->rate = static_cast<int>(n), true);
         },
         nullptr, "a whole number of Hz from 1 to 1000"},
        {"--layout",
         [](Options* o, const std::string& v) {
             if (v == "A")
                 o->layout = FrameLayout::A;
             else if (v == "B")
                 o->layout = FrameLayout::B;
             else if (v == "C")
                 o->layout = FrameLayout::C;
             else
                 return false;
             return true;
         },
         nullptr, "A, B or C"},
        {"--frames",
         [](Options* o, const std::string& v) {
             long long n;
             return parse_number(v, 1, kMaxFrames, &n) && (o->frames = static_cast<long>(n), true);
         },
         nullptr, "a whole number from 1 to 1000000000"},
        {"--loop", nullptr, [](Options* o) { o->loop = true; }, nullptr},
        {"--hold", parse_hold, nullptr, "FILE@MS (MS 0 to 86400000)"},
        {"--wait-bind", nullptr, [](Options* o) { o->wait_bind = true; }, nullptr},
        {"--lockstep", nullptr, [](Options* o) { o->lockstep = true; }, nullptr},
        {"--noise",
         [](Options* o, const std::string& v) {
             double x;
             return parse_real(v, 0, 10000, &x) && (o->noise = static_cast<float>(x), true);
         },
         nullptr, "a number from 0 to 10000"},
        {"--drift",
         [](Options* o, const std::string& v) {
             double x;
             return parse_real(v, -1000, 1000, &x) &&
                    (o->baseline.drift_per_frame = static_cast<float>(x), true);
         },
         nullptr, "a number from -1000 to 1000"},
        {"--row-drift",
         [](Options* o, const std::string& v) {
             double x;
             return parse_real(v, -1000, 1000, &x) && (o->row_drift = static_cast<float>(x), true);
         },
         nullptr, "a number from -1000 to 1000"},
        {"--row-noise",
         [](Options* o, const std::string& v) {
             double x;
             return parse_real(v, 0, 10000, &x) &&
                    (o->baseline.row_noise_sigma = static_cast<float>(x), true);
         },
         nullptr, "a number from 0 to 10000"},
        {"--tilt",
         [](Options* o, const std::string& v) {
             double x;
             return parse_real(v, -1000, 1000, &x) &&
                    (o->baseline.tilt_per_frame = static_cast<float>(x), true);
         },
         nullptr, "a number from -1000 to 1000"},
        {"--refresh-at",
         [](Options* o, const std::string& v) {
             long long n;
             return parse_number(v, 0, kMaxFrames, &n) &&
                    (o->baseline.refresh_at_frame = static_cast<long>(n), true);
         },
         nullptr, "a whole number from 0 to 1000000000"},
        {"--flatness", nullptr, [](Options* o) { o->baseline.report_flatness = true; }, nullptr},
        {"--corrupt-every",
         [](Options* o, const std::string& v) {
             long long n;
             return parse_number(v, 0, kMaxFrames, &n) &&
                    (o->corrupt_every = static_cast<long>(n), true);
         },
         nullptr, "a whole number from 0 (never) to 1000000000"},
        {"--fail-opens",
         [](Options* o, const std::string& v) {
             long long n;
             return parse_number(v, 0, 1000000, &n) && (o->fail_opens = static_cast<int>(n), true);
         },
         nullptr, "a whole number from 0 to 1000000"},
        {"--lockdown", [](Options* o, const std::string& v) { return (o->lockdown = v), true; },
         nullptr, "a text"},
        {"--keys", [](Options* o, const std::string& v) { return parse_keys(v, o); }, nullptr,
         "a list of up and down, e.g. up,down,up, optionally followed by @MS"},
        {"--record",
         [](Options* o, const std::string& v) {
             Options::DriverRecord r;
             return parse_record(v, &r) && (o->records.push_back(r), true);
         },
         nullptr, "MODE=VALUE@MS (MODE 0 to 65535, VALUE a 32-bit integer, MS 0 to 86400000)"},
        {"--out", [](Options* o, const std::string& v) { return !(o->out = v).empty(); }, nullptr,
         "a folder"},
        {"--print-events", nullptr, [](Options* o) { o->print_events = true; }, nullptr},
        {"--scan-mode", parse_scan_option, nullptr, "active, doze, or either followed by @MS"},
        {"--no-scan-answer", nullptr, [](Options* o) { o->scan_answer = false; }, nullptr},
        {"--fod-wake", parse_fod_wake, nullptr, "FROM-TO in milliseconds, FROM before TO"},
        {"--normalised",
         [](Options* o, const std::string& v) {
             long long drift = 0;
             o->normalised = parse_number(v, -20000, 20000, &drift);
             o->normalised_drift = static_cast<int>(drift);
             return o->normalised;
         },
         nullptr, "a raw drift from -20000 to 20000"},
};

// False with *error set on a usage error, or with *error empty for --help.
bool parse_options(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            error->clear();
            return false;
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& s : kOptions)
            if (a == s.name) row = &s;
        if (row == nullptr) {
            *error = "unknown option " + a;
            return false;
        }
        if (row->set != nullptr) {
            row->set(o);
            continue;
        }
        if (i + 1 >= argc) {
            *error = "missing value after " + a;
            return false;
        }
        const std::string v = argv[++i];
        if (!row->apply(o, v)) {
            *error = "bad value '" + v + "' for " + a + ": expected " + row->expects;
            return false;
        }
    }
    if (o->root.empty()) {
        *error = "--root is required";
        return false;
    }
    return true;
}

// The whole of a regular file; *ok false when it cannot be read.
std::string read_text(const std::string& path, bool* ok) {
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path);
    *ok = in.is_open();
    std::stringstream s;
    if (*ok) s << in.rdbuf();
    *ok = *ok && !in.bad();
    return s.str();
}

// A frame list: one frame a line, the mutual values then the self values.
bool parse_frame_list(const std::string& text, const PanelGeometry& g,
                      std::vector<PanelScan>* frames, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        for (char& c : line)
            if (c == ',' || c == ';') c = ' ';
        std::istringstream values(line);
        std::vector<int16_t> v;
        long x;
        bool in_range = true;
        while (values >> x) {
            in_range = in_range && x >= INT16_MIN && x <= INT16_MAX;
            v.push_back(static_cast<int16_t>(x));
        }
        if (!values.eof() || !in_range ||
            v.size() != static_cast<size_t>(g.nodes() + g.self_lines())) {
            *error = "frame list line " + std::to_string(number) + ": expected " +
                     std::to_string(g.nodes() + g.self_lines()) + " numbers from -32768 to 32767";
            return false;
        }
        PanelScan s;
        s.raw.assign(v.begin(), v.begin() + g.nodes());
        s.self.assign(v.begin() + g.nodes(), v.end());
        frames->push_back(std::move(s));
    }
    return true;
}

// The writes of each driver file kept for driver_files.txt: a long run writes the finger status
// at every touch and would otherwise keep all of them until it ends.
constexpr size_t kDriverFileWrites = 1024;

// The files touchsim keeps under its output folder, appended to as things happen.
class Outputs {
  public:
    Outputs(const std::string& dir, bool print_events) : print_(print_events) {
        std::filesystem::create_directories(dir);
        paths_.open(dir + "/finger_paths.csv");
        events_.open(dir + "/input_events.txt");
        points_.open(dir + "/reported_points.csv");
        commands_.open(dir + "/controller_commands.txt");
        files_path_ = dir + "/driver_files.txt";
        paths_ << "frame,time_ns,finger,x,y\n";
        points_ << "report,time_us,slot,tracking_id,x,y\n";
    }

    void frame(uint64_t frame_count, uint64_t time_ns, const std::vector<DrawnFinger>& fingers) {
        for (auto& f : fingers)
            paths_ << frame_count << ',' << time_ns << ',' << f.id << ',' << f.x << ',' << f.y
                   << '\n';
    }

    // Writes what happened since the last call; returns how many events and commands that was.
    size_t catch_up(TouchDriver& driver, InputDevice& screen) {
        auto events = screen.take_written();
        auto commands = driver.take_controller_commands();
        for (const input_event& ev : events) {
            std::string line = evtest_line(ev);
            events_ << line;
            if (print_) std::fputs(line.c_str(), stdout);
            if (decoder_.feed(ev)) {
                const long long t =
                        static_cast<long long>(ev.input_event_sec) * 1000000 + ev.input_event_usec;
                for (auto& c : decoder_.contacts())
                    points_ << decoder_.reports() << ',' << t << ',' << c.slot << ','
                            << c.tracking_id << ',' << c.x << ',' << c.y << '\n';
            }
        }
        for (const ControllerCommand& c : commands) {
            if (on_command) on_command(c);
            commands_ << "touch_id " << c.touch_id << (c.exchange ? " exchange" : " write")
                      << " cmd " << int{c.record.cmd} << " mode " << c.record.mode << " size "
                      << c.record.size << " values";
            const int n = std::min<int>(c.record.size, 128);
            for (int i = 0; i < n; ++i) commands_ << ' ' << c.record.value[i];
            commands_ << '\n';
        }
        if (print_) std::fflush(stdout);
        paths_.flush();
        events_.flush();
        points_.flush();
        commands_.flush();
        return events.size() + commands.size();
    }

    // Called with every controller command as it is written out.
    std::function<void(const ControllerCommand&)> on_command;

    // The driver keeps only the newest writes of each file (kDriverFileWrites); a note line
    // before a file's lines counts the older ones.
    void driver_files(const TouchDriver& driver) {
        std::ofstream f(files_path_);
        auto dropped = [&](const char* name, const char* path) {
            if (uint64_t n = driver.attribute(path)->dropped_writes())
                f << "# " << name << ": " << n << " older writes not kept\n";
        };
        dropped("touch_thp_ic_cmd_data", kIcCmdDataPath);
        for (auto& r : driver.ic_cmd_data_writes())
            f << "touch_thp_ic_cmd_data cmd " << int{r.cmd} << " mode " << r.mode << " size "
              << r.size << '\n';
        dropped("abnormal_event", kAbnormalEventPath);
        for (auto& e : driver.abnormal_events())
            f << "abnormal_event " << e[0] << ' ' << e[1] << ' ' << e[2] << '\n';
        dropped("touch_finger_status", kFingerStatusPath);
        f << "touch_finger_status " << driver.finger_status() << '\n';
        dropped("tp_fw_version", kFwVersionPath);
        for (auto& t : driver.fw_version_writes()) f << "tp_fw_version " << t << '\n';
    }

  private:
    bool print_;
    std::ofstream paths_, events_, points_, commands_;
    std::string files_path_;
    MultiTouchDecoder decoder_;
};

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Waits until the monotonic time `until` or a signal of `set`; returns the signal or 0.
int wait_until_or_signal(const sigset_t& set, uint64_t until) {
    for (;;) {
        const uint64_t now = now_ns();
        const uint64_t left = until > now ? until - now : 0;
        timespec ts{static_cast<time_t>(left / 1000000000ull),
                    static_cast<long>(left % 1000000000ull)};
        int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig > 0) return sig;
        if (errno == EAGAIN) return 0;
    }
}

bool bound(const TouchDriver& driver) {
    for (auto& c : driver.ioctl_calls())
        if (c.request == kReqBind && c.result == 0) return true;
    return false;
}


// What to play: gesture frames, or the frames of a list.
struct Script {
    std::vector<GestureFrame> gesture;
    std::vector<PanelScan> listed;
    size_t frames() const { return listed.empty() ? gesture.size() : listed.size(); }
};

// Reads the frame list or the gesture script; false with the message printed.
bool load_script(const Options& o, const PanelGeometry& geometry, Script* script) {
    std::string error;
    if (!o.frame_list.empty()) {
        bool ok;
        std::string text = read_text(o.frame_list, &ok);
        if (!ok || !parse_frame_list(text, geometry, &script->listed, &error)) {
            std::fprintf(stderr, "touchsim: %s\n",
                         ok ? error.c_str() : ("cannot read " + o.frame_list).c_str());
            return false;
        }
        return true;
    }
    bool ok = true;
    std::string text = o.script_file.empty() ? default_gesture(o.gesture, geometry)
                                             : read_text(o.script_file, &ok);
    if (!ok) {
        std::fprintf(stderr, "touchsim: cannot read %s (not a readable file)\n",
                     o.script_file.c_str());
        return false;
    }
    if (text.empty() && o.script_file.empty()) {
        std::fprintf(stderr, "touchsim: unknown gesture %s\n", o.gesture.c_str());
        return false;
    }
    if (!parse_gesture_script(text, o.rate, geometry, &script->gesture, &error)) {
        std::fprintf(stderr, "touchsim: %s\n", error.c_str());
        return false;
    }
    if (script->gesture.empty()) {
        std::fprintf(stderr, "touchsim: %s holds no gesture\n", o.script_file.c_str());
        return false;
    }
    return true;
}

// Serves the driver's nodes and the two input devices; false with the message printed.
bool serve_devices(devseam::DeviceServer& server, TouchDriver& driver,
                   std::shared_ptr<InputDevice> screen, std::shared_ptr<InputDevice> keys) {
    auto serve = [&](const std::string& path, std::shared_ptr<devseam::Node> node) {
        if (server.serve(path, std::move(node))) return true;
        std::fprintf(stderr, "touchsim: cannot serve %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    };
    bool served = true;
    for (auto& [path, node] : driver.nodes()) served = served && serve(path, node);
    return served && serve("/dev/input/event0", std::move(screen)) &&
           serve("/dev/input/event1", std::move(keys));
}

// The panel's effects the options ask for.
PanelOptions panel_options(const Options& o, const PanelGeometry& geometry) {
    PanelOptions po = o.baseline;
    po.noise_sigma = o.noise;
    if (o.row_drift != 0 && geometry.rows > 1)
        for (int r = 0; r < geometry.rows; ++r)
            po.row_drift_per_frame.push_back(o.row_drift * static_cast<float>(r) /
                                             static_cast<float>(geometry.rows - 1));
    return po;
}

// Where playing stands. What is timed after the start (key presses, records, scan modes, the
// sleep) follows the stream's own clock, the time of the frames played so far: in lockstep the
// frames wait for the client, and so does all that goes with them; a hold stops it. After the last
// frame the clock runs on with the wall clock.
struct Playing {
    size_t played = 0;
    size_t held = 0;        // idle frames played while --hold waits
    uint64_t ended_at = 0;  // wall clock at the end of the frames
    size_t key_index = 0;
    uint64_t next_key = 0;   // stream time of the next key press
    std::vector<bool> sent;  // which records went out
    bool woken = false;      // --fod-wake: the power-on base frame went out
};

uint64_t elapsed_ns(const Playing& pl, const FrameStream& stream) {
    return static_cast<uint64_t>(pl.played - pl.held) * stream.period_ns() +
           (pl.ended_at != 0 ? now_ns() - pl.ended_at : 0);
}

// Presses the keys and pushes the records that are due.
void send_due(const Options& o, Playing& pl, const FrameStream& stream, InputDevice& keys,
              TouchDriver& driver) {
    if (pl.key_index < o.keys.size() && elapsed_ns(pl, stream) >= pl.next_key) {
        keys.press_key(static_cast<uint16_t>(o.keys[pl.key_index++]));
        pl.next_key += 200000000ull;
    }
    for (size_t i = 0; i < o.records.size(); ++i) {
        if (pl.sent[i] || elapsed_ns(pl, stream) < o.records[i].at_ms * 1000000ull) continue;
        CommandRecord r;
        r.mode = o.records[i].mode;
        r.size = 1;
        r.value[0] = o.records[i].value;
        driver.push_record(r);
        pl.sent[i] = true;
    }
}

// Key presses or records still to come.
bool pending(const Options& o, const Playing& pl) {
    return pl.key_index < o.keys.size() ||
           std::find(pl.sent.begin(), pl.sent.end(), false) != pl.sent.end();
}

// --hold: whether the script still waits at this step for its file.
bool hold_waits(Options& o, size_t step, size_t hold_frame) {
    if (step != hold_frame || o.hold_file.empty()) return false;
    std::error_code unused;
    const bool holding = !std::filesystem::exists(o.hold_file, unused);
    if (!holding) o.hold_file.clear();  // once there, it holds no more
    return holding;
}

// The frame at script position `at` (past the end: an untouched one), and its fingers.
FrameFields script_frame(FrameStream& stream, const Script& script, size_t at,
                         std::vector<DrawnFinger>* fingers) {
    const size_t script_frames = script.frames();
    if (at < script_frames && !script.listed.empty())
        return stream.next_fields(script.listed[at].raw, script.listed[at].self);
    if (at < script_frames) *fingers = script.gesture[at].fingers;
    return stream.next_fields(at < script_frames ? script.gesture[at].touches
                                                 : std::vector<Touch>{});
}

// --fod-wake at stream time played_ms: the first frame after the sleep is the controller's
// power-on base, the frames of the next 100 ms carry the wake flag. True while the panel sleeps.
bool fod_wake(const Options& o, Playing& pl, FrameStream& stream, int64_t played_ms,
              FrameFields* f) {
    const bool asleep = played_ms >= o.fod_wake_from && played_ms < o.fod_wake_to;
    if (o.fod_wake_to >= 0 && played_ms >= o.fod_wake_to) {
        if (!pl.woken) {
            const uint64_t count = f->frame_count, time = f->time_ns;
            *f = stream.next_fields(std::vector<Touch>{});  // the controller's own base
            f->frame_count = count;
            f->time_ns = time;
            f->frame_type = 14;
            pl.woken = true;
        }
        if (played_ms < o.fod_wake_to + 100) f->driver_word = 1;
    }
    return asleep;
}

// Plays the frames at the report rate until --frames are played or a signal comes; returns the
// signal or 0.
int play_frames(Options& o, Playing& pl, const Script& script, FrameStream& stream,
                TouchDriver& driver, InputDevice& screen, InputDevice& keys, Outputs& outputs,
                const NormalisingController& normalising, const sigset_t& signals) {
    int sig = 0;
    if (o.wait_bind) {
        while (!bound(driver) && sig == 0)
            sig = wait_until_or_signal(signals, now_ns() + 10000000ull);
    }
    uint64_t next = now_ns();
    const size_t script_frames = script.frames();
    // --hold: the script frame it waits at.
    const size_t hold_frame =
            o.hold_at_ms < 0 ? SIZE_MAX : static_cast<size_t>(o.hold_at_ms * o.rate / 1000);
    while (sig == 0 && (o.frames < 0 || pl.played - pl.held < static_cast<size_t>(o.frames))) {
        while (o.lockstep && sig == 0 && driver.ready_frames() > 0) {
            sig = wait_until_or_signal(signals, now_ns() + 1000000ull);
            next = now_ns();
        }
        if (sig != 0) break;
        o.scan.advance(elapsed_ns(pl, stream) / 1000000ull);
        stream.set_scan_active(o.scan.active());
        const size_t step = pl.played - pl.held;  // script frames played
        const bool holding = hold_waits(o, step, hold_frame);
        const size_t at = holding              ? SIZE_MAX
                          : script_frames == 0 ? 0
                                               : (o.loop ? step % script_frames : step);
        std::vector<DrawnFinger> fingers;
        FrameFields f = script_frame(stream, script, at, &fingers);
        const int64_t played_ms = static_cast<int64_t>(elapsed_ns(pl, stream) / 1000000ull);
        const bool asleep = fod_wake(o, pl, stream, played_ms, &f);
        if (o.normalised) normalising.apply(&f);
        std::vector<uint8_t> bytes = encode_frame(o.layout, f);
        if (o.corrupt_every > 0 && f.frame_count % static_cast<uint64_t>(o.corrupt_every) == 0)
            corrupt_checksum(o.layout, bytes);
        if (!asleep) driver.push_frame(bytes);
        outputs.frame(f.frame_count, f.time_ns, fingers);
        ++pl.played;
        if (holding) ++pl.held;
        send_due(o, pl, stream, keys, driver);
        outputs.catch_up(driver, screen);
        next += stream.period_ns();
        sig = wait_until_or_signal(signals, next);
    }
    return sig;
}

// After the last frame: gives the clients a moment to take what is still ready and sends the key
// presses and records still due; then lets them finish with the last frames, ending once no input
// event or controller command came for 150 ms (at most 2 s). Returns the signal or 0.
int finish(const Options& o, Playing& pl, const FrameStream& stream, TouchDriver& driver,
           InputDevice& screen, InputDevice& keys, Outputs& outputs, const sigset_t& signals) {
    int sig = 0;
    pl.ended_at = now_ns();
    const uint64_t linger = now_ns() + 1000000000ull;
    while (sig == 0 && o.frames >= 0 &&
           ((driver.ready_frames() > 0 && now_ns() < linger) || pending(o, pl))) {
        send_due(o, pl, stream, keys, driver);
        sig = wait_until_or_signal(signals, now_ns() + 5000000ull);
    }
    const uint64_t give_up = now_ns() + 2000000000ull;
    uint64_t quiet_since = now_ns();
    while (sig == 0 && o.frames >= 0 && now_ns() < give_up &&
           now_ns() - quiet_since < 150000000ull) {
        if (outputs.catch_up(driver, screen) > 0) quiet_since = now_ns();
        sig = wait_until_or_signal(signals, now_ns() + 10000000ull);
    }
    return sig;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse_options(argc, argv, &o, &error)) {
        if (error.empty()) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        std::fprintf(stderr, "touchsim: %s\n%s", error.c_str(), kHelp);
        return 2;
    }
    std::filesystem::create_directories(o.root);
    setenv("DEVICE_ROOT", std::filesystem::absolute(o.root).c_str(), 1);
    if (o.out.empty()) o.out = o.root + "/data/touchsim";

    HwInfo hw;
    hw.lockdown_info = o.lockdown;
    const PanelGeometry geometry{hw.rx_num, hw.tx_num, hw.x_resolution, hw.y_resolution};
    Script script;
    if (!load_script(o, geometry, &script)) return 2;

    // Signals are taken synchronously by the play loop; every thread made below inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto driver = TouchDriver::create(hw);
    driver->fail_opens(o.fail_opens);
    driver->set_ioctl_record_limit(4096);  // only the newest are of use to a long run
    driver->set_file_write_limit(kDriverFileWrites);
    auto screen = InputDevice::create(
            InputDeviceConfig::touchscreen(hw.x_resolution * hw.super_resolution_factor - 1,
                                           hw.y_resolution * hw.super_resolution_factor - 1));
    auto keys = InputDevice::create(InputDeviceConfig::volume_keys());
    Outputs outputs(o.out, o.print_events);
    o.scan.set_answer(o.scan_answer);
    NormalisingController normalising(PanelOptions{}.baseline, o.normalised_drift);
    outputs.on_command = [&](const ControllerCommand& c) {
        o.scan.on_command(c.record);
        normalising.on_command(c.record);
    };

    devseam::DeviceServer server;
    if (!serve_devices(server, *driver, screen, keys)) return 1;
    std::fprintf(stderr, "touchsim: serving under %s, %zu frames at %d Hz\n", o.root.c_str(),
                 script.frames(), o.rate);

    StreamOptions so;
    so.layout = o.layout;
    so.rate_hz = o.rate;
    FrameStream stream(so, geometry, panel_options(o, geometry));

    Playing pl;
    pl.next_key = o.keys_at_ms * 1000000ull;
    pl.sent.assign(o.records.size(), false);
    int sig = play_frames(o, pl, script, stream, *driver, *screen, *keys, outputs, normalising,
                          signals);
    if (sig == 0) sig = finish(o, pl, stream, *driver, *screen, *keys, outputs, signals);

    server.stop();
    outputs.catch_up(*driver, *screen);
    outputs.driver_files(*driver);
    std::fprintf(stderr, "touchsim: %zu frames played, %llu taken, %llu overflowed%s\n", pl.played,
                 static_cast<unsigned long long>(driver->frames_taken()),
                 static_cast<unsigned long long>(driver->overflows()),
                 sig ? ", stopped by a signal" : "");
    return 0;
}
