// vibrator_host: a host stand-in for the outside vibrator service. It serves a simulated vibrator
// driver at every device path, loads the haptics engine library with dlopen as the service does,
// calls zel_vibra_init and then the effect calls given on the command line, waits until the
// drivers are idle and writes the samples each driver played (raw int8, optionally WAV).
#include <OVMDevice.h>
#include <cutils/properties.h>
#include <device_root.h>
#include <utils/parse_number.h>
#include <utils/unique_fd.h>
#include <vibrator_sim.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kUsage =
        "usage: vibrator_host [options] command...\n"
        "options:\n"
        "  --lib PATH        engine library (default: /vendor/lib64/libquavrel.so under the device "
        "root)\n"
        "  --devices LIST    ';'-separated device nodes to simulate (default: the\n"
        "                    vendor.zel_sonvex.device.path property, else SONVEX_DEVICE_PATH)\n"
        "  --pace MODE       realtime | fast | stall (default fast)\n"
        "  --out FILE        raw int8 samples of actuator 0 (FILE.N for actuator N)\n"
        "  --wav FILE        the same as 16-bit WAV at 24 kHz\n"
        "  --settle MS       quiet time that counts as idle (default 300)\n"
        "  --pcm             also play actuator 0's samples through the PCM device library\n"
        "  --pcm-lib PATH    PCM device library (default: /vendor/lib64/libnorvox.so under the\n"
        "                    device root)\n"
        "commands:\n"
        "  id EFFECT STRENGTH | on MS | rtp ACT_FILE | envelope 12 INTS | amplitude N | scale N\n"
        "  he HE_FILE | pattern HE_FILE INDEX TOTAL TIME_MS\n"
        "  stop | wait MS | getf0 INDEX | f0update INDEX | setf0 INDEX F0\n"
        "  wait-ahead MS     wait (up to 10 s) until every driver's stream holds samples for\n"
        "                    at least MS ms more\n"
        "  wait-streams N    wait (up to 10 s) until every driver has started N streams\n"
        "  looper-start | looper-post POST_FILE INTERVAL_MS LOOPS AMPLITUDE | looper-on MS\n"
        "  looper-id EFFECT STRENGTH | looper-envelope 12 INTS | looper-rtp ACT_FILE\n"
        "  looper-param INTERVAL_MS AMPLITUDE VALUE | looper-stop\n"
        "HE_FILE: HE event records, 55 little-endian 32-bit words each\n"
        "Exit status: 0 when every call succeeded; 1 when init or a call failed (a result that\n"
        "is not the call's success: rtp -22, stop -1, setf0 -1, looper-rtp 0, a negative\n"
        "looper result, any other non-zero result) or a file could not be read or written, and\n"
        "then the commands after it are not run; 2 for a bad command line.\n";

struct Engine {
    int (*init)(int*);
    int (*on)(int);
    int (*stop)(int*);
    int (*set_amplitude)(int);
    int (*dynamic_scale)(int);
    int (*perform_id)(int, int);
    int (*perform_envelope)(const int*, bool);
    int (*perform_rtp)(int, int*);
    int (*perform_he)(const int*, int);
    int (*append_pattern)(const int*, int, int, int, int);
    void (*get_f0)(int);
    uint32_t (*get_f0_update)(int);
    int (*setting_f0)(int, int);
    // The looper's functions carry their parameter types in their symbols.
    int (*looper_start)();
    int (*looper_post)(const int*, int, int, int, int, int);
    int (*looper_param)(int, int, int);
    int (*looper_stop)();
    int (*looper_on)(unsigned);
    int (*looper_id)(unsigned, int);
    int (*looper_envelope)(const int*, unsigned, bool);
    int (*looper_rtp)(int);
};

template <typename F>
bool resolve(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!fn) std::fprintf(stderr, "vibrator_host: missing symbol %s\n", name);
    return fn != nullptr;
}

