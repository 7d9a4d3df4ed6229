// trov_sign_server: a test signing service. Registers ITrovService "default" with the host
// binder; the fid query answers the --fid text, sign (key type 0) signs the 64-digit digest text
// it is given with the P-256 private key of --key (PEM) and answers r and s as 128 hexadecimal
// digits. Each call is printed on standard output. Ends on SIGINT or SIGTERM.
#include <aidl/vendor/korvan/hardware/aidl/trovservice/ITrovService.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using aidl::vendor::korvan::hardware::aidl::trovservice::BnTrovService;
using aidl::vendor::korvan::hardware::aidl::trovservice::ITrovService;

namespace {

// Printed on standard output for --help and on standard error for a bad command line. The options
// that replace or break an answer let a client's failure paths be driven without a real fault:
// --fail gives an error reply, --die-on-sign gives no reply at all.
const char kUsage[] =
        "usage: trov_sign_server --key PEM [--fid TEXT] [--signature TEXT] [--fail fid|sign]\n"
        "                        [--die-on-sign]\n"
        "Serves the signing service: the fid query answers TEXT (default KVTESTFID0001); sign\n"
        "signs the digest with the P-256 key of PEM, or answers --signature as it stands.\n"
        "--fail makes that call fail; --die-on-sign ends the process when sign is called.\n";

// Also the exit status for a key file that cannot be read or holds no EC key; a failed
// registration ends with 1 instead.
constexpr int kExitUsage = 2;
constexpr size_t kDigestDigits = 64;
constexpr int kCoordinateBytes = 32;
// Sent as service-specific errors. This one answers a key type other than 0 as well as a malformed
// digest; the other stands for a requested failure or a signature that could not be made.
constexpr int32_t kErrorBadDigest = 1;
constexpr int32_t kErrorRefused = 2;

struct Options {
    std::string key_path;
    std::string fid = "KVTESTFID0001";
    std::string signature;  // answered as it stands when set
    bool fail_fid = false;
    bool fail_sign = false;
    bool die_on_sign = false;
};

std::string hex_of(const unsigned char* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// Two digits make one byte, the first being the high half: a text that begins "0aff" gives 0x0A,
// then 0xFF. After a false return the array may be partly filled, so the caller must not use it.
bool digest_of(const std::string& text, unsigned char digest[32]) {
    if (text.size() != kDigestDigits) return false;
    for (size_t i = 0; i < kDigestDigits; i += 2) {
        unsigned value = 0;
        // sscanf alone is too lenient: it skips leading blanks, accepts a sign, and reads "7g" as
        // 7. The two isxdigit tests demand a real digit in both places.
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1 || !std::isxdigit(text[i]) ||
            !std::isxdigit(text[i + 1]))
            return false;
        digest[i / 2] = static_cast<unsigned char>(value);
    }
    return true;
}

// r and s of an ECDSA signature over the 32-byte digest, 32 bytes each, as hex.
std::string sign_digest(EVP_PKEY* key, const unsigned char digest[32]) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                   EVP_PKEY_CTX_free);
    size_t der_length = 0;
    // With a null output the call only reports the largest size the DER signature can take. No
    // hash is set on the context, so the 32 bytes are signed as the digest they are and not hashed
    // again.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &der_length, digest, 32) != 1)
        return "";
    std::string der(der_length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    // This call sets der_length to the size really used, which can be below the buffer's size, so
    // the parser below is given der_length and not der.size().
    if (EVP_PKEY_sign(ctx.get(), out, &der_length, digest, 32) != 1) return "";
    // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char* in = out;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
            d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der_length)), ECDSA_SIG_free);
    if (!sig) return "";
    unsigned char rs[2 * kCoordinateBytes];
    // DER drops leading zero bytes, so r or s may be shorter than 32 bytes. The padded form puts
    // the zeros back, which keeps the text at 128 digits with s starting at digit 64.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, kCoordinateBytes) != kCoordinateBytes ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + kCoordinateBytes, kCoordinateBytes) !=
                kCoordinateBytes)
        return "";
    return hex_of(rs, sizeof rs);
}

