// The act waveform file: its 32-byte header, read from the first bytes of the file, and its
// int8 samples, converted block by block for the actuator before they go to the ring.
#pragma once

#include "device_protocol.h"

#include <cstddef>
#include <cstdint>

namespace quavrel {

class DispEqualiza;

// The header begins with these bytes, "act" and one more; the rest follows only after them.
inline constexpr size_t kActMagicBytes = 4;
// True when the bytes (size of them) begin with "act".
bool act_magic(const uint8_t* bytes, size_t size);
// The header from the first size bytes of a file (at most 32 are used): true when they begin with
// "act", *head then holding them and zeros after them; else *head is all zeros.
bool act_parse_head(const uint8_t* bytes, size_t size, ActHead* head);
// Converts n samples in place for the header's format (0 plain, 2 equalised) with the renderer;
// false for any other format, the samples then left alone.
bool act_convert_samples(DispEqualiza* renderer, uint8_t format, int8_t* samples, int n);

}  // namespace quavrel
