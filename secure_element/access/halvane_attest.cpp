// The signed attestation request for a payment public key: the query text, its SHA-256 digest
// signed by the maker's signing service, and the signature as base64 of its DER encoding.
#define OPENSSL_SUPPRESS_DEPRECATED  // the SHA256_* calls are the ones this request is built with
#include "halvane_trov.h"

#include <android/binder_manager.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define SIGN_TAG "nfcpay-sign"
#define SLOGD(...) __android_log_print(ANDROID_LOG_DEBUG, SIGN_TAG, __VA_ARGS__)
#define SLOGI(...) __android_log_print(ANDROID_LOG_INFO, SIGN_TAG, __VA_ARGS__)
#define SLOGE(...) __android_log_print(ANDROID_LOG_ERROR, SIGN_TAG, __VA_ARGS__)

using aidl::vendor::korvan::hardware::aidl::trovservice::ITrovService;

KV_EXPORT std::shared_ptr<ITrovService> gTrovService;

namespace {

constexpr size_t kCoordinateLength = 32;
constexpr size_t kXOffset = 4;
constexpr size_t kYOffset = kXOffset + kCoordinateLength;
constexpr size_t kQueryCapacity = 1024;  // 1023 characters and the terminator
constexpr size_t kSignatureDigits = 128;  // r and s, 32 bytes each, in hex
constexpr size_t kSignatureBytes = kSignatureDigits / 2;
constexpr int kSignKeyType = 0;
constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerSequence = 0x30;
// The longest DER signature: two 33-byte INTEGERs (a leading zero before a set top bit).
constexpr size_t kMaxDerLength = 2 + 2 * (2 + kCoordinateLength + 1);
constexpr size_t kMaxSignLength = (kMaxDerLength + 2) / 3 * 4;

// The query around its variable parts, and the longest fid that keeps it within 1023
// characters with the longest platform value a property can hold.
constexpr char kQueryFormat[] = "appName=%s&cpuModel=%s&keyAlg=%s&pkX=%s&pkY=%s&tzId=%s";
constexpr size_t kQueryFixedLength = 42 + 9 + 12 + 44 + 44;
constexpr size_t kMaxFidLength = kQueryCapacity - 1 - kQueryFixedLength - (PROPERTY_VALUE_MAX - 1);
static_assert(kMaxFidLength == 781);
static_assert(kMaxSignLength == 96);
static_assert(ECC_SIGN_REQUEST_CAPACITY ==
              12 + (PROPERTY_VALUE_MAX - 1) + 1 + (kQueryCapacity - 1) + 6 + kMaxSignLength + 1);

// Guards gTrovService. The lookup runs under it so that concurrent first callers make one
// lookup; the registry and binder calls made there never call back into this library, and no
// other lock of the library is taken under it (the module mutex of the exchanges is unrelated).
std::mutex g_service_mutex;

// Drops the cached service when it is still `dead` (another caller may have replaced it).
void drop_service(const std::shared_ptr<ITrovService>& dead) {
    std::lock_guard<std::mutex> lock(g_service_mutex);
    if (gTrovService == dead) gTrovService.reset();
}

// Runs one call on the signing service. A service found dead is dropped and looked up again
// for one more try. False when there is no service or the call failed.
template <typename Call>
bool ask_service(const char* what, Call call) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<ITrovService> service = getTrovService();
        if (service == nullptr) {
            SLOGE("Unable to initialize the HIDL");
            return false;
        }
        ndk::ScopedAStatus status = call(*service);
        if (status.isOk()) return true;
        SLOGE("%s: signing service call failed: %s", what, status.getDescription().c_str());
        if (status.getStatus() != STATUS_DEAD_OBJECT) return false;
        drop_service(service);
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string base64_of(const uint8_t* data, size_t length) {
    std::string text((length + 2) / 3 * 4 + 1, '\0');
    int n = base64_encode(data, length, text.data());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string hex_of(const uint8_t* data, size_t length) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

// The fid and the platform values go into the request line as they stand: only the characters
// a device id or a platform name is made of (letters, digits and "-._~", none of which needs
// escaping in a query) are taken, so that no value can add or split fields of the line.
constexpr char kPlainCharacters[] = "letters, digits and \"-._~\"";
bool is_plain(const std::string& value) {
    for (char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (!plain) return false;
    }
    return true;
}

// True when all bytes are zero: r or s of zero is never a valid ECDSA signature.
bool all_zero(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (data[i] != 0) return false;
    return true;
}

std::string property_or(const char* key, const char* fallback) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, fallback);
    return value;
}

bool property_is_plain(const char* key, const std::string& value) {
    if (is_plain(value)) return true;
    SLOGE("%s: value with characters other than %s", key, kPlainCharacters);
    return false;
}

std::string device_model_or_default() {
    char model[PROPERTY_VALUE_MAX] = {};
    if (property_get("ro.product.device", model, "") > 0) return model;
    SLOGE("Failure in getting model name. Selecting TOLVO_DEVICE_MODEL as default");
    return "VANT";
}

}  // namespace

