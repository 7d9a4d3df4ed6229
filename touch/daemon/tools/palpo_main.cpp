// Multi-call entry of palpo: with no command word (or "palpo") it runs the touch daemon; the
// command words select the diagnostic tools.
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_tools.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// An interrupt ends the daemon with status 0. The signal is blocked in every thread and taken
// here, so nothing runs in signal context.
void* interrupt_thread(void* arg) {
    auto* set = static_cast<sigset_t*>(arg);
    int sig = 0;
    while (sigwait(set, &sig) != 0 || sig != SIGINT) {
    }
    thp_dae_log(THP_LOG_STATE, "%s:thp daemon cmd thread exit", "thp_daemon_cmd_exit_handler");
    _exit(0);
    return nullptr;
}

int run_daemon() {
    static sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, interrupt_thread, &set) == 0) pthread_detach(thread);
    thp_dae_log(THP_LOG_ALWAYS, "%s:KorvanTouch Enter", "main");
    const int result = thp_daemon_main();
    // The daemon's threads stay alive after the frame loop ended: leave without running static
    // destructors under them.
    std::fflush(nullptr);
    _exit(result);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return run_daemon();
    const char* word = argv[1];
    if (std::strcmp(word, "test_read") == 0) return read_dump_main(argc - 1, argv + 1);
    if (std::strcmp(word, "raw") == 0) return raw_main(argc - 1, argv + 1);
    if (std::strcmp(word, "socket") == 0) return socket_main(argc - 1, argv + 1);
    if (std::strcmp(word, "touch_raw") == 0) return touch_raw_main(argc - 1, argv + 1);
    if (std::strcmp(word, "palpo") == 0) return run_daemon();
    if (std::strcmp(word, "-h") != 0) std::printf("unknow function!\n");
    palpo_print_help();
    return 0;
}
