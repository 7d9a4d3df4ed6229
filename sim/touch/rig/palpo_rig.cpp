/*
 * Runs touchsim and palpo as a pair of child processes and reports failures as text, an empty
 * string meaning success. start brings up touchsim, then palpo, and releases the held scene last;
 * finish waits for touchsim to end by itself and then interrupts palpo. Progress is read from the
 * programs' stderr, so the waits depend on the exact wording of their log lines. every_frame_taken
 * parses touchsim's closing counts, so it belongs after finish.
 */
#include "palpo_rig.h"

#include <signal.h>

#include <cstdio>

namespace touchrig {

namespace {

// The algorithm's line for the first frame its loop works through.
constexpr const char* kFirstFrameLine = "get_base_delta:get base ready";
constexpr int kStartLimitMs = 60000;
// The file touchsim's hold waits for.
constexpr const char* kGoFile = "/data/touchrig-go";

}  // namespace

bool wait_serving(const testsupport::ChildProcess& sim, int timeout_ms) {
    return testsupport::wait_until(
            [&] { return sim.stderr_text().find("touchsim: serving under ") != std::string::npos; },
            timeout_ms);
}

std::string PalpoOnTouchsim::start(const std::vector<std::string>& sim_args,
                                   const std::vector<std::string>& palpo_env) {
    const std::string go = root_.host(kGoFile);
    std::vector<std::string> argv = {testsupport::build_path("sim/touch/touchsim"),
                                     "--root",
                                     root_.path(),
                                     "--wait-bind",
                                     "--lockstep",
                                     "--hold",
                                     go + "@0"};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    if (!sim_.start(argv)) return "touchsim did not start";
    if (!wait_serving(sim_, 10000)) return "touchsim does not serve: " + sim_.stderr_text();
    std::vector<std::string> env = {"DEVICE_ROOT=" + root_.path(), "KV_NO_SCHED_FIFO=1",
                                    "KV_LOG_QUIET=0"};
    env.insert(env.end(), palpo_env.begin(), palpo_env.end());
    if (!palpo_.start({testsupport::build_path("touch/daemon/tools/palpo")}, env))
        return "palpo did not start";
    // The wait also ends when either program exits, so a crash is reported at once and not after
    // the full limit. A true result can therefore mean an early exit, which is why both programs
    // are checked again below.
    const bool running = testsupport::wait_until(
            [&] {
                return palpo_.stderr_text().find(kFirstFrameLine) != std::string::npos ||
                       !palpo_.running() || !sim_.running();
            },
            kStartLimitMs);
    if (!running || !palpo_.running() || !sim_.running())
        return "palpo's frame loop did not start: " + logs();
    root_.write_file(kGoFile, "");
    return "";
}

std::string PalpoOnTouchsim::finish(int limit_ms) {
    const int status = sim_.wait(limit_ms);
    if (status != 0) return "touchsim ended with " + std::to_string(status) + ": " + logs();
    // Checked before the signal, so that a palpo that exited early with status 0 does not pass for
    // one stopped by SIGINT.
    if (!palpo_.running()) return "palpo ended before touchsim: " + logs();
    palpo_.signal(SIGINT);
    if (palpo_.wait(5000) != 0) return "palpo did not stop: " + logs();
    return "";
}

bool PalpoOnTouchsim::every_frame_taken() const {
    const std::string log = sim_.stderr_text();
    // Searched from the end because earlier lines share this prefix. The serving line, for one,
    // does not match the pattern and gives false. With 120 played, 120 taken and 0 overflowed the
    // result is true; with 119 taken it is false.
    const size_t at = log.rfind("touchsim: ");
    unsigned long long played = 0, taken = 0, overflowed = 0;
    return at != std::string::npos &&
           std::sscanf(log.c_str() + at,
                       "touchsim: %llu frames played, %llu taken, %llu overflowed", &played, &taken,
                       &overflowed) == 3 &&
           played > 0 && taken == played && overflowed == 0;
}

}  // namespace touchrig
