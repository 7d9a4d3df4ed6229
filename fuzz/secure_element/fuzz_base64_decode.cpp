// base64_decode on arbitrary text: never writes more than 3 bytes per 4 characters read.
#include <halvane.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL, as the caller's text ends
    size_t bound = text.size() / 4 * 3;
    std::vector<char> out(bound + 1);  // one byte of room so that an empty bound is no null
    int n = base64_decode(text.c_str(), out.data());
    if (n > static_cast<int>(bound)) std::abort();
    if (n >= 0) {
        std::vector<char> again(static_cast<size_t>(n) / 3 * 4 + 8);
        base64_encode(reinterpret_cast<const uint8_t*>(out.data()), static_cast<size_t>(n),
                      again.data());
    }
    return 0;
}