bool load_engine(const std::string& path, Engine& e) {
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "vibrator_host: %s\n", dlerror());
        return false;
    }
    return resolve(lib, "zel_vibra_init", e.init) && resolve(lib, "zel_vibra_on", e.on) &&
           resolve(lib, "zel_vibra_stop", e.stop) &&
           resolve(lib, "zel_vibra_setAmplitude", e.set_amplitude) &&
           resolve(lib, "zel_vibra_dynamic_scale", e.dynamic_scale) &&
           resolve(lib, "zel_vibra_perform_id", e.perform_id) &&
           resolve(lib, "zel_vibra_performEnvelope", e.perform_envelope) &&
           resolve(lib, "zel_vibra_performRtp", e.perform_rtp) &&
           resolve(lib, "zel_vibra_performHe_with_len", e.perform_he) &&
           resolve(lib, "zel_vibra_append_pattern_list", e.append_pattern) &&
           resolve(lib, "zel_vibra_getF0", e.get_f0) &&
           resolve(lib, "zel_vibra_getF0_update", e.get_f0_update) &&
           resolve(lib, "zel_vibra_setting_f0", e.setting_f0) &&
           resolve(lib, "_Z22zel_vibra_looper_startv", e.looper_start) &&
           resolve(lib, "_Z21zel_vibra_looper_postPKiiiiii", e.looper_post) &&
           resolve(lib, "_Z29zel_vibra_looper_performParamiii", e.looper_param) &&
           resolve(lib, "_Z30zel_vibra_looper_stopPerformHev", e.looper_stop) &&
           resolve(lib, "_Z19zel_vibra_looper_onj", e.looper_on) &&
           resolve(lib, "_Z32zel_vibra_looper_prebaked_effectji", e.looper_id) &&
           resolve(lib, "_Z25zel_vibra_looper_envelopePKijb", e.looper_envelope) &&
           resolve(lib, "_Z20zel_vibra_looper_rtpi", e.looper_rtp);
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A whole number in [lo, hi], decimal or 0x hex (effect ids are written in hex); false for anything
// else.
bool parse_number(const char* text, long lo, long hi, long& out) {
    return text != nullptr &&
           platform::parse_number(text, lo, hi, &out, platform::NumberForm::decimal_or_hex);
}

int usage_error(const char* what, const char* value, long lo, long hi) {
    std::fprintf(stderr, "vibrator_host: %s: '%s' is not a whole number in %ld..%ld\n", what, value,
                 lo, hi);
    return 2;
}

// The whole file, or false with errno set.
bool read_file(const std::string& path, std::string& bytes) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        fd.reset();
        errno = err;
        return false;
    }
    bytes.clear();
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            fd.reset();
            errno = err;
            return false;
        }
        if (n == 0) break;
        bytes.append(piece, static_cast<size_t>(n));
    }
    return true;
}

// The little-endian 32-bit words of an HE file.
std::vector<int> to_words(const std::string& bytes) {
    std::vector<int> words(bytes.size() / 4, 0);
    for (size_t i = 0; i < words.size(); ++i) {
        uint32_t w = 0;
        for (size_t b = 0; b < 4; ++b)
            w |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + b])) << (8 * b);
        words[i] = static_cast<int>(w);
    }
    return words;
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok)
        std::fprintf(stderr, "vibrator_host: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
    return ok;
}

