// A process serving the test interface test.binder.IEcho under the service name in argv[1].
#include "echo_protocol.h"

#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs in one of four modes picked by the first argument: it serves an echo object under a name,
// or acts as a short-lived peer that hands over an object, makes one call, or holds many
// connections open. In server mode, main registers the object and joins the thread pool; each call
// then reaches on_transact, which reads its arguments, acts, and writes a status header followed
// by any results. Calls can run on several threads at once, so the shared counters are atomic and
// the list of watched proxies has a mutex. The recipient and the callback class are set before the
// service is registered, because calls use them without a check.
std::atomic<int32_t> g_stored{0};
std::atomic<int32_t> g_deaths{0};
// One recipient serves all death links. They are made with a null cookie, so on_died counts deaths
// but cannot tell whose they were.
AIBinder_DeathRecipient* g_recipient = nullptr;
std::mutex g_watched_mutex;
std::vector<AIBinder*> g_watched;

void on_died(void*) {
    g_deaths.fetch_add(1);
}

// The objects here are made with null args, so they carry no user data and on_destroy has nothing
// to free.
void* on_create(void* args) {
    return args;
}
void on_destroy(void*) {}

// Must come before any result in a reply: a caller such as run_call reads the status header first
// and the values after it.
binder_status_t write_ok(AParcel* out) {
    AStatus* ok = AStatus_newOk();
    binder_status_t st = AParcel_writeStatusHeader(out, ok);
    AStatus_delete(ok);
    return st;
}

// Reads everything before writing anything, so a bad request returns its read error with an empty
// reply. Values go back in the order they came.
binder_status_t echo_all(const AParcel* in, AParcel* out) {
    int32_t i32 = 0;
    int64_t i64 = 0;
    float f = 0;
    bool b = false;
    echo::NullableString s;
    echo::NullableArray a;
    AIBinder* binder = nullptr;
    binder_status_t st = AParcel_readInt32(in, &i32);
    if (st == STATUS_OK) st = AParcel_readInt64(in, &i64);
    if (st == STATUS_OK) st = AParcel_readFloat(in, &f);
    if (st == STATUS_OK) st = AParcel_readBool(in, &b);
    if (st == STATUS_OK) st = AParcel_readString(in, &s, echo::nullable_string_alloc);
    if (st == STATUS_OK) st = AParcel_readInt32Array(in, &a, echo::nullable_array_alloc);
    if (st == STATUS_OK) st = AParcel_readStrongBinder(in, &binder);
    if (st != STATUS_OK) return st;
    st = write_ok(out);
    if (st == STATUS_OK) st = AParcel_writeInt32(out, i32);
    if (st == STATUS_OK) st = AParcel_writeInt64(out, i64);
    if (st == STATUS_OK) st = AParcel_writeFloat(out, f);
    if (st == STATUS_OK) st = AParcel_writeBool(out, b);
    // A length of -1 with a null pointer writes a null string, which stays distinct from an empty
    // one. The buffer read includes the terminating zero and the length written does not: "hello"
    // is held as 6 bytes and written with length 5.
    if (st == STATUS_OK)
        st = AParcel_writeString(out, s.is_null ? nullptr : s.value.c_str(),
                                 s.is_null ? -1 : static_cast<int32_t>(s.value.size() - 1));
    if (st == STATUS_OK)
        st = AParcel_writeInt32Array(out, a.is_null ? nullptr : a.value.data(),
                                     a.is_null ? -1 : static_cast<int32_t>(a.value.size()));
    // The parcel is given the object before the reference obtained by the read is dropped, and
    // that drop also happens when an earlier write failed.
    if (st == STATUS_OK) st = AParcel_writeStrongBinder(out, binder);
    AIBinder_decStrong(binder);
    return st;
}

