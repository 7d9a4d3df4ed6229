// vibrator_host: a host stand-in for the outside vibrator service. It serves a simulated vibrator
// driver at every device path, loads the haptics engine library with dlopen as the service does,
// calls zel_vibra_init and then the effect calls given on the command line, waits until the
// drivers are idle and writes the samples each driver played (raw int8, optionally WAV).
#include <cutils/properties.h>
#include <device_root.h>
#include <vibrator_sim.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
        "commands:\n"
        "  id EFFECT STRENGTH | on MS | rtp ACT_FILE | envelope 12 INTS | amplitude N | scale N\n"
        "  he HE_FILE | pattern HE_FILE INDEX TOTAL TIME_MS\n"
        "  stop | wait MS | getf0 INDEX | f0update INDEX | setf0 INDEX F0\n"
        "HE_FILE: HE event records, 55 little-endian 32-bit words each\n";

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
};

template <typename F>
bool resolve(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!fn) std::fprintf(stderr, "vibrator_host: missing symbol %s\n", name);
    return fn != nullptr;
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

bool write_raw(const std::string& path, const std::vector<int8_t>& s) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    return static_cast<bool>(f);
}

void put_le(std::string& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

bool write_wav(const std::string& path, const std::vector<int8_t>& s) {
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
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << b;
    return static_cast<bool>(f);
}

std::string numbered(const std::string& path, size_t i) {
    return i == 0 ? path : path + "." + std::to_string(i);
}

int to_int(const char* s) {
    return static_cast<int>(std::strtol(s, nullptr, 0));
}

// The words of an HE file; false when it cannot be read.
bool read_words(const char* path, std::vector<int>& words) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    words.assign(bytes.size() / 4, 0);
    for (size_t i = 0; i < words.size(); ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b)
            w |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + static_cast<size_t>(b)]))
                 << (8 * b);
        words[i] = static_cast<int>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lib_path = platform::device_path("/vendor/lib64/libquavrel.so");
    std::string devices, out, wav;
    vibratorsim::Pace pace = vibratorsim::Pace::fast;
    int settle_ms = 300;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char* v = argv[++i];
        if (opt == "--lib")
            lib_path = v;
        else if (opt == "--devices")
            devices = v;
        else if (opt == "--out")
            out = v;
        else if (opt == "--wav")
            wav = v;
        else if (opt == "--settle")
            settle_ms = to_int(v);
        else if (opt == "--pace") {
            const std::string p = v;
            pace = p == "realtime" ? vibratorsim::Pace::realtime
                   : p == "stall"  ? vibratorsim::Pace::stall
                                   : vibratorsim::Pace::fast;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (devices.empty()) {
        char value[PROPERTY_VALUE_MAX];
        property_get("vendor.zel_sonvex.device.path", value, "");
        devices = value;
        if (devices.empty() && std::getenv("SONVEX_DEVICE_PATH"))
            devices = std::getenv("SONVEX_DEVICE_PATH");
    }
    std::vector<std::shared_ptr<vibratorsim::VibratorSimulator>> sims;
    for (const std::string& d : split(devices))
        sims.push_back(vibratorsim::VibratorSimulator::install(d, pace));
    if (sims.empty()) {
        std::fprintf(stderr, "vibrator_host: no device path to simulate\n");
        return 2;
    }

    // The simulators are registered first: the engine reaches them through the same seam.
    void* lib = dlopen(lib_path.c_str(), RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "vibrator_host: %s\n", dlerror());
        return 1;
    }
    Engine e{};
    if (!resolve(lib, "zel_vibra_init", e.init) || !resolve(lib, "zel_vibra_on", e.on) ||
        !resolve(lib, "zel_vibra_stop", e.stop) ||
        !resolve(lib, "zel_vibra_setAmplitude", e.set_amplitude) ||
        !resolve(lib, "zel_vibra_dynamic_scale", e.dynamic_scale) ||
        !resolve(lib, "zel_vibra_perform_id", e.perform_id) ||
        !resolve(lib, "zel_vibra_performEnvelope", e.perform_envelope) ||
        !resolve(lib, "zel_vibra_performRtp", e.perform_rtp) ||
        !resolve(lib, "zel_vibra_performHe_with_len", e.perform_he) ||
        !resolve(lib, "zel_vibra_append_pattern_list", e.append_pattern) ||
        !resolve(lib, "zel_vibra_getF0", e.get_f0) ||
        !resolve(lib, "zel_vibra_getF0_update", e.get_f0_update) ||
        !resolve(lib, "zel_vibra_setting_f0", e.setting_f0)) {
        return 1;
    }

    int type = 0;
    const int init = e.init(&type);
    std::printf("zel_vibra_init: %d type %d\n", init, type);
    if (init != 0) return 1;

    int status = 0;
    for (; i < argc; ++i) {
        const std::string cmd = argv[i];
        auto need = [&](int n) {
            if (i + n < argc) return true;
            std::fprintf(stderr, "vibrator_host: %s needs %d argument(s)\n", cmd.c_str(), n);
            status = 2;
            return false;
        };
        if (cmd == "id" && need(2)) {
            std::printf("perform_id: %d\n", e.perform_id(to_int(argv[i + 1]), to_int(argv[i + 2])));
            i += 2;
        } else if (cmd == "on" && need(1)) {
            std::printf("on: %d\n", e.on(to_int(argv[++i])));
        } else if (cmd == "rtp" && need(1)) {
            int fd = ::open(argv[++i], O_RDONLY | O_CLOEXEC);
            int duration = 0;
            if (fd < 0) {
                std::fprintf(stderr, "vibrator_host: cannot open %s\n", argv[i]);
                status = 1;
                continue;
            }
            const int r = e.perform_rtp(fd, &duration);
            std::printf("performRtp: %d duration %d\n", r, duration);
        } else if (cmd == "envelope" && need(12)) {
            int env[12];
            for (int k = 0; k < 12; ++k) env[k] = to_int(argv[i + 1 + k]);
            i += 12;
            std::printf("performEnvelope: %d\n", e.perform_envelope(env, false));
        } else if ((cmd == "he" && need(1)) || (cmd == "pattern" && need(4))) {
            std::vector<int> words;
            if (!read_words(argv[i + 1], words)) {
                std::fprintf(stderr, "vibrator_host: cannot read %s\n", argv[i + 1]);
                status = 1;
                break;
            }
            const int bytes = static_cast<int>(words.size() * 4);
            if (cmd == "he") {
                std::printf("performHe: %d\n", e.perform_he(words.data(), bytes));
                i += 1;
            } else {
                std::printf("append_pattern_list: %d\n",
                            e.append_pattern(words.data(), bytes, to_int(argv[i + 2]),
                                             to_int(argv[i + 3]), to_int(argv[i + 4])));
                i += 4;
            }
        } else if (cmd == "amplitude" && need(1)) {
            e.set_amplitude(to_int(argv[++i]));
        } else if (cmd == "scale" && need(1)) {
            e.dynamic_scale(to_int(argv[++i]));
        } else if (cmd == "stop") {
            int value = 0;
            const int r = e.stop(&value);
            std::printf("stop: %d value %d\n", r, value);
        } else if (cmd == "wait" && need(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(to_int(argv[++i])));
        } else if (cmd == "getf0" && need(1)) {
            e.get_f0(to_int(argv[++i]));
        } else if (cmd == "f0update" && need(1)) {
            std::printf("getF0_update: %u\n", e.get_f0_update(to_int(argv[++i])));
        } else if (cmd == "setf0" && need(2)) {
            std::printf("setting_f0: %d\n", e.setting_f0(to_int(argv[i + 1]), to_int(argv[i + 2])));
            i += 2;
        } else if (status == 0) {
            std::fprintf(stderr, "vibrator_host: unknown command %s\n%s", cmd.c_str(), kUsage);
            status = 2;
        }
        if (status) break;
    }

    // Idle: every driver without a running stream and nothing new for the settle time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool quiet = true;
        for (auto& s : sims) {
            quiet = quiet && s->wait_idle(0) &&
                    vibratorsim::monotonic_us() - s->last_activity_us() >= settle_ms * 1000LL;
        }
        if (quiet || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    for (size_t k = 0; k < sims.size(); ++k) {
        const std::vector<int8_t> samples = sims[k]->played_samples();
        std::printf("actuator %zu: ram effects %zu, streams %d ended %d, samples %zu\n", k,
                    sims[k]->ram_plays().size(), sims[k]->streams_started(),
                    sims[k]->streams_ended(), samples.size());
        if (!out.empty() && !write_raw(numbered(out, k), samples)) status = 1;
        if (!wav.empty() && !write_wav(numbered(wav, k), samples)) status = 1;
    }
    std::fflush(stdout);
    // The engine's performers live until the process ends; leave without tearing them down
    // under running render threads.
    _exit(status);
}
