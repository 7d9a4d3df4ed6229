// palpo touch_raw's reading of one copy-raw buffer: any rows and columns the daemon or the driver
// may give (a negative count is never used: the tool then takes the driver's 16-bit ones), any
// buffer size and any content. A layout the tool accepts must keep every read inside the buffer.
// Input: rows and columns (int32 each, little-endian), a byte choosing the print mode (% 3: all,
// mutual, self), then the buffer's bytes.
#include "touch_raw.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The tool's lines go nowhere.
struct Quiet {
    Quiet() {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Quiet quiet;
    if (size < 9) return 0;
    int32_t rows = 0, columns = 0;
    std::memcpy(&rows, data, 4);
    std::memcpy(&columns, data + 4, 4);
    const touch_raw::Print mode = data[8] % 3 == 0   ? touch_raw::Print::all
                                  : data[8] % 3 == 1 ? touch_raw::Print::mutual
                                                     : touch_raw::Print::self;
    if (rows < 0 || columns < 0) return 0;
    data += 9;
    size = (size - 9) & ~size_t{3};
    // Exactly the buffer's bytes, aligned as the mapping is: a read past them is reported.
    std::vector<int32_t> words(size / 4);
    if (size != 0) std::memcpy(words.data(), data, size);
    touch_raw::View v{rows, columns, reinterpret_cast<const uint8_t*>(words.data()), size, 1};
    if (!touch_raw::fits(v)) return 0;
    touch_raw::print_buffer(v, 0, mode);
    return 0;
}