// sign tries its options in a fixed order: end the process, refuse, answer the preset text, and
// only then sign for real. Both calls are logged before any of this, so a refused call shows in
// the output too.
class TestSigningService : public BnTrovService {
  public:
    TestSigningService(Options options, EVP_PKEY* key) : options_(std::move(options)), key_(key) {}

    ndk::ScopedAStatus sign(int32_t keyType, const std::string& text,
                            std::string* _aidl_return) override {
        std::printf("sign %d %s\n", keyType, text.c_str());
        // Needed ahead of the next line above all: _exit does not flush stdio buffers, so the
        // record of the call would be lost.
        std::fflush(stdout);
        if (options_.die_on_sign) _exit(0);
        if (options_.fail_sign) return ndk::ScopedAStatus::fromServiceSpecificError(kErrorRefused);
        // A preset answer comes before the checks on key type and digest, so it is returned for
        // any input.
        if (!options_.signature.empty()) {
            *_aidl_return = options_.signature;
            return ndk::ScopedAStatus::ok();
        }
        unsigned char digest[32];
        if (keyType != 0 || !digest_of(text, digest))
            return ndk::ScopedAStatus::fromServiceSpecificError(kErrorBadDigest);
        *_aidl_return = sign_digest(key_, digest);
        // sign_digest reports failure as an empty string; here that becomes an error, so the
        // client does not receive it as a signature.
        if (_aidl_return->empty())
            return ndk::ScopedAStatus::fromServiceSpecificError(kErrorRefused);
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus getFid(std::string* _aidl_return) override {
        std::printf("getFid\n");
        std::fflush(stdout);
        if (options_.fail_fid) return ndk::ScopedAStatus::fromServiceSpecificError(kErrorRefused);
        *_aidl_return = options_.fid;
        return ndk::ScopedAStatus::ok();
    }

  private:
    const Options options_;
    EVP_PKEY* key_;  // lives as long as the process
};

// Returns -1 when the server should go on, otherwise the exit status to end with: 0 after --help,
// 2 after a usage mistake.
int parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but stands last matches no branch and ends in the usage
        // text.
        bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--key" && has_value) {
            o->key_path = argv[++i];
        } else if (a == "--fid" && has_value) {
            o->fid = argv[++i];
        } else if (a == "--signature" && has_value) {
            o->signature = argv[++i];
        } else if (a == "--fail" && has_value && std::string(argv[i + 1]) == "fid") {
            o->fail_fid = true;
            // Skips the word after --fail, already examined in the condition. A word other than
            // fid or sign matches neither branch and is a usage mistake.
            ++i;
        } else if (a == "--fail" && has_value && std::string(argv[i + 1]) == "sign") {
            o->fail_sign = true;
            ++i;
        } else if (a == "--die-on-sign") {
            o->die_on_sign = true;
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    if (o->key_path.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int exit_status = parse_options(argc, argv, &options);
    if (exit_status >= 0) return exit_status;

    FILE* file = std::fopen(options.key_path.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "trov_sign_server: cannot read %s: %s\n", options.key_path.c_str(),
                     std::strerror(errno));
        return kExitUsage;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    // A key of another type, such as RSA, is refused at the start and not at the first signature.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        std::fprintf(stderr, "trov_sign_server: %s holds no EC private key\n",
                     options.key_path.c_str());
        return kExitUsage;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the binder threads start, since new threads inherit the mask. With the
    // signals blocked everywhere they stay pending for the sigwait below and do not end the
    // process by their default action.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto service = ndk::SharedRefBase::make<TestSigningService>(options, key);
    std::string name = std::string(ITrovService::descriptor) + "/default";
    binder_exception_t result = AServiceManager_addService(service->asBinder().get(), name.c_str());
    if (result != EX_NONE) {
        std::fprintf(stderr, "trov_sign_server: cannot register %s: %d\n", name.c_str(), result);
        return 1;
    }
    // Calls are served by the pool's threads; the main thread does nothing more than wait for a
    // signal.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();
    // Tells a waiting parent process that calls can now be made, so it must stay after the
    // registration. The flush gets it through a pipe at once.
    std::printf("serving %s\n", name.c_str());
    std::fflush(stdout);
    int sig = 0;
    // Either signal wakes this call and the process ends with 0, so a requested stop counts as
    // success.
    sigwait(&signals, &sig);
    return 0;
}
