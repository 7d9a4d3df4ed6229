// se_host: loads libhalvane the way the secure element service does (dlopen), runs a script of
// channel calls against the simulated secure element and prints every response in hex with its
// status word.
#include <device_root.h>
#include <halvane.h>
#include <se_trusted_app.h>
#include <seravo_fake.h>
#include <utils/parse_number.h>

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The limits and status words given here repeat kMaxVendor, kMaxChannels and kSelectStatusWords
// below; the parser goes by those, so change both together.
const char kUsage[] =
        "usage: se_host [options] [script]\n"
        "Runs a script of secure element calls through libhalvane (standard input without a "
        "script).\n"
        "options:\n"
        "  --lib PATH            library to load (default: /vendor/lib64/libhalvane.so in the "
        "device root)\n"
        "  --vendor N            eSE vendor number, 0 to 255 (default 3)\n"
        "  --applet AID[:FCI[:SW]]  an applet of the card, hex; SW 9000 (default), 6283, 6985 or "
        "6999\n"
        "  --answer CMD:RESPONSE  the card answers RESPONSE to the command CMD, hex\n"
        "  --atr HEX             the card's answer-to-reset\n"
        "  --channels N          channels of the card, the basic one included, 1 to 20 (default "
        "20)\n"
        "script lines:\n"
        "  init                  start-up (interface reset, version byte)\n"
        "  basic                 open the basic channel\n"
        "  open AID              open a logical channel and select AID\n"
        "  send APDU             send an APDU\n"
        "  close N               close channel N\n"
        "  end                   close the basic channel\n"
        "  atr                   read the answer-to-reset\n"
        "  attest KEYFILE        print the signed attestation request for the P-256 public key\n"
        "                        in KEYFILE (PEM, or the 68-byte key record)\n";

// Entry points found by load(). The signatures must match the library's exactly: the cast from
// dlsym() checks nothing, and a vector passed by reference also needs the same standard library on
// both sides.
struct Api {
    int (*ese_init)();
    int (*ese_open)();
    int (*ese_close)();
    uint32_t (*openChannel)(const Bytes&, uint8_t, int*, uint8_t*, int*, bool);
    uint32_t (*transmitApdu)(const Bytes&, bool, uint32_t, uint8_t*, int*);
    uint32_t (*closeGPChannel)(uint8_t);
    uint32_t (*getATR)(uint8_t*, uint32_t*);
    void (*attest)(tolvo_ecc_pubkey_t*, char*);
};

template <typename F>
bool resolve(void* lib, const char* symbol, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, symbol));
    if (*out == nullptr) std::fprintf(stderr, "se_host: missing symbol %s\n", symbol);
    return *out != nullptr;
}

// The handle is not closed, since the function pointers stay in use until the process ends. The
// lookup stops at the first missing symbol, which leaves api half filled, so it is unusable after
// false.
bool load(const std::string& path, Api* api) {
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (lib == nullptr) {
        std::fprintf(stderr, "se_host: cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    // The names are mangled C++ names, which encode the parameter types: a function that takes
    // other parameters is reported missing instead of being called wrongly. The return type is not
    // encoded, so a change there goes unnoticed.
    return resolve(lib, "_Z8ese_initv", &api->ese_init) &&
           resolve(lib, "_Z8ese_openv", &api->ese_open) &&
           resolve(lib, "_Z9ese_closev", &api->ese_close) &&
           resolve(lib, "_Z11openChannelRKSt6vectorIhSaIhEEhPiPhS4_b", &api->openChannel) &&
           resolve(lib, "_Z12transmitApduRKSt6vectorIhSaIhEEbjPhPi", &api->transmitApdu) &&
           resolve(lib, "_Z14closeGPChannelh", &api->closeGPChannel) &&
           resolve(lib, "_Z14halvane_getATRPhPj", &api->getATR) &&
           resolve(lib, "_Z20ecc_sign_pubkey_cplcP18tolvo_ecc_pubkey_tPc", &api->attest);
}

// Two digits make a byte, so odd lengths fail. Empty text succeeds with no bytes, and callers that
// need some check for it. After a failure out may hold the bytes read so far.
bool parse_hex(const std::string& text, Bytes* out) {
    out->clear();
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both digits are checked first because stoul() accepts more than digits: "+9" would pass
        // as 9.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Whole numbers are decimal (utils/parse_number.h).
using platform::parse_number;

std::string hex(const uint8_t* data, size_t length) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        s += b;
    }
    return s;
}

// " response … SW …" of a response; empty when there is none.
std::string response_text(const uint8_t* data, int length) {
    if (length <= 0) return "";
    if (length < 2) return " response " + hex(data, static_cast<size_t>(length));
    // The last two bytes are the status word: 6F 00 90 00 gives " response 6F00 SW 9000", and 90
    // 00 alone just " SW 9000".
    size_t n = static_cast<size_t>(length);
    std::string sw = " SW " + hex(data + n - 2, 2);
    return n == 2 ? sw : " response " + hex(data, n - 2) + sw;
}

// An empty part at the end is lost, one elsewhere is kept: "A0:" gives one part, "A0::6283" three
// with an empty middle. Empty text gives none.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// The key record of a P-256 public key file: PEM ("PUBLIC KEY"), or the record's 68 bytes as
// they stand. Empty text on success, else what went wrong.
std::string read_key(const std::string& path, tolvo_ecc_pubkey_t* key) {
    // Opening a directory for reading can succeed, so it is tested apart. errno must be 0 on
    // entry: then it is still 0 in that case and EISDIR is reported.
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path))
        return std::string("cannot read: ") + std::strerror(errno != 0 ? errno : EISDIR);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *key = {};
    if (data.rfind("-----BEGIN", 0) != 0) {
        if (data.size() != sizeof key->bytes) return "neither PEM nor a 68-byte key record";
        std::memcpy(key->bytes, data.data(), sizeof key->bytes);
        return "";
    }
    // The BIO reads data in place without a copy, so data has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
            PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    char curve[32] = {};
    // A key of another type is refused here as well as one on another curve. prime256v1 is
    // OpenSSL's name for P-256.
    if (!pkey || EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve,
                                                sizeof curve, nullptr) != 1 ||
        std::string(curve) != "prime256v1")
        return "no P-256 public key";
    // Null asks OpenSSL to allocate the numbers. BN_free() accepts null, so both are freed
    // whichever step failed.
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    // Each coordinate is padded to 32 bytes, or one with leading zero bytes would come out short
    // and shift. X takes bytes 4 to 35 and Y 36 to 67; the first four stay as cleared above.
    bool ok = EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
              EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
              BN_bn2binpad(x, key->bytes + 4, 32) == 32 && BN_bn2binpad(y, key->bytes + 36, 32) == 32;
    BN_free(x);
    BN_free(y);
    return ok ? "" : "no P-256 public key";
}

