// Frame layouts fed with arbitrary mapped-buffer contents: the first byte chooses the layout,
// the rest is the buffer. Checks and decoding must never read beyond the buffer.
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Layout {
    hw_project_info info;
    tp_frame* slots[1] = {};
    bool ready = false;
};

Layout g_layouts[3];
FRAME_DATA g_out;

Layout& layout(int type) {
    Layout& l = g_layouts[type];
    if (!l.ready) {
        thp_hal_log_set_level(0);
        std::memset(&l.info, 0, sizeof l.info);
        l.info.info.frame_data_page_size = 1;
        l.info.hw.hal_row_num = 18;
        l.info.hw.hal_col_num = 40;
        l.info.hw.hal_node_num = 720;
        l.info.hw.hal_snode_num = 58;
        l.info.hw.hal_nnode_num = type == 1 ? 16 : 0;
        l.info.hw.scan_freq_num = 4;
        l.info.hw.kb_raw_normalize = type == 1 ? 1 : 0;
        frame_data_ops_select(type);
        l.ready = init_frame_data_memory(l.slots, &l.info, 1) == 0;
    }
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int type = data[0] % 3;
    Layout& l = layout(type);
    if (!l.ready) return 0;
    frame_data_ops_select(type);
    // Exactly one buffer, so that any read beyond it is caught.
    std::vector<uint8_t> buffer(4096, 0);
    std::memcpy(buffer.data(), data + 1, std::min<size_t>(size - 1, buffer.size()));
    if (copy_frame_data_from_mmap(l.slots[0], buffer.data()) == 0)
        decode_frame_data(l.slots[0], &g_out, &l.info);
    return 0;
}