// Makes a nested, synchronous call: this thread waits for the callback's reply before it answers
// its own caller. If the callback replies 7, the caller gets an ok header and then 7.
binder_status_t call_back(const AParcel* in, AParcel* out, const AIBinder_Class* callback_class) {
    AIBinder* cb = nullptr;
    int32_t value = 0;
    binder_status_t st = AParcel_readStrongBinder(in, &cb);
    if (st == STATUS_OK) st = AParcel_readInt32(in, &value);
    if (st != STATUS_OK) return st;
    // A proxy needs a class before AIBinder_prepareTransaction accepts it; an object with another
    // descriptor is turned away here.
    if (cb == nullptr || !AIBinder_associateClass(cb, callback_class)) {
        AIBinder_decStrong(cb);
        return STATUS_BAD_TYPE;
    }
    AParcel* req = nullptr;
    AParcel* rep = nullptr;
    st = AIBinder_prepareTransaction(cb, &req);
    if (st == STATUS_OK) st = AParcel_writeInt32(req, value);
    if (st == STATUS_OK) st = AIBinder_transact(cb, 1, &req, &rep, 0);
    int32_t result = 0;
    // The callback's reply is a bare int32 with no status header, unlike the replies of this
    // server.
    if (st == STATUS_OK) st = AParcel_readInt32(rep, &result);
    // AIBinder_transact takes the request over and clears the pointer, so this frees a request
    // only when a step before the call failed.
    AParcel_delete(req);
    AParcel_delete(rep);
    AIBinder_decStrong(cb);
    if (st != STATUS_OK) return st;
    st = write_ok(out);
    if (st == STATUS_OK) st = AParcel_writeInt32(out, result);
    return st;
}

AIBinder_Class* g_callback_class = nullptr;

binder_status_t on_transact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    switch (code) {
        case echo::kEchoAll:
            return echo_all(in, out);
        case echo::kStore: {
            int32_t v = 0;
            binder_status_t st = AParcel_readInt32(in, &v);
            // A failed read leaves the old value in place. Nothing is written to the reply, not
            // even a status header.
            if (st == STATUS_OK) g_stored.store(v);
            return st;
        }
        case echo::kGetStored: {
            binder_status_t st = write_ok(out);
            return st == STATUS_OK ? AParcel_writeInt32(out, g_stored.load()) : st;
        }
        case echo::kRaise: {
            int32_t kind = 0;
            binder_status_t st = AParcel_readInt32(in, &kind);
            if (st != STATUS_OK) return st;
            // The error travels inside the reply's status header, while the transaction itself
            // still returns STATUS_OK. Any kind other than 0 or 1 gives the third form.
            AStatus* s = kind == 0   ? AStatus_fromExceptionCodeWithMessage(-38, "too long")
                         : kind == 1 ? AStatus_fromServiceSpecificError(-1)
                                     : AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION);
            st = AParcel_writeStatusHeader(out, s);
            AStatus_delete(s);
            return st;
        }
        case echo::kCaller: {
            binder_status_t st = write_ok(out);
            // The calling identity belongs to the call being served on this thread, so it has to
            // be read here and not later or on another thread.
            if (st == STATUS_OK) st = AParcel_writeInt32(out, AIBinder_getCallingPid());
            if (st == STATUS_OK)
                st = AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
            return st;
        }
        case echo::kCallBack:
            return call_back(in, out, g_callback_class);
        case echo::kExit:
            // Ends the process in the middle of the call, with no reply and no cleanup. A two-way
            // caller finds its connection closed and gets STATUS_DEAD_OBJECT.
            _exit(0);
        case echo::kSum: {
            int32_t a = 0, b = 0;
            binder_status_t st = AParcel_readInt32(in, &a);
            if (st == STATUS_OK) st = AParcel_readInt32(in, &b);
            if (st == STATUS_OK) st = write_ok(out);
            if (st == STATUS_OK) st = AParcel_writeInt32(out, a + b);
            return st;
        }
        case echo::kWatch: {
            AIBinder* b = nullptr;
            binder_status_t st = AParcel_readStrongBinder(in, &b);
            if (st == STATUS_OK)
                st = b == nullptr ? STATUS_UNEXPECTED_NULL
                                  : AIBinder_linkToDeath(b, g_recipient, nullptr);
            if (st != STATUS_OK) {
                AIBinder_decStrong(b);
                return st;
            }
            // Kept: a death link lasts only as long as a reference to the proxy.
            std::lock_guard<std::mutex> lock(g_watched_mutex);
            // The reference passes to the list, so only the failure path above releases it.
            g_watched.push_back(b);
            return write_ok(out);
        }
        case echo::kOpenFiles: {
            int32_t n = 0;
            binder_status_t st = AParcel_readInt32(in, &n);
            if (st != STATUS_OK) return st;
            // Holds all the descriptors at once before closing them, so the count shows how many
            // were free: asking for 100 when 20 can be opened returns 20. A zero or negative n
            // returns 0.
            std::vector<int> fds;
            for (int32_t i = 0; i < n; ++i) {
                const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd >= 0) fds.push_back(fd);
            }
            for (int fd : fds) close(fd);
            st = write_ok(out);
            return st == STATUS_OK ? AParcel_writeInt32(out, static_cast<int32_t>(fds.size())) : st;
        }
        case echo::kDeaths: {
            binder_status_t st = write_ok(out);
            return st == STATUS_OK ? AParcel_writeInt32(out, g_deaths.load()) : st;
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Callback objects made with this class accept no calls; the class serves to create them and to
// match their descriptor.
binder_status_t on_callback_transact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

binder_status_t on_dump(AIBinder*, int fd, const char** args, uint32_t num_args) {
    std::string text = "echo dump";
    for (uint32_t i = 0; i < num_args; ++i) text += std::string(" ") + args[i];
    text += "\n";
    // Arguments "-a" and "x" give "echo dump -a x" and a newline. A short write counts as a
    // failure, as it is not continued.
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   ? STATUS_OK
                   : STATUS_UNKNOWN_ERROR;
}

}  // namespace