namespace halvane {

bool signature_bytes(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (text.size() != kSignatureDigits) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hex_value(text[i]);
        int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// One minimal DER INTEGER: leading zero bytes dropped (one byte kept), a 0x00 put back when
// the top bit of the first byte is set.
static void append_integer(const uint8_t* value, size_t length, std::vector<uint8_t>* der) {
    while (length > 1 && value[0] == 0) {
        ++value;
        --length;
    }
    bool pad = length > 0 && (value[0] & 0x80) != 0;
    der->push_back(kDerInteger);
    der->push_back(static_cast<uint8_t>(length + (pad ? 1 : 0)));
    if (pad) der->push_back(0x00);
    der->insert(der->end(), value, value + length);
}

std::vector<uint8_t> der_signature(const std::vector<uint8_t>& rs) {
    size_t half = rs.size() / 2;
    std::vector<uint8_t> body;
    append_integer(rs.data(), half, &body);
    append_integer(rs.data() + half, rs.size() - half, &body);
    body.insert(body.begin(), {kDerSequence, static_cast<uint8_t>(body.size())});
    return body;
}

}  // namespace halvane

std::shared_ptr<ITrovService> getTrovService() {
    std::lock_guard<std::mutex> lock(g_service_mutex);
    if (gTrovService != nullptr) {
        SLOGD(" ITrovService::getService() success");
        return gTrovService;
    }
    std::string name = std::string(ITrovService::descriptor) + "/default";
    ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    gTrovService = ITrovService::fromBinder(binder);
    if (gTrovService == nullptr) {
        SLOGE("Unable to initialize the AIDL");
        return nullptr;
    }
    SLOGI("%s: ITrovService::getService() returned %p (%s)", "getTrovService",
          static_cast<void*>(gTrovService.get()), gTrovService->isRemote() ? "remote" : "local");
    SLOGD(" ITrovService::getService() success");
    return gTrovService;
}

KV_EXPORT void ecc_sign_pubkey_cplc(tolvo_ecc_pubkey_t* key, char* out) {
    if (key == nullptr || out == nullptr) {
        SLOGE("ecc_sign_pubkey_cplc: invalid argument");
        return;
    }
    // Nothing but a complete, signed line is ever handed out.
    out[0] = '\0';

    std::string fid;
    if (!ask_service("getFid", [&](ITrovService& s) { return s.getFid(&fid); })) return;
    SLOGD("%s, fid = %s", "getFid", fid.c_str());
    if (fid.size() > kMaxFidLength) {
        SLOGE("getFid: fid of %zu characters, at most %zu", fid.size(), kMaxFidLength);
        return;
    }
    if (!is_plain(fid)) {
        SLOGE("getFid: fid with characters other than %s", kPlainCharacters);
        return;
    }
    // Both platform values are read before anything is signed: a line that one of them would
    // break is not asked for.
    std::string cpu_model = property_or("ro.board.platform", "KV7720");
    std::string device_model = device_model_or_default();
    if (!property_is_plain("ro.board.platform", cpu_model) ||
        !property_is_plain("ro.product.device", device_model))
        return;

    std::string pk_x = base64_of(key->bytes + kXOffset, kCoordinateLength);
    std::string pk_y = base64_of(key->bytes + kYOffset, kCoordinateLength);
    char query[kQueryCapacity];
    std::snprintf(query, sizeof query, kQueryFormat, "tsmclient", cpu_model.c_str(),
                  "ec-secp256r1", pk_x.c_str(), pk_y.c_str(), fid.c_str());
    SLOGD("%s", query);

    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX sha;
    SHA256_Init(&sha);
    SHA256_Update(&sha, query, std::strlen(query));
    SHA256_Final(digest, &sha);
    std::string digest_text = hex_of(digest, sizeof digest);
    SLOGD("digest: %s\n", digest_text.c_str());

    std::string signature;
    if (!ask_service("sign", [&](ITrovService& s) {
            SLOGE("keyType = %d, text = %s", kSignKeyType, digest_text.c_str());
            return s.sign(kSignKeyType, digest_text, &signature);
        }))
        return;
    SLOGD(" attk_sign : %s\n", signature.c_str());
    std::vector<uint8_t> rs;
    if (!halvane::signature_bytes(signature, &rs)) {
        SLOGE("sign: the signature is not %zu hexadecimal digits", kSignatureDigits);
        return;
    }
    if (all_zero(rs.data(), kSignatureBytes / 2) ||
        all_zero(rs.data() + kSignatureBytes / 2, kSignatureBytes / 2)) {
        SLOGE("sign: the signature has r or s of zero");
        return;
    }
    std::vector<uint8_t> der = halvane::der_signature(rs);
    std::string sign = base64_of(der.data(), der.size());
    SLOGD("sign_str_base64: %s\n", sign.c_str());

    std::snprintf(out, ECC_SIGN_REQUEST_CAPACITY, "deviceModel=%s&%s&sign=%s", device_model.c_str(),
                  query, sign.c_str());
    SLOGD("SIGN APDU : %s\n", out);
}
