// The attestation request against the signing work it rests on: ecc_sign_pubkey_cplc with a
// signing service in this process (the test key, through OpenSSL), as a ratio to a bare OpenSSL
// P-256 sign and verify of the same digest; base64 encode and decode throughput.
#include <halvane_trov.h>
#include <log_capture.h>

#include <android/binder_manager.h>
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using aidl::vendor::korvan::hardware::aidl::trovservice::BnTrovService;

// A signing service in this process: signs the digest text as the test server does.
class LocalSigner : public BnTrovService {
  public:
    // The key is borrowed, not freed here; the one in Setup has to outlive the signer.
    explicit LocalSigner(EVP_PKEY* key) : key_(key) {}
    // Expects at least 64 hex digits, two per digest byte: text starting "0a1f" gives 0x0a, 0x1f.
    // stoul throws on a pair that does not start with a hex digit.
    ndk::ScopedAStatus sign(int32_t, const std::string& text, std::string* out) override {
        unsigned char digest[32];
        for (int i = 0; i < 32; ++i)
            digest[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
        *out = sign_hex(key_, digest);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getFid(std::string* out) override {
        *out = "KVTESTFID0001";
        return ndk::ScopedAStatus::ok();
    }
    // OpenSSL returns the signature as DER, so it is parsed and rewritten as r followed by s, 32
    // bytes each, giving 128 lowercase hex digits.
    static std::string sign_hex(EVP_PKEY* key, const unsigned char digest[32]) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        // A P-256 signature in DER takes at most 72 bytes, so 80 suffice. length goes in as the
        // capacity and comes back as the size used.
        unsigned char der[80];
        size_t length = sizeof der;
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_sign(ctx, der, &length, digest, 32);
        EVP_PKEY_CTX_free(ctx);
        const unsigned char* p = der;
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
        unsigned char rs[64];
        // Padding to a fixed width keeps s at offset 32: an r that needs only 31 bytes gets a
        // leading zero byte.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32);
        // The get0 calls return pointers owned by sig, so it is freed only after both numbers are
        // copied.
        ECDSA_SIG_free(sig);
        char hex[129];
        // Each snprintf writes two digits and a terminator that the next one overwrites; the last
        // terminator lands in hex[128].
        for (int i = 0; i < 64; ++i) std::snprintf(hex + 2 * i, 3, "%02x", rs[i]);
        return hex;
    }

  private:
    EVP_PKEY* key_;
};

struct Setup {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    tolvo_ecc_pubkey_t pub{};
    Setup() {
        log_stderr_set_quiet(1);
        // Installed before the first request, with the same key whose public half is copied into
        // pub below.
        gTrovService = ndk::SharedRefBase::make<LocalSigner>(key);
        BIGNUM* x = nullptr;
        BIGNUM* y = nullptr;
        EVP_PKEY_get_bn_param(key, "qx", &x);
        EVP_PKEY_get_bn_param(key, "qy", &y);
        // x fills bytes 4 to 35 and y bytes 36 to 67; the four bytes before them keep the zeros
        // from pub{}.
        BN_bn2binpad(x, pub.bytes + 4, 32);
        BN_bn2binpad(y, pub.bytes + 36, 32);
        BN_free(x);
        BN_free(y);
    }
};

// Built on first use, so key generation happens once and outside the timed loops.
Setup& setup() {
    static Setup s;
    return s;
}

std::map<std::string, double> g_ns;  // mean time per iteration of each benchmark

void BM_EccSignPubkeyCplc(benchmark::State& state) {
    Setup& s = setup();
    std::vector<char> out(ECC_SIGN_REQUEST_CAPACITY);
    for (auto _ : state) {
        ecc_sign_pubkey_cplc(&s.pub, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // out starts zero-filled, so an empty first character after the loop means that no request
    // text was left there.
    if (out[0] == '\0') state.SkipWithError("no request line");
}
BENCHMARK(BM_EccSignPubkeyCplc)->Unit(benchmark::kMicrosecond);

// The signing work alone: SHA-256 of a query-sized text, P-256 sign, DER, verify.
void BM_OpenSslSignVerify(benchmark::State& state) {
    Setup& s = setup();
    std::string query(400, 'q');
    for (auto _ : state) {
        unsigned char digest[32];
        SHA256(reinterpret_cast<const unsigned char*>(query.data()), query.size(), digest);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s.key, nullptr);
        unsigned char der[80];
        size_t length = sizeof der;
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_sign(ctx, der, &length, digest, 32);
        // The context is switched from signing to verifying, so creating and freeing it is paid
        // once per iteration.
        EVP_PKEY_verify_init(ctx);
        int ok = EVP_PKEY_verify(ctx, der, length, digest, 32);
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_OpenSslSignVerify)->Unit(benchmark::kMicrosecond);

void BM_Base64Encode(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    // 7 is odd, so the bytes run through all 256 values before repeating.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Four characters per full group of three, plus 8 for a padded last group and the terminator:
    // 65536 bytes give 87380 + 8 = 87388, and the text needs 87384 and its terminator.
    std::vector<char> out(data.size() / 3 * 4 + 8);
    for (auto _ : state) benchmark::DoNotOptimize(base64_encode(data.data(), data.size(), out.data()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(72)->Arg(64 << 10);

void BM_Base64Decode(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    std::vector<char> text(data.size() / 3 * 4 + 8);
    base64_encode(data.data(), data.size(), text.data());
    std::vector<char> out(data.size() + 3);
    for (auto _ : state) benchmark::DoNotOptimize(base64_decode(text.data(), out.data()));
    // Counts decoded bytes, not characters read, so the rate compares directly with the encoder's.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(72)->Arg(64 << 10);

// Stores the times on their way to the console. Runs that ended in an error are left out, so main
// finds no entry and prints no ratio.
class Recorder : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) g_ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys are the reported names. Adding an argument or UseRealTime to a registration appends
    // a suffix to its name, and the lookup would then miss it.
    auto request = g_ns.find("BM_EccSignPubkeyCplc");
    auto bare = g_ns.find("BM_OpenSslSignVerify");
    // The times come in each benchmark's own unit. Both are registered in microseconds; changing
    // only one would falsify the ratio.
    if (request != g_ns.end() && bare != g_ns.end() && bare->second > 0)
        std::printf("attestation request / bare OpenSSL sign+verify: %.2f\n",
                    request->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