// Runs one script line; false when the call failed or the line was not understood.
bool run_line(const Api& api, const std::string& line, Bytes& buffer) {
    std::istringstream in(line);
    std::string verb, arg;
    in >> verb >> arg;
    // Empty lines and # lines count as done, so they do not spoil the exit status.
    if (verb.empty() || verb[0] == '#') return true;
    char status[32];
    if (verb == "init" || verb == "basic" || verb == "end") {
        int r = verb == "init"    ? api.ese_init()
                : verb == "basic" ? api.ese_open()
                                  : api.ese_close();
        std::printf("%s: result %d\n", verb.c_str(), r);
        return r == 0;
    }
    if (verb == "atr") {
        uint8_t atr[33];
        uint32_t length = 0;
        uint32_t r = api.getATR(atr, &length);
        std::snprintf(status, sizeof status, "0x%08X", r);
        std::printf("atr: status %s atr %s\n", status, r == 0 ? hex(atr, length).c_str() : "");
        return r == 0;
    }
    if (verb == "attest") {
        tolvo_ecc_pubkey_t key;
        // read_key() tells a failed open from a directory by errno, so an old value must not be
        // left in it.
        errno = 0;
        std::string error = arg.empty() ? "no key file" : read_key(arg, &key);
        if (!error.empty()) {
            std::printf("attest %s: %s\n", arg.c_str(), error.c_str());
            return false;
        }
        // attest() returns nothing, so the text is the only sign of success. The buffer starts as
        // zeros: if the library writes nothing, the request reads as empty and the line fails.
        std::vector<char> request(ECC_SIGN_REQUEST_CAPACITY);
        api.attest(&key, request.data());
        bool signed_line = request[0] != '\0';
        std::printf("attest %s: %s\n", arg.c_str(), signed_line ? request.data() : "failed");
        return signed_line;
    }
    Bytes bytes;
    if (verb == "open" || verb == "send") {
        if (!parse_hex(arg, &bytes) || (verb == "send" && bytes.empty())) {
            std::printf("%s %s: bad hex\n", verb.c_str(), arg.c_str());
            return false;
        }
        // Set beforehand so that a call that writes neither prints no channel and no response. The
        // buffer is shared by all lines and may still hold an earlier answer; only length bytes of
        // it belong to this one.
        int length = 0;
        int channel = -1;
        uint32_t r = verb == "open"
                             ? api.openChannel(bytes, 0x00, &channel, buffer.data(), &length, false)
                             : api.transmitApdu(bytes, false, 0, buffer.data(), &length);
        std::snprintf(status, sizeof status, "0x%08X", r);
        std::string channel_text =
                verb == "open" && channel >= 0 ? " channel " + std::to_string(channel) : "";
        std::printf("%s %s:%s status %s%s\n", verb.c_str(), arg.c_str(), channel_text.c_str(),
                    status, response_text(buffer.data(), length).c_str());
        // The line succeeds by the returned status alone; a status word in the response is printed
        // but not judged.
        return r == 0;
    }
    if (verb == "close") {
        long channel = 0;
        // The range makes the cast to uint8_t below lossless; 256 would otherwise close channel 0.
        if (!parse_number(arg, 0, 255, &channel)) {
            std::printf("close %s: bad channel\n", arg.c_str());
            return false;
        }
        uint32_t r = api.closeGPChannel(static_cast<uint8_t>(channel));
        std::snprintf(status, sizeof status, "0x%08X", r);
        std::printf("close %ld: status %s\n", channel, status);
        return r == 0;
    }
    std::printf("%s: unknown command\n", verb.c_str());
    return false;
}

