// A whole tuning file through its check and decipher: the input is the payload; the first byte
// says whether the file carries the payload's true SHA-1 (so that the decipher and the parser
// run) or the input's own first 20 bytes (so that the check itself is tried).
#include "tuning_file.h"

#include <log_capture.h>
#include <openssl/sha.h>

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        log_stderr_set_quiet(1);
        char dir[] = "/tmp/kv-tuning-fuzz-XXXXXX";
        if (mkdtemp(dir) == nullptr) __builtin_trap();
        setenv("DEVICE_ROOT", dir, 1);
        return std::string(dir);
    }();
    if (size < 1) return 0;
    const bool true_digest = (data[0] & 1) != 0;
    ++data;
    --size;
    std::string file;
    if (true_digest) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(data, size, digest);
        file.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    file.append(reinterpret_cast<const char*>(data), size);
    std::ofstream(root + "/tuning.bin", std::ios::binary | std::ios::trunc) << file;
    auto blocks = quavrel::read_tuning_file("/tuning.bin");
    if (blocks == nullptr) __builtin_trap();
    return 0;
}