void put_le(std::string& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

std::string wav_bytes(const std::vector<int8_t>& s) {
    const uint32_t data = static_cast<uint32_t>(s.size() * 2);
    std::string b = "RIFF";
    put_le(b, 36 + data, 4);
    b += "WAVEfmt ";
    put_le(b, 16, 4);
    put_le(b, 1, 2);      // PCM
    put_le(b, 1, 2);      // mono
    put_le(b, 24000, 4);  // rate
    put_le(b, 48000, 4);  // bytes per second
    put_le(b, 2, 2);      // block align
    put_le(b, 16, 2);     // bits
    b += "data";
    put_le(b, data, 4);
    for (int8_t v : s) put_le(b, static_cast<uint32_t>(static_cast<int16_t>(v * 256)), 2);
    return b;
}

std::string numbered(const std::string& path, size_t i) {
    return i == 0 ? path : path + "." + std::to_string(i);
}

struct Options {
    std::string lib_path = platform::device_path("/vendor/lib64/libquavrel.so");
    std::string devices, out, wav;
    vibratorsim::Pace pace = vibratorsim::Pace::fast;
    long settle_ms = 300;
    bool pcm = false;
    std::string pcm_lib = platform::device_path("/vendor/lib64/libnorvox.so");
};

// Options; returns -1 to go on (first command at optind), else the exit status.
int parse_options(int argc, char** argv, Options& o) {
    static const option kOptions[] = {
            {"lib", required_argument, nullptr, 'l'},  {"devices", required_argument, nullptr, 'd'},
            {"pace", required_argument, nullptr, 'p'}, {"out", required_argument, nullptr, 'o'},
            {"wav", required_argument, nullptr, 'w'},  {"settle", required_argument, nullptr, 's'},
            {"pcm", no_argument, nullptr, 'P'},        {"pcm-lib", required_argument, nullptr, 'L'},
            {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "+", kOptions, nullptr);
        if (c == -1) return -1;
        const std::string v = optarg ? optarg : "";
        switch (c) {
            case 'P':
                o.pcm = true;
                break;
            case 'L':
                o.pcm_lib = v;
                break;
            case 'l':
                o.lib_path = v;
                break;
            case 'd':
                o.devices = v;
                break;
            case 'o':
                o.out = v;
                break;
            case 'w':
                o.wav = v;
                break;
            case 's':
                if (!parse_number(optarg, 0, 600000, o.settle_ms))
                    return usage_error("--settle", optarg, 0, 600000);
                break;
            case 'p':
                if (v == "realtime") {
                    o.pace = vibratorsim::Pace::realtime;
                } else if (v == "fast") {
                    o.pace = vibratorsim::Pace::fast;
                } else if (v == "stall") {
                    o.pace = vibratorsim::Pace::stall;
                } else {
                    std::fprintf(stderr,
                                 "vibrator_host: --pace: '%s' is not realtime, fast or stall\n",
                                 v.c_str());
                    return 2;
                }
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            default:
                std::fprintf(stderr, "vibrator_host: bad option %s\n%s", argv[optind - 1], kUsage);
                return 2;
        }
    }
}

// One command of the command line, its numbers checked and its HE file read.
struct Command {
    std::string name;
    std::vector<int> numbers;
    std::string path;        // rtp
    std::vector<int> words;  // he, pattern
};

struct CommandRow {
    const char* name;
    bool takes_file;  // the first argument is a file
    int numbers;      // number arguments after it
    long lo, hi;      // their range
};

constexpr CommandRow kCommands[] = {
        {"id", false, 2, INT_MIN, INT_MAX},
        {"on", false, 1, 0, INT_MAX},
        {"rtp", true, 0, 0, 0},
        {"envelope", false, 12, INT_MIN, INT_MAX},
        {"amplitude", false, 1, 0, 255},
        {"scale", false, 1, 0, 255},
        {"he", true, 0, 0, 0},
        {"pattern", true, 3, 0, INT_MAX},
        {"stop", false, 0, 0, 0},
        {"wait", false, 1, 0, 600000},
        {"wait-ahead", false, 1, 1, 600000},
        {"wait-streams", false, 1, 1, INT_MAX},
        {"getf0", false, 1, 0, 3},
        {"f0update", false, 1, 0, 3},
        {"setf0", false, 2, 0, INT_MAX},
        {"looper-start", false, 0, 0, 0},
        {"looper-post", true, 3, 0, INT_MAX},
        {"looper-on", false, 1, 0, INT_MAX},
        {"looper-id", false, 2, 0, INT_MAX},
        {"looper-envelope", false, 12, INT_MIN, INT_MAX},
        {"looper-rtp", true, 0, 0, 0},
        {"looper-param", false, 3, -1, INT_MAX},
        {"looper-stop", false, 0, 0, 0},
};

// Every command, checked before anything plays; returns -1 to go on, else the exit status.
int parse_commands(int first, int argc, char** argv, std::vector<Command>& out) {
    for (int i = first; i < argc;) {
        const CommandRow* row = nullptr;
        for (const CommandRow& c : kCommands)
            if (std::strcmp(argv[i], c.name) == 0) row = &c;
        if (!row) {
            std::fprintf(stderr, "vibrator_host: unknown command %s\n%s", argv[i], kUsage);
            return 2;
        }
        const int args = (row->takes_file ? 1 : 0) + row->numbers;
        if (i + args >= argc) {
            std::fprintf(stderr, "vibrator_host: %s needs %d argument(s)\n", row->name, args);
            return 2;
        }
        Command cmd;
        cmd.name = row->name;
        int a = i + 1;
        if (row->takes_file) {
            cmd.path = argv[a++];
            if (cmd.name != "rtp" && cmd.name != "looper-rtp") {
                std::string bytes;
                if (!read_file(cmd.path, bytes)) {
                    std::fprintf(stderr, "vibrator_host: cannot read %s: %s\n", cmd.path.c_str(),
                                 std::strerror(errno));
                    return 1;
                }
                cmd.words = to_words(bytes);
            }
        }
        for (; a <= i + args; ++a) {
            long v = 0;
            if (!parse_number(argv[a], row->lo, row->hi, v)) {
                const std::string what =
                        std::string(row->name) + " argument " + std::to_string(a - i);
                return usage_error(what.c_str(), argv[a], row->lo, row->hi);
            }
            cmd.numbers.push_back(static_cast<int>(v));
        }
        out.push_back(std::move(cmd));
        i += 1 + args;
    }
    return -1;
}

using Simulators = std::vector<std::shared_ptr<vibratorsim::VibratorSimulator>>;

// True once ready(driver) holds for every driver (polled every millisecond, up to 10 s).
template <typename Ready>
bool wait_every_driver(const Simulators& sims, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (std::all_of(sims.begin(), sims.end(), [&](const auto& s) { return ready(*s); }))
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// True once every driver runs a stream whose samples reach at least ms past now.
bool wait_ahead(const Simulators& sims, int ms) {
    return wait_every_driver(sims, [&](const vibratorsim::VibratorSimulator& s) {
        return s.ahead_us() >= ms * 1000LL;
    });
}

// True once every driver has started at least n streams; the idle wait at the end then lets
// the last of them play out.
bool wait_streams(const Simulators& sims, int n) {
    return wait_every_driver(sims, [&](const vibratorsim::VibratorSimulator& s) {
        return s.streams_started() >= n;
    });
}

// Whether a call's result is its success; a message when it is not.
bool succeeded(const Command& c, int result, bool ok) {
    if (!ok) std::fprintf(stderr, "vibrator_host: %s failed: %d\n", c.name.c_str(), result);
    return ok;
}

// Prints a call's result as "label: result" and checks it against the call's success.
bool printed(const Command& c, const char* label, int result, bool ok) {
    std::printf("%s: %d\n", label, result);
    return succeeded(c, result, ok);
}

// Runs one command; false with a message when it could not be carried out or the engine reported
// a failure.
bool run(const Engine& e, const Simulators& sims, const Command& c) {
    const std::vector<int>& n = c.numbers;
    if (c.name == "id") {
        const int r = e.perform_id(n[0], n[1]);
        return printed(c, "perform_id", r, r == 0);
    } else if (c.name == "on") {
        const int r = e.on(n[0]);
        return printed(c, "on", r, r == 0);
    } else if (c.name == "rtp" || c.name == "looper-rtp") {
        const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "vibrator_host: cannot open %s: %s\n", c.path.c_str(),
                         std::strerror(errno));
            return false;
        }
        if (c.name == "looper-rtp") {
            const int r = e.looper_rtp(fd);  // scheduled: the engine owns fd from here
            std::printf("looper_rtp: %d\n", r);
            // 0 (a bad act header) or -1 (not initialised): nothing was scheduled, closed here.
            if (r <= 0) platform::UniqueFd unscheduled(fd);
            return succeeded(c, r, r > 0);
        }
        int duration = 0;
        const int r = e.perform_rtp(fd, &duration);  // the engine owns fd from here
        std::printf("performRtp: %d duration %d\n", r, duration);
        return succeeded(c, r, r == 0);  // -22: a bad act header
    } else if (c.name == "envelope") {
        const int r = e.perform_envelope(n.data(), false);
        return printed(c, "performEnvelope", r, r == 0);
    } else if (c.name == "he") {
        const int r = e.perform_he(c.words.data(), static_cast<int>(c.words.size() * 4));
        return printed(c, "performHe", r, r == 0);
    } else if (c.name == "pattern") {
        const int r = e.append_pattern(c.words.data(), static_cast<int>(c.words.size() * 4), n[0],
                                       n[1], n[2]);
        return printed(c, "append_pattern_list", r, r == 0);
    } else if (c.name == "amplitude") {
        const int r = e.set_amplitude(n[0]);
        return succeeded(c, r, r == 0);
    } else if (c.name == "scale") {
        const int r = e.dynamic_scale(n[0]);
        return succeeded(c, r, r == 0);
    } else if (c.name == "stop") {
        int value = 0;
        const int r = e.stop(&value);
        std::printf("stop: %d value %d\n", r, value);
        return succeeded(c, r, r >= 0);  // -1: the last actuator has no performer
    } else if (c.name == "wait") {
        std::this_thread::sleep_for(std::chrono::milliseconds(n[0]));
    } else if (c.name == "wait-ahead") {
        if (!wait_ahead(sims, n[0])) {
            std::fprintf(stderr, "vibrator_host: wait-ahead: no stream held %d ms of samples\n",
                         n[0]);
            return false;
        }
    } else if (c.name == "wait-streams") {
        if (!wait_streams(sims, n[0])) {
            std::fprintf(stderr, "vibrator_host: wait-streams: fewer than %d streams started\n",
                         n[0]);
            return false;
        }
    } else if (c.name == "getf0") {
        e.get_f0(n[0]);
    } else if (c.name == "f0update") {
        std::printf("getF0_update: %u\n", e.get_f0_update(n[0]));
    } else if (c.name == "setf0") {
        const int r = e.setting_f0(n[0], n[1]);
        return printed(c, "setting_f0", r, r == 0);  // -1: the actuator has no tuning
    } else if (c.name == "looper-start") {
        const int r = e.looper_start();
        return printed(c, "looper_start", r, r == 0);
    } else if (c.name == "looper-post") {
        // The looper's posts give their duration, 0 when discarded (a scheduling outcome, not a
        // failure), -1 when the engine is not initialised.
        const int r = e.looper_post(c.words.data(), static_cast<int>(c.words.size()), n[0], n[1],
                                    n[2], 0);
        return printed(c, "looper_post", r, r >= 0);
    } else if (c.name == "looper-on") {
        const int r = e.looper_on(static_cast<unsigned>(n[0]));
        return printed(c, "looper_on", r, r >= 0);
    } else if (c.name == "looper-id") {
        const int r = e.looper_id(static_cast<unsigned>(n[0]), n[1]);
        return printed(c, "looper_prebaked_effect", r, r >= 0);
    } else if (c.name == "looper-envelope") {
        const int r = e.looper_envelope(n.data(), 12, false);
        return printed(c, "looper_envelope", r, r >= 0);
    } else if (c.name == "looper-param") {
        const int r = e.looper_param(n[0], n[1], n[2]);
        return printed(c, "looper_performParam", r, r == 1);
    } else if (c.name == "looper-stop") {
        const int r = e.looper_stop();
        return printed(c, "looper_stopPerformHe", r, r == 1);
    }
    return true;
}