// The simulated card is created with the options, so --applet, --answer, --atr and --channels
// change it while they are parsed and main() only passes it on.
struct Options {
    std::string lib_path = platform::device_path("/vendor/lib64/libhalvane.so");
    std::string script_path;
    long vendor = 3;
    std::shared_ptr<se_sim::SecureElement> se = std::make_shared<se_sim::SecureElement>();
};

constexpr int kExitUsage = 2;
constexpr long kMaxVendor = 255;
constexpr long kMaxChannels = 20;  // the basic channel and 19 logical ones
// Status words a simulated applet may answer to its SELECT.
constexpr uint16_t kSelectStatusWords[] = {0x9000, 0x6283, 0x6985, 0x6999};

// "A000:6F00:6283" gives AID A0 00, FCI 6F 00 and status word 0x6283. A missing part keeps what
// the Applet starts with. The status word is stored before it is checked, so after false the
// applet must be dropped.
bool parse_applet(const std::string& text, se_sim::Applet* applet) {
    std::vector<std::string> parts = split(text, ':');
    Bytes sw;
    bool ok = !parts.empty() && parts.size() <= 3 && parse_hex(parts[0], &applet->aid) &&
              !applet->aid.empty() && (parts.size() < 2 || parse_hex(parts[1], &applet->fci)) &&
              (parts.size() < 3 || (parse_hex(parts[2], &sw) && sw.size() == 2));
    if (!ok) return false;
    if (sw.empty()) return true;
    applet->select_sw = static_cast<uint16_t>(sw[0] << 8 | sw[1]);
    return std::find(std::begin(kSelectStatusWords), std::end(kSelectStatusWords),
                     applet->select_sw) != std::end(kSelectStatusWords);
}

// Parses the command line; returns -1 to go on, else the exit status (usage errors: 2).
int parse_options(int argc, char** argv, Options* o) {
    auto bad = [](const char* what, const char* value) {
        std::fprintf(stderr, "se_host: bad %s %s\n", what, value);
        return kExitUsage;
    };
    // An option without its value matches no branch with has_value and ends in the usage error, as
    // does a second script path. Options take effect in order, and --help returns at once without
    // looking at the rest.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        long number = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--lib" && has_value) {
            o->lib_path = argv[++i];
        } else if (a == "--vendor" && has_value) {
            if (!parse_number(argv[++i], 0, kMaxVendor, &o->vendor)) return bad("vendor", argv[i]);
        } else if (a == "--channels" && has_value) {
            if (!parse_number(argv[++i], 1, kMaxChannels, &number))
                return bad("channel count", argv[i]);
            o->se->set_max_channels(static_cast<int>(number));
        } else if (a == "--atr" && has_value) {
            Bytes atr;
            if (!parse_hex(argv[++i], &atr)) return bad("ATR", argv[i]);
            o->se->set_atr(atr);
        } else if (a == "--applet" && has_value) {
            se_sim::Applet applet;
            if (!parse_applet(argv[++i], &applet)) return bad("applet", argv[i]);
            o->se->add_applet(applet);
        } else if (a == "--answer" && has_value) {
            std::vector<std::string> parts = split(argv[++i], ':');
            Bytes command, response;
            if (parts.size() != 2 || !parse_hex(parts[0], &command) ||
                !parse_hex(parts[1], &response))
                return bad("answer", argv[i]);
            o->se->script(command, response);
        } else if (!a.empty() && a[0] != '-' && o->script_path.empty()) {
            o->script_path = a;
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int exit_status = parse_options(argc, argv, &options);
    if (exit_status >= 0) return exit_status;
    std::shared_ptr<se_sim::SecureElement> se = options.se;
    std::string lib_path = options.lib_path;
    std::string script_path = options.script_path;
    int vendor = static_cast<int>(options.vendor);

    // The vendor number, card and trusted app are put in place before the library is loaded,
    // because its initialisers already run inside dlopen().
    seravo_fake::set_vendor_id(vendor);
    se_sim::follow_vendor_power(se);
    se_sim::register_trusted_app(std::make_shared<se_sim::SeTrustedApp>(se));
    Api api{};
    // Setup errors exit with 2, which keeps them apart from 1, a script with a failed line.
    if (!load(lib_path, &api)) return kExitUsage;

    std::ifstream file;
    if (!script_path.empty()) {
        if (std::filesystem::is_directory(script_path)) errno = EISDIR;
        else file.open(script_path);
        if (!file.is_open()) {
            std::fprintf(stderr, "se_host: cannot read %s: %s\n", script_path.c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
    }
    std::istream& script = script_path.empty() ? std::cin : file;
    Bytes buffer(65539);
    bool ok = true;
    std::string line;
    while (std::getline(script, line)) {
        // run_line() stands before && so that the lines after a failed one still run; the failure
        // stays in ok.
        ok = run_line(api, line, buffer) && ok;
        // Output already printed is kept if a later call brings the process down.
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