// Client mode: hands a callback object of this process to the server for watching, then ends.
int run_client(const char* service_name) {
    static AIBinder_Class* callback_class = AIBinder_Class_define(
            echo::kCallbackDescriptor, on_create, on_destroy, on_callback_transact);
    static AIBinder_Class* echo_class =
            AIBinder_Class_define(echo::kDescriptor, on_create, on_destroy, on_transact);
    AIBinder* service = AServiceManager_getService(service_name);
    if (service == nullptr || !AIBinder_associateClass(service, echo_class)) return 4;
    // The reference is never dropped, so the object lives until the process ends, and that end is
    // the death the server sees.
    AIBinder* mine = AIBinder_new(callback_class, nullptr);
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    binder_status_t st = AIBinder_prepareTransaction(service, &in);
    if (st == STATUS_OK) st = AParcel_writeStrongBinder(in, mine);
    if (st == STATUS_OK) st = AIBinder_transact(service, echo::kWatch, &in, &out, 0);
    AParcel_delete(in);
    AParcel_delete(out);
    AIBinder_decStrong(service);
    std::printf("watched %d\n", st);
    std::fflush(stdout);
    // Exit code 5 means the call failed; 4, returned above, means no service was found or its
    // class did not match.
    _exit(st == STATUS_OK ? 0 : 5);
}

// Call mode: one kSum(40, 2) on a new connection; prints the sum.
int run_call(const char* service_name) {
    static AIBinder_Class* echo_class =
            AIBinder_Class_define(echo::kDescriptor, on_create, on_destroy, on_transact);
    AIBinder* service = AServiceManager_getService(service_name);
    if (service == nullptr || !AIBinder_associateClass(service, echo_class)) return 4;
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    binder_status_t st = AIBinder_prepareTransaction(service, &in);
    if (st == STATUS_OK) st = AParcel_writeInt32(in, 40);
    if (st == STATUS_OK) st = AParcel_writeInt32(in, 2);
    if (st == STATUS_OK) st = AIBinder_transact(service, echo::kSum, &in, &out, 0);
    AStatus* status = nullptr;
    int32_t sum = 0;
    if (st == STATUS_OK) st = AParcel_readStatusHeader(out, &status);
    if (st == STATUS_OK) st = AParcel_readInt32(out, &sum);
    AStatus_delete(status);
    AParcel_delete(in);
    AParcel_delete(out);
    AIBinder_decStrong(service);
    // On failure the status is printed in place of the sum; the exit code tells the two apart.
    std::printf("sum %d\n", st == STATUS_OK ? sum : st);
    std::fflush(stdout);
    _exit(st == STATUS_OK ? 0 : 5);
}