// Plays samples through the PCM device library as the vibrator service does: open, writes of
// one period (512 samples) each, end of stream, close.
bool play_pcm(const std::string& path, const std::vector<int8_t>& samples) {
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "vibrator_host: %s\n", dlerror());
        return false;
    }
    OVMDevice* (*create)() = nullptr;
    if (!resolve(lib, "createOVMDevice", create)) return false;
    OVMDevice* device = create();
    if (!device || device->open() != 0) {
        std::fprintf(stderr, "vibrator_host: the PCM device did not open\n");
        return false;
    }
    std::vector<signed char> data(samples.begin(), samples.end());
    size_t sent = 0;
    while (sent < data.size()) {
        const int n = static_cast<int>(std::min<size_t>(512, data.size() - sent));
        if (device->write(data.data() + sent, n) != n) {
            std::fprintf(stderr, "vibrator_host: PCM write failed after %zu samples\n", sent);
            device->close();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    device->eos();
    device->close();
    std::printf("pcm: %zu samples written\n", sent);
    return true;
}

// Idle: every driver without a running stream and nothing new for the settle time (at most a
// minute). The settle time counts from the last driver activity, and not from before
// commands_done_us: a command's stream may reach the driver only a while after the command
// returned, when the engine's performer thread runs late.
void wait_idle(const Simulators& sims, long settle_ms, int64_t commands_done_us) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool quiet = true;
        for (auto& s : sims) {
            quiet = quiet && s->wait_idle(0) &&
                    vibratorsim::monotonic_us() -
                                    std::max(s->last_activity_us(), commands_done_us) >=
                            settle_ms * 1000LL;
        }
        if (quiet || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The summary line and the output files of every actuator; false when a file failed.
bool report(const Simulators& sims, const Options& o) {
    bool ok = true;
    for (size_t k = 0; k < sims.size(); ++k) {
        const std::vector<int8_t> samples = sims[k]->played_samples();
        std::printf("actuator %zu: ram effects %d, streams %d ended %d, samples %zu\n", k,
                    sims[k]->ram_play_count(), sims[k]->streams_started(),
                    sims[k]->streams_ended(), sims[k]->played_sample_count());
        if (!o.out.empty())
            ok = write_file(numbered(o.out, k), std::string(samples.begin(), samples.end())) && ok;
        if (!o.wav.empty()) ok = write_file(numbered(o.wav, k), wav_bytes(samples)) && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int status = parse_options(argc, argv, o); status >= 0) return status;
    if (optind >= argc) {
        std::fprintf(stderr, "vibrator_host: no command\n%s", kUsage);
        return 2;
    }
    std::vector<Command> commands;
    if (int status = parse_commands(optind, argc, argv, commands); status >= 0) return status;
    if (o.devices.empty()) {
        char value[PROPERTY_VALUE_MAX];
        property_get("vendor.zel_sonvex.device.path", value, "");
        o.devices = value;
        if (o.devices.empty() && std::getenv("SONVEX_DEVICE_PATH"))
            o.devices = std::getenv("SONVEX_DEVICE_PATH");
    }
    Simulators sims;
    for (const std::string& d : split(o.devices)) {
        sims.push_back(vibratorsim::VibratorSimulator::install(d, o.pace));
        // The samples are kept only for the output files and the PCM device.
        sims.back()->record_samples(!o.out.empty() || !o.wav.empty() || o.pcm);
    }
    if (sims.empty()) {
        std::fprintf(stderr, "vibrator_host: no device path to simulate\n");
        return 2;
    }

    // The simulators are registered first: the engine reaches them through the same seam.
    Engine e{};
    if (!load_engine(o.lib_path, e)) return 1;
    int type = 0;
    const int init = e.init(&type);
    std::printf("zel_vibra_init: %d type %d\n", init, type);
    if (init != 0) return 1;

    int status = 0;
    for (const Command& c : commands) {
        if (!run(e, sims, c)) {
            status = 1;
            break;
        }
    }
    wait_idle(sims, o.settle_ms, vibratorsim::monotonic_us());
    if (!report(sims, o)) status = 1;
    if (o.pcm && !play_pcm(o.pcm_lib, sims[0]->played_samples())) status = 1;
    std::fflush(stdout);
    // The engine's performers live until the process ends; leave without tearing them down
    // under running render threads.
    _exit(status);
}
