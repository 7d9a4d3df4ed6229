// palpo touch_raw's reading of the copy-raw buffers: the layout it reads them with, and the
// printing of one buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace touch_raw {

enum class Print { all, mutual, self, none };

// The buffers as the tool reads them: rows x columns mutual values, then rows + columns self
// values, the frame's key information and, further on, the algorithm's debug block.
struct View {
    int rows;
    int columns;
    const uint8_t* base;  // the first of `buffers` buffers of buffer_size bytes each
    size_t buffer_size;
    int buffers;
    int prev_points = 0;  // the debug block's point count of the buffer printed last
    int changes = 0;      // how often that count changed
};

// Whether every block a buffer is read for lies within buffer_size.
bool fits(const View& v);

// Prints buffer `index` (4-byte aligned, as the mapping is) in the given mode.
void print_buffer(View& v, int index, Print mode);

}  // namespace touch_raw
