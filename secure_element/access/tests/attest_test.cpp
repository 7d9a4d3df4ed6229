// The attestation request against the test signing server (a separate process), checked with
// OpenSSL: the query's fields, its digest, and the signature verified with the test public key.
// Base64 as a table of known encodings.
#include <child_process.h>
#include <halvane_trov.h>
#include <log_sink.h>
#include <temp_device_root.h>

#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One device root for the whole program: the binder registry lives under it.
testsupport::TempDeviceRoot& root() {
    // Created on first use. test_key() calls root() while it is being built, so the root is
    // destroyed after the key.
    static testsupport::TempDeviceRoot r;
    return r;
}

// A P-256 key pair made for the test, its private half as PEM in the device root.
struct TestKey {
    // The deleter is a plain function pointer, so it has to be passed along with the null key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    tolvo_ecc_pubkey_t pub{};
    std::string pem_path;
};

// The key is made once and shared by the whole program, so the server signs with the same key the
// tests verify against.
const TestKey& test_key() {
    static TestKey k = [] {
        TestKey t;
        t.key.reset(EVP_EC_gen("P-256"));
        t.pem_path = root().path() + "/trov_key.pem";
        FILE* f = std::fopen(t.pem_path.c_str(), "w");
        // No cipher and no passphrase: the PEM is written unencrypted, and the server can load it
        // from the path alone.
        PEM_write_PrivateKey(f, t.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        BIGNUM* x = nullptr;
        BIGNUM* y = nullptr;
        // With a null BIGNUM pointer OpenSSL allocates the number, which the caller then has to
        // free.
        EVP_PKEY_get_bn_param(t.key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x);
        EVP_PKEY_get_bn_param(t.key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
        t.pub.bytes[0] = 0xAA;  // bytes 0-3 are not part of the key
        // Pads with leading zeros to exactly 32 bytes. A coordinate can be numerically shorter,
        // and an unpadded copy would shift it. X fills bytes 4 to 35 and Y bytes 36 to 67, the end
        // of the struct.
        BN_bn2binpad(x, t.pub.bytes + 4, 32);
        BN_bn2binpad(y, t.pub.bytes + 36, 32);
        BN_free(x);
        BN_free(y);
        return t;
    }();
    return k;
}

// Encodes with OpenSSL, so the library's own encoder is compared with an independent one.
std::string b64(const Bytes& data) {
    // Room for the full groups, one padded group and the NUL that EVP_EncodeBlock adds. For 4
    // bytes that is 4 + 8 = 12, of which 9 are used.
    std::string out(data.size() / 3 * 4 + 8, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                            static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Returns an empty vector for text that OpenSSL refuses.
Bytes unb64(const std::string& text) {
    Bytes out(text.size() / 4 * 3 + 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts the padding as zero bytes. "Zg==" decodes to 3 bytes, and taking off
    // the 2 padding characters leaves the single byte 'f'.
    size_t padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2
                     : !text.empty() && text.back() == '='            ? 1
                                                                      : 0;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// "k=v&k=v…" of the request line; the query's own fields keep their order in `order`.
std::map<std::string, std::string> fields(const std::string& line,
                                          std::vector<std::string>* order = nullptr) {
    std::map<std::string, std::string> f;
    size_t start = 0;
    // With <= an empty line still gives one field with an empty name, and a trailing '&' gives an
    // empty last field instead of being lost.
    while (start <= line.size()) {
        size_t end = line.find('&', start);
        if (end == std::string::npos) end = line.size();
        std::string item = line.substr(start, end - start);
        // Splits at the first '=' only, so the padding at the end of a Base64 value remains part
        // of the value. If a name occurs twice, the map keeps the last value while the order lists
        // both.
        size_t eq = item.find('=');
        f[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (order) order->push_back(item.substr(0, eq));
        start = end + 1;
    }
    return f;
}

// Runs the signing server as a child process for the lifetime of the object. Extra arguments
// choose its fid, a fixed signature or a fault.
class SignServer {
  public:
    explicit SignServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {testsupport::build_path("tools/trov_sign_server/trov_sign_server"),
                                         "--key", test_key().pem_path};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The child gets the same device root as the test, which is how both sides find the same
        // binder registry.
        EXPECT_TRUE(child_.start(argv, {"KV_LOG_QUIET=1", "DEVICE_ROOT=" + root().path()}));
        // The lookup in the library does not wait for a service, so the constructor returns only
        // after the server has printed that it is serving.
        EXPECT_TRUE(testsupport::wait_until(
                [&] { return child_.stdout_text().find("serving") != std::string::npos; }, 10000))
                << child_.stderr_text();
    }
    // Waits for the child after the signal, so that the service is gone before the next server
    // starts.
    ~SignServer() {
        child_.signal(SIGTERM);
        child_.wait(5000);
    }
    // The server prints a line for each call it receives; tests search this text to see what was
    // asked and in which order.
    std::string calls() const { return child_.stdout_text(); }
    testsupport::ChildProcess& child() { return child_; }

  private:
    testsupport::ChildProcess child_;
};

class AttestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root();
        // The cached client outlives a test. Without the reset a test would start with the client
        // of an earlier server.
        gTrovService.reset();
        // Empty values make the library use its defaults unless a test sets its own.
        property_set("ro.board.platform", "");
        property_set("ro.product.device", "");
    }
    std::string request() {
        // The buffer is 64 bytes larger than the capacity and filled with '#', so a write behind
        // the terminator shows up as a changed byte.
        std::string out(ECC_SIGN_REQUEST_CAPACITY + 64, '#');
        // Works on a copy because the function takes a non-const pointer and the shared key must
        // stay as it is.
        tolvo_ecc_pubkey_t key = test_key().pub;
        ecc_sign_pubkey_cplc(&key, out.data());
        size_t end = out.find('\0');
        EXPECT_NE(end, std::string::npos);
        EXPECT_EQ(out.find_first_not_of('#', end + 1), std::string::npos);  // nothing beyond
        return out.substr(0, end);
    }
    LogSink log_;
};

TEST_F(AttestTest, RequestIsSignedWithTheServiceKey) {
    SignServer server;
    property_set("ro.board.platform", "kv8850");
    property_set("ro.product.device", "tarn");
    std::string line = request();
    std::vector<std::string> order;
    auto f = fields(line, &order);
    // The order matters as well as the values, since the signature covers the query as text.
    EXPECT_EQ(order, (std::vector<std::string>{"deviceModel", "appName", "cpuModel", "keyAlg",
                                               "pkX", "pkY", "tzId", "sign"}));
    EXPECT_EQ(f["deviceModel"], "tarn");
    EXPECT_EQ(f["appName"], "tsmclient");
    EXPECT_EQ(f["cpuModel"], "kv8850");
    EXPECT_EQ(f["keyAlg"], "ec-secp256r1");
    EXPECT_EQ(f["pkX"], b64(Bytes(test_key().pub.bytes + 4, test_key().pub.bytes + 36)));
    EXPECT_EQ(f["pkY"], b64(Bytes(test_key().pub.bytes + 36, test_key().pub.bytes + 68)));
    // 32 bytes are ten full groups and one of two bytes: 11 groups of 4 characters, the last with
    // a single '='.
    EXPECT_EQ(f["pkX"].size(), 44u);
    EXPECT_EQ(f["pkX"].back(), '=');
    EXPECT_EQ(f["tzId"], "KVTESTFID0001");

    // The query is what lies between "deviceModel=…&" and "&sign=".
    size_t q0 = line.find('&') + 1;
    // Searches from the end, because sign is the last field. The device model lies before the
    // query and is not covered by the signature.
    size_t q1 = line.rfind("&sign=");
    std::string query = line.substr(q0, q1 - q0);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(query.data()), query.size(), digest);
    char hex[65];
    // Each call writes two digits and a NUL that the next call overwrites. The last NUL lands at
    // index 64, which is why hex has 65 bytes.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // Matching both lines in one string also proves that the fid was fetched directly before
    // signing, and that the digest sent is SHA-256 of exactly this query.
    EXPECT_NE(server.calls().find(std::string("getFid\nsign 0 ") + hex), std::string::npos)
            << server.calls();

    // The sign field is a DER ECDSA signature over SHA-256 of the query.
    Bytes der = unb64(f["sign"]);
    // Two INTEGERs of one byte take 3 bytes each and the SEQUENCE header 2, so 8 is the smallest
    // possible size.
    ASSERT_GE(der.size(), 8u);
    // One length byte is enough: two INTEGERs of 33 bytes make 2 * 35 = 70, below the 128 where
    // the long form begins.
    EXPECT_EQ(der[0], 0x30);
    EXPECT_EQ(der[1], der.size() - 2);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                                   test_key().key.get()),
              1);
    // OpenSSL hashes the query itself here, so the check fails if the service signed anything
    // other than the plain digest.
    EXPECT_EQ(EVP_DigestVerify(ctx.get(), der.data(), der.size(),
                               reinterpret_cast<const uint8_t*>(query.data()), query.size()),
              1);
}

// SetUp left both properties empty, so the two models must come from the library's defaults.
TEST_F(AttestTest, PlatformValuesFallBack) {
    SignServer server;
    std::string line = request();
    auto f = fields(line);
    EXPECT_EQ(f["cpuModel"], "KV7720");
    EXPECT_EQ(f["deviceModel"], "VANT");
    EXPECT_TRUE(log_.has(ANDROID_LOG_ERROR, "nfcpay-sign",
                         "Failure in getting model name. Selecting TOLVO_DEVICE_MODEL as default"));
}

TEST_F(AttestTest, SignatureTextBecomesMinimalDer) {
    // r_top begins with byte 0x88, whose top bit is set; s_low begins with 0x12, whose top bit is
    // clear. Both have 64 digits.
    const std::string r_top(64, '8'), s_low = "12" + std::string(62, '3');
    struct Case {
        const char* what;
        std::string signature;
        Bytes der;  // empty: refused, no line
    };
    auto bytes = [](const std::string& hex) {
        Bytes b;
        for (size_t i = 0; i < hex.size(); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return b;
    };
    // Builds the expected encoding from finished INTEGER contents. With r of 33 and s of 32 bytes
    // the SEQUENCE length is 33 + 32 + 4 = 69, the 4 being two tags and two lengths.
    auto der = [](const Bytes& r, const Bytes& s) {
        Bytes d = {0x30, static_cast<uint8_t>(r.size() + s.size() + 4), 0x02,
                   static_cast<uint8_t>(r.size())};
        d.insert(d.end(), r.begin(), r.end());
        d.push_back(0x02);
        d.push_back(static_cast<uint8_t>(s.size()));
        d.insert(d.end(), s.begin(), s.end());
        return d;
    };
    Bytes r_padded = bytes(r_top);
    // DER INTEGERs are signed, so a value whose top bit is set needs a zero byte in front to stay
    // positive.
    r_padded.insert(r_padded.begin(), 0x00);
    // Two zero bytes, then 0x7f. The minimal form drops both zeros and needs no padding, as the
    // top bit of 0x7f is clear, which leaves 30 bytes.
    const Bytes zeros_r = bytes("00007f" + std::string(58, '1'));
    const Case cases[] = {
            {"top bit in r", r_top + s_low, der(r_padded, bytes(s_low))},
            {"top bit in s", s_low + r_top, der(bytes(s_low), r_padded)},
            {"upper-case digits", std::string(64, 'A') + s_low,
             der([&] {
                 Bytes b = bytes(std::string(64, 'A'));
                 b.insert(b.begin(), 0);
                 return b;
             }(),
                 bytes(s_low))},
            {"leading zeros in r", "00007f" + std::string(58, '1') + s_low,
             der(Bytes(zeros_r.begin() + 2, zeros_r.end()), bytes(s_low))},
            // r or s of zero is never a valid signature.
            {"r zero", std::string(64, '0') + s_low, {}},
            {"s zero", s_low + std::string(64, '0'), {}},
            {"r and s zero", std::string(128, '0'), {}},
            {"127 digits", std::string(127, '1'), {}},
            {"130 digits", std::string(130, '1'), {}},
            {"not hex", std::string(127, '1') + "g", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server answers with the given text instead of a real signature, so the result is
        // compared byte by byte and not verified with the key.
        SignServer server({"--signature", c.signature});
        std::string line = request();
        if (c.der.empty()) {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_EQ(unb64(fields(line)["sign"]), c.der);
    }
}

// The fid and the two platform values are taken only when they are made of the characters of a
// device id (letters, digits, "-._~"): anything else could change the structure of the signed
// line. A refused value writes no line and is never signed.
TEST_F(AttestTest, ValuesOutsideTheDeviceIdCharactersWriteNoLine) {
    // The values index the field array below, so the two must keep the same order.
    enum Source { kFid, kPlatform, kDevice };
    struct Case {
        Source source;
        std::string value;
        bool taken;
        const char* message;  // the refusal's log line
    };
    const char* const fid_refused =
            "getFid: fid with characters other than letters, digits and \"-._~\"";
    const char* const platform_refused =
            "ro.board.platform: value with characters other than letters, digits and \"-._~\"";
    const char* const device_refused =
            "ro.product.device: value with characters other than letters, digits and \"-._~\"";
    // Each refused value holds one of the characters that would split a field, start an escape or
    // fall outside the set. The literal with \xa9 is cut in two because the hex escape would
    // otherwise take in the digits after it.
    const Case cases[] = {
            {kFid, "KV-01_test.fid~2", true, nullptr},
            {kFid, "X&sign=AAAA", false, fid_refused},
            {kFid, "tzId=X", false, fid_refused},
            {kFid, "KV 01", false, fid_refused},
            {kFid, "KV%2601", false, fid_refused},
            {kFid, "KV+01", false, fid_refused},
            {kFid, "KV\xc3\xa9" "01", false, fid_refused},
            {kFid, "KV\n01", false, fid_refused},
            {kPlatform, "kv-88_50.x~1", true, nullptr},
            {kPlatform, "kv&sign=BBBB", false, platform_refused},
            {kPlatform, "kv=x", false, platform_refused},
            {kPlatform, "kv 88", false, platform_refused},
            {kPlatform, "kv%2688", false, platform_refused},
            {kDevice, "tarn-2_b.x~1", true, nullptr},
            {kDevice, "M&sign=AAAA", false, device_refused},
            {kDevice, "M=x", false, device_refused},
            {kDevice, "M#x", false, device_refused},
            {kDevice, "M\nx", false, device_refused},
    };
    const char* const field[] = {"tzId", "cpuModel", "deviceModel"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(field[c.source]) + " " + c.value);
        // Each pass starts its own server, so the client cached in the previous pass has to go.
        gTrovService.reset();
        // Only the source under test gets the value; an empty property falls back to a default
        // that is accepted, so a refusal can come from no other field.
        property_set("ro.board.platform", c.source == kPlatform ? c.value.c_str() : "");
        property_set("ro.product.device", c.source == kDevice ? c.value.c_str() : "");
        std::vector<std::string> args;
        if (c.source == kFid) args = {"--fid", c.value};
        SignServer server(args);
        // Cleared for each case, as the same message from an earlier one would satisfy the check.
        log_.clear();
        std::string line = request();
        if (c.taken) {
            EXPECT_EQ(fields(line)[field[c.source]], c.value);
        } else {
            EXPECT_EQ(line, "");
            EXPECT_TRUE(log_.has(ANDROID_LOG_ERROR, "nfcpay-sign", c.message));
            // The trailing space matches the server's line for a sign call. A refused value must
            // stop the request before the service signs anything.
            EXPECT_EQ(server.calls().find("sign "), std::string::npos) << server.calls();
        }
    }
}

TEST_F(AttestTest, ServiceFailuresWriteNoLine) {
    {
        SCOPED_TRACE("no service");
        // No server runs in this block, so both ways of finding the service fail and each leaves
        // its message.
        EXPECT_EQ(request(), "");
        EXPECT_TRUE(log_.has(ANDROID_LOG_ERROR, "nfcpay-sign", "Unable to initialize the HIDL"));
        EXPECT_TRUE(log_.has(ANDROID_LOG_ERROR, "nfcpay-sign", "Unable to initialize the AIDL"));
    }
    // The service refuses the fid, refuses to sign, or exits in the middle of the sign call. The
    // caller sees the same empty line for all three.
    const std::vector<std::string> faults[] = {{"--fail", "fid"}, {"--fail", "sign"},
                                               {"--die-on-sign"}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault[0] + (fault.size() > 1 ? " " + fault[1] : ""));
        gTrovService.reset();
        SignServer server(fault);
        EXPECT_EQ(request(), "");
    }
}

// Unlike the other tests with several servers, this one does not reset the cache in between:
// replacing the dead client is the library's task.
TEST_F(AttestTest, DeadCachedServiceIsLookedUpAgain) {
    {
        SignServer first;
        EXPECT_NE(request(), "");
    }
    ASSERT_NE(gTrovService, nullptr);  // cached, now dead
    SignServer second({"--fid", "SECOND"});
    // The new fid shows that the answer came from the second server and not from anything kept
    // from the first.
    EXPECT_EQ(fields(request())["tzId"], "SECOND");
    EXPECT_NE(second.calls().find("getFid"), std::string::npos);
}

TEST_F(AttestTest, LongestLineFitsTheCapacity) {
    // One less than PROPERTY_VALUE_MAX, which counts the terminator: 91 characters, the longest
    // model the capacity allows for.
    const std::string platform(PROPERTY_VALUE_MAX - 1, 'p');
    const std::string device(PROPERTY_VALUE_MAX - 1, 'd');
    ASSERT_EQ(property_set("ro.board.platform", platform.c_str()), 0);
    ASSERT_EQ(property_set("ro.product.device", device.c_str()), 0);
    const std::string top_bits(128, '9');  // both halves need a leading zero byte
    {
        // The other query fields take 242 characters with this platform name, so a fid of 781
        // brings the query to its limit of 1023. The line is then 12 + 91 + 1 + 1023 + 6 + 96 =
        // 1229 characters, which with the NUL fills the capacity.
        SignServer server({"--fid", std::string(781, 'f'), "--signature", top_bits});
        std::string line = request();
        EXPECT_EQ(line.size(), ECC_SIGN_REQUEST_CAPACITY - 1);
        // Two INTEGERs of 33 bytes give 2 + 2 * 35 = 72 bytes of DER, which is 96 characters
        // without padding.
        EXPECT_EQ(fields(line)["sign"].size(), 96u);
    }
    gTrovService.reset();
    // One character more makes the query 1024 long, and the request must be refused, not cut off.
    SignServer server({"--fid", std::string(782, 'f'), "--signature", top_bits});
    EXPECT_EQ(request(), "");
}

TEST(Base64, KnownEncodingsAndDecodings) {
    struct Case {
        Bytes data;
        const char* text;
    };
    // The rows cover zero, one, two and three bytes in the last group; the final row also needs
    // '/' and '+', the two characters that differ in the URL alphabet.
    const Case cases[] = {
            {{}, ""},
            {{'f'}, "Zg=="},
            {{'f', 'o'}, "Zm8="},
            {{'f', 'o', 'o'}, "Zm9v"},
            {{0xFF, 0x00, 0xFE, 0x7F}, "/wD+fw=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[16];
        // The returned count leaves out the NUL, and the comparison after it checks that the NUL
        // was written.
        EXPECT_EQ(base64_encode(c.data.data(), c.data.size(), out), static_cast<int>(strlen(c.text)));
        EXPECT_STREQ(out, c.text);
        char back[16];
        EXPECT_EQ(base64_decode(c.text, back), static_cast<int>(c.data.size()));
        EXPECT_EQ(Bytes(back, back + c.data.size()), c.data);
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // 256 bytes are 85 full groups and one started group, so 86 groups of 4 characters, 344 in
    // all, plus the NUL.
    std::string text(4 * 86 + 1, '\0');
    ASSERT_EQ(base64_encode(all.data(), all.size(), text.data()), 344);
    EXPECT_EQ(text.c_str(), b64(all));
    // 344 characters may decode to at most 86 * 3 = 258 bytes, the bound the decoder promises,
    // although only 256 are data.
    Bytes back(258);
    ASSERT_EQ(base64_decode(text.c_str(), reinterpret_cast<char*>(back.data())), 256);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 256), all);
}

TEST(Base64, DecodeSkipsBlanksStopsAtInvalidAndStaysWithinItsBound) {
    struct Case {
        const char* text;
        int result;
        const char* bytes;
    };
    // A character outside the alphabet fails the call even after a complete group, while missing
    // characters at the end only drop the last group.
    const Case cases[] = {
            {" Zm\r\n9v ", 3, "foo"},
            {"Zm9vYg", 3, "foo"},  // the unfinished group is dropped
            {"Zm*v", -1, ""},
            {"Zm9v*", -1, ""},
            {"Zg==", 1, "f"},
            {"Zm8=", 2, "fo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Exactly 3 bytes per 4 characters of text fit; the canary after them must survive.
        char out[8];
        std::memset(out, '#', sizeof out);
        int n = base64_decode(c.text, out);
        EXPECT_EQ(n, c.result);
        // After -1 the buffer may already hold bytes from earlier groups, so its content is not
        // compared.
        if (n > 0) {
            EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
        }
        // The longest text has 8 characters, blanks included, which allows 8 / 4 * 3 = 6 bytes.
        // Indexes 6 and 7 are therefore out of bounds for every row.
        EXPECT_EQ(out[6], '#');
        EXPECT_EQ(out[7], '#');
    }
    // The length is 1 on purpose: a null pointer with length 0 is what an empty vector may pass,
    // and that case must succeed.
    EXPECT_EQ(base64_encode(nullptr, 1, nullptr), -1);
    EXPECT_EQ(base64_decode(nullptr, nullptr), -1);
}

}  // namespace
