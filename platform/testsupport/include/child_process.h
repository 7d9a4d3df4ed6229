// A program started as a separate process by a test, with its output captured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills (SIGKILL) and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the given arguments; extra_env entries ("K=V") are added to the
    // current environment. Standard output and error go to files readable with output().
    bool start(const std::vector<std::string>& argv,
               const std::vector<std::string>& extra_env = {});
    bool running();
    void signal(int sig);
    // Waits up to timeout_ms; returns the exit status (0-255), 128+signal, or -1 on time-out.
    int wait(int timeout_ms);
    std::string stdout_text() const;
    std::string stderr_text() const;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_path_, err_path_;
};

// Polls cond every 10 ms until it holds or timeout_ms passes; returns its last value.
template <typename Cond>
bool wait_until(Cond cond, int timeout_ms);

}  // namespace testsupport

#include <chrono>
#include <thread>

template <typename Cond>
bool testsupport::wait_until(Cond cond, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