// Flood mode: opens `count` connections to the endpoint socket at `path` and holds them; once at
// most four of them are still open (the server closed the others; given up after 5 s), prints
// how many were made and how many are open, then waits to be killed.
int run_flood(const char* path, int count) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Leaves room for the terminating zero that strcpy adds.
    if (std::strlen(path) >= sizeof addr.sun_path) return 2;
    std::strcpy(addr.sun_path, path);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        // A full backlog empties as the server accepts.
        for (int tries = 0; tries < 200; ++tries) {
            // Each try uses a fresh non-blocking socket, so a full backlog fails at once instead
            // of blocking. After 200 tries, about a second of sleeping, the connection is skipped,
            // so fewer than count may be made.
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                fds.push_back(fd);
                break;
            }
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    auto open_count = [&] {
        size_t n = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLRDHUP, 0};
            // With a zero timeout, 0 means no event is pending: the server has not closed this
            // connection.
            if (poll(&p, 1, 0) == 0) ++n;
        }
        return n;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (open_count() > 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("flooded %zu open %zu\n", fds.size(), open_count());
    std::fflush(stdout);
    for (;;) pause();
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: binder_test_server <service name> | client <service name> | "
                     "call <service name> | flood <endpoint path> <count>\n");
        return 2;
    }
    // The argument count is checked first, so "client" alone is taken as a service name to serve
    // under.
    if (argc > 2 && std::string(argv[1]) == "client") return run_client(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "call") return run_call(argv[2]);
    if (argc > 3 && std::string(argv[1]) == "flood") return run_flood(argv[2], std::atoi(argv[3]));
    // ECHO_NOFILE: the descriptor limit of the server.
    if (const char* n = std::getenv("ECHO_NOFILE")) {
        // Sets the soft and hard limits together. With a limit of 64 and 10 other descriptors
        // open, conn_cap keeps 10 + 32 aside and allows (64 - 42) / 2 = 11 connections.
        const rlimit r{std::strtoul(n, nullptr, 10), std::strtoul(n, nullptr, 10)};
        if (setrlimit(RLIMIT_NOFILE, &r) != 0) return 2;
    }
    g_recipient = AIBinder_DeathRecipient_new(on_died);
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    static AIBinder_Class* clazz =
            AIBinder_Class_define(echo::kDescriptor, on_create, on_destroy, on_transact);
    AIBinder_Class_setOnDump(clazz, on_dump);
    g_callback_class = AIBinder_Class_define(echo::kCallbackDescriptor, on_create, on_destroy,
                                             on_callback_transact);
    AIBinder* binder = AIBinder_new(clazz, nullptr);
    // Clients can find the object and call it from here on, so all that on_transact uses is set
    // above.
    binder_exception_t ex = AServiceManager_addService(binder, argv[1]);
    if (ex != EX_NONE) {
        std::printf("add failed %d\n", ex);
        std::fflush(stdout);
        AIBinder_decStrong(binder);
        return 3;
    }
    // ECHO_HOLD_FDS: descriptors the server holds besides its binder ones.
    if (const char* n = std::getenv("ECHO_HOLD_FDS")) {
        // These descriptors are not stored and stay open until the process ends. Text that is not
        // a number counts as 0 and opens none.
        for (unsigned long i = std::strtoul(n, nullptr, 10); i > 0; --i)
            if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) return 2;
    }
    // ECHO_EXHAUST_FDS: once serving, the server has no descriptor left.
    if (std::getenv("ECHO_EXHAUST_FDS") != nullptr) {
        // Runs after registration, which needs descriptors of its own. Later accepts fail with
        // EMFILE until one is freed.
        while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
    }
    std::printf("ready\n");
    // Flushed because stdout is buffered when it is a pipe, and a reader waiting for this line
    // would not see it while the server runs.
    std::fflush(stdout);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 1;
}
