/*
 * Recognises an act file by its first bytes, copies its header raw into a zeroed ActHead, and
 * sends sample blocks to the renderer's plain or equalised conversion according to the header's
 * format byte. It keeps no state between calls.
 */
#include "act_data.h"

#include "renderer.h"

#include <algorithm>
#include <cstring>

namespace quavrel {

bool act_magic(const uint8_t* bytes, size_t size) {
    return size >= kActMagicBytes && std::memcmp(bytes, "act", 3) == 0;
}

bool act_parse_head(const uint8_t* bytes, size_t size, ActHead* head) {
    *head = ActHead{};
    if (!act_magic(bytes, size)) return false;
    std::memcpy(static_cast<void*>(head), bytes, std::min(size, sizeof(ActHead)));
    return true;
}

bool act_convert_samples(DispEqualiza* renderer, uint8_t format, int8_t* samples, int n) {
    if (format == 0) {
        renderer->convert_act(samples, n);
    } else if (format == 2) {
        renderer->convert_act_equalised(samples, n);
    } else {
        return false;
    }
    return true;
}

}  // namespace quavrel
