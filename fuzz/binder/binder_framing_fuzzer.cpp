// Arbitrary bytes on a connection to this process's binder endpoint: the server side reads the
// frames, refuses or serves them, and the connection ends. An echo object answers transactions
// so that a well-formed frame goes the whole way: the token field of each frame in the input is
// XORed with the echo object's token before sending (0 in the input names the object rightly).
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <binder_internal.h>
#include <log_capture.h>
#include <unix_socket.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t g_token = 0;  // the echo object's

void* on_create(void* args) {
    return args;
}
void on_destroy(void*) {}
binder_status_t on_transact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    int32_t v = 0;
    binder_status_t st = AParcel_readInt32(in, &v);
    return st == STATUS_OK ? AParcel_writeInt32(out, v + static_cast<int32_t>(code)) : st;
}

// The endpoint socket of this process, once its service is registered.
std::string endpoint_socket() {
    char root[] = "/tmp/kv-binder-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr) return "";
    setenv("DEVICE_ROOT", root, 1);
    static AIBinder_Class* clazz =
            AIBinder_Class_define("fuzz.IEcho", on_create, on_destroy, on_transact);
    AIBinder* binder = AIBinder_new(clazz, nullptr);
    if (AServiceManager_addService(binder, "fuzz.echo") != EX_NONE) return "";
    std::ifstream in(std::string(root) + "/dev/socket/binder/services/fuzz.echo");
    std::stringstream s;
    s << in.rdbuf();
    const std::string entry = s.str();
    const size_t at = entry.find("endpoint=");
    const size_t token_at = entry.find("token=");
    if (at == std::string::npos || token_at == std::string::npos) return "";
    g_token = std::strtoull(entry.c_str() + token_at + 6, nullptr, 16);
    return std::string(root) + "/dev/socket/binder/" +
           entry.substr(at + 9, entry.find('\n', at) - at - 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        log_stderr_set_quiet(1);
        return endpoint_socket();
    }();
    if (path.empty()) __builtin_trap();
    platform::UniqueFd sock = platform::unix_socket::connect(path, SOCK_STREAM);
    if (!sock) __builtin_trap();
    std::vector<uint8_t> bytes(data, data + size);
    for (size_t at = 0; at + sizeof(binder_wire::FrameHeader) <= bytes.size();) {
        binder_wire::FrameHeader h;
        std::memcpy(&h, bytes.data() + at, sizeof h);
        const size_t token_at = at + sizeof h + offsetof(binder_wire::TransactHeader, token);
        if (h.size >= sizeof(binder_wire::TransactHeader) && token_at + 8 <= bytes.size()) {
            uint64_t token;
            std::memcpy(&token, bytes.data() + token_at, sizeof token);
            token ^= g_token;
            std::memcpy(bytes.data() + token_at, &token, sizeof token);
        }
        if (h.size > bytes.size()) break;
        at += sizeof h + h.size;
    }
    const iovec iov{bytes.data(), bytes.size()};
    if (size > 0 && platform::unix_socket::send_all(sock.get(), &iov, 1) != 0) return 0;
    ::shutdown(sock.get(), SHUT_WR);
    // Read whatever the server answers until it closes the connection (a request cut short is
    // dropped at once: the client has shut its side).
    char buf[4096];
    for (;;) {
        pollfd p{sock.get(), POLLIN, 0};
        int ready;
        // libFuzzer's own timer signals interrupt the wait: those are no answer and no hang.
        while ((ready = ::poll(&p, 1, 10000)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) __builtin_trap();  // the server must not hang on us
        const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    return 0;
}
