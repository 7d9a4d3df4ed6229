/*
 * Runs a program in a forked child with its standard output and error redirected to two temporary
 * files, and follows it through pid_ and status_. start() comes first. After that running() is the
 * one place that records how the child ended, and wait() gets its answer by polling it. A status_
 * below 0 means the child has not been reaped yet, which is what signal() and the destructor check
 * before they touch the pid.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so it is killed only while status_ is
    // still negative.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    if (!out_path_.empty()) ::unlink(out_path_.c_str());
    if (!err_path_.empty()) ::unlink(err_path_.c_str());
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env) {
    char out_t[] = "/tmp/kv-child-out-XXXXXX";
    char err_t[] = "/tmp/kv-child-err-XXXXXX";
    int out_fd = mkstemp(out_t);
    int err_fd = mkstemp(err_t);
    if (out_fd < 0 || err_fd < 0) return false;
    out_path_ = out_t;
    err_path_ = err_t;

    // extra_env entries replace variables of the same name.
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& kv : extra_env) replaced = replaced || kv.substr(0, kv.find('=')) == name;
        if (!replaced) env_store.push_back(entry);
    }
    for (const auto& kv : extra_env) env_store.push_back(kv);
    std::vector<char*> envp, args;
    // envp and args point into the strings of env_store and argv_store, so neither vector may
    // change from here until execve.
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = argv;
    for (auto& s : argv_store) args.push_back(s.data());
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(args[0], args.data(), envp.data());
        // Reached only when execve fails. Descriptor 2 is already redirected, so the message shows
        // up in stderr_text().
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    status_ = -1;
    return true;
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // An exit code of 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, sig);
}

int ChildProcess::wait(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        // Tested after running(), so a timeout of 0 still polls once. The child is left running on
        // time-out.
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::string ChildProcess::stdout_text() const {
    return slurp(out_path_);
}
std::string ChildProcess::stderr_text() const {
    return slurp(err_path_);
}

}  // namespace testsupport
