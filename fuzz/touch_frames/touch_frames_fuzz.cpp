// Frame layouts fed with arbitrary mapped-buffer contents. The first byte chooses the layout
// (value % 3: A, B, C) and whether the harness fills in the frame's checksums before the copy
// (all but one value in eight of value / 3), the rest is the buffer. Random bytes almost never
// pass a checksum, so without the filling only the checks would be exercised; the inputs left
// as they are keep the checks' failure paths covered. Checks and decoding must never read
// beyond the buffer.
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBuffer = 4096;  // one page
constexpr int kNodes = 720, kSelf = 58;

hw_project_info g_info;
tp_frame* g_slots[1] = {};
int g_type = -1;  // the layout whose slot is allocated
FRAME_DATA g_out;

void put16(uint8_t* p, uint32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}
void put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
uint16_t get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The checksum word at byte 28 of A and C, the head and body sums of B.
void fill_checksums(int type, uint8_t* frame) {
    if (type == 0) {
        put32(frame + 28, thp_crc32_a(frame + 44, (2 * (kNodes + kSelf) + 64) / 4 - 5));
    } else if (type == 2) {
        const uint16_t length = get16(frame + 68);
        if (length < 24) {
            put32(frame + 28, 0xA55Au);
        } else if (44u + 4u * (length / 4u - 5u) <= kBuffer) {
            put32(frame + 28, thp_checksum_c(frame + 44, length / 4 - 5));
        }
    } else {
        uint8_t* h = frame + 24;
        uint32_t head = 0;
        for (int i = 0; i < 14; ++i) head += h[i];
        put16(h + 14, head);
        const uint32_t len = get16(h + 3);
        if (len < 4 || 24 + len > kBuffer) return;
        const uint32_t body = len - 4;
        uint32_t sum = 0;
        for (uint32_t i = 0; i + 1 < body; i += 2) sum += get16(h + i);
        if (body & 1u) sum += h[body - 1];
        put32(h + body, sum);
    }
}

// The slot of the layout, allocated again when the layout changes (the geometry is the layout's).
bool select_layout(int type) {
    if (type == g_type) return g_slots[0] != nullptr;
    if (g_type >= 0) release_frame_data_memory(g_slots, 1);
    std::free(g_info.normalize_k_list);
    g_info.normalize_k_list = nullptr;
    frame_data_ops_select(type);
    g_type = type;
    return init_frame_data_memory(g_slots, &g_info, 1) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    thp_hal_log_set_level(0);
    std::memset(&g_info, 0, sizeof g_info);
    g_info.info.frame_data_page_size = 1;
    g_info.hw.hal_row_num = 18;
    g_info.hw.hal_col_num = 40;
    g_info.hw.hal_node_num = kNodes;
    g_info.hw.hal_snode_num = kSelf;
    g_info.hw.hal_nnode_num = 16;  // the third array of B
    g_info.hw.scan_freq_num = 4;
    g_info.hw.kb_raw_normalize = 1;  // B collects its normalisation frames
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int type = data[0] % 3;
    const bool fill = (data[0] / 3) % 8 != 0;
    if (!select_layout(type)) return 0;
    // Exactly one buffer, so that any read beyond it is caught.
    std::vector<uint8_t> buffer(kBuffer, 0);
    std::memcpy(buffer.data(), data + 1, std::min<size_t>(size - 1, buffer.size()));
    if (fill) fill_checksums(type, buffer.data());
    if (copy_frame_data_from_mmap(g_slots[0], buffer.data()) == 0)
        decode_frame_data(g_slots[0], &g_out, &g_info);
    return 0;
}
