// ese_driver_sim: serves the eSE power driver node of one vendor under a device root, for the
// power manager running as its own process. Every power request is written as one line
// "ioctl 0x%08lX %lu -> %d" to ROOT/data/ese_sim/ioctls.txt. Ends on SIGINT or SIGTERM.
#include <device_server.h>
#include <ese_power_node.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char kUsage[] =
        "usage: ese_driver_sim --root DIR --node arv|omb [--fail-power-on N]\n"
        "Serves /dev/arv-nci (arv) or /dev/omb_spi_gpio (omb) under DIR until SIGINT or SIGTERM;\n"
        "the first N power-on requests fail with EIO (N 0 to 1000).\n";

constexpr int kExitUsage = 2;
// Also keeps the count well within int, to which main casts it.
constexpr long kMaxFailures = 1000;

// Accepts a whole decimal number from 0 to kMaxFailures and leaves *out untouched otherwise.
// strtol reports overflow only through errno and never clears it, hence the reset first. `end ==
// text` catches text without digits, and `*end` catches a tail: "12x" stops at the x and is
// refused.
bool parse_count(const char* text, long* out) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > kMaxFailures) return false;
    *out = v;
    return true;
}

}  // namespace

// Exits with 0 after a signal or --help, 1 when the record or the node cannot be set up, and 2 for
// bad arguments.
int main(int argc, char** argv) {
    std::string root;
    const se_sim::EsePowerDriver* driver = nullptr;
    long failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that comes last without its value matches none of the branches that need one
        // and ends in the usage message.
        bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--root" && has_value) {
            root = argv[++i];
        } else if (a == "--node" && has_value) {
            driver = se_sim::ese_power_driver(argv[++i]);
            if (driver == nullptr) {
                std::fprintf(stderr, "ese_driver_sim: bad node %s\n", argv[i]);
                return kExitUsage;
            }
        } else if (a == "--fail-power-on" && has_value) {
            if (!parse_count(argv[++i], &failures)) {
                std::fprintf(stderr, "ese_driver_sim: bad count %s\n", argv[i]);
                return kExitUsage;
            }
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    if (root.empty() || driver == nullptr) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Replaces any inherited value, and is set before the device server is created so that the
    // server sees this root.
    setenv("DEVICE_ROOT", root.c_str(), 1);

    std::error_code ec;
    // The error code is not checked here: if the directory is missing, the fopen below fails and
    // reports it.
    std::filesystem::create_directories(root + "/data/ese_sim", ec);
    std::string record_path = root + "/data/ese_sim/ioctls.txt";
    // Append mode keeps the lines of an earlier run under the same root.
    FILE* record = std::fopen(record_path.c_str(), "a");
    if (record == nullptr) {
        std::fprintf(stderr, "ese_driver_sim: cannot write %s: %s\n", record_path.c_str(),
                     std::strerror(errno));
        return 1;
    }

    // Blocked before the server starts, because new threads inherit the signal mask. Otherwise a
    // signal could end the process by its default action instead of reaching sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto node = std::make_shared<se_sim::EsePowerNode>(*driver);
    node->fail_power_on(static_cast<int>(failures));
    // Flushed per line so that a test in another process sees each request at once. Switching the
    // arv node on, for example, gives "ioctl 0x4004E902 0 -> 0".
    node->set_observer([record](const se_sim::PowerIoctl& r) {
        std::fprintf(record, "ioctl 0x%08lX %lu -> %d\n", r.request, r.value, r.result);
        std::fflush(record);
    });
    devseam::DeviceServer server;
    if (!server.serve(driver->node, node)) {
        std::fprintf(stderr, "ese_driver_sim: cannot serve %s: %s\n", driver->node,
                     std::strerror(errno));
        return 1;
    }
    int sig = 0;
    sigwait(&signals, &sig);
    // The server stops before the record is closed, since the observer writes to that stream while
    // requests are being served.
    server.stop();
    std::fclose(record);
    return 0;
}
