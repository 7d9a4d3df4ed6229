// Copy-raw step: the model input of every processed frame goes into the next buffer of the
// driver's copy-raw region (read by the live raw view tool) and to the models library.
#include "touch_hal.h"
#include "kinora_seam.h"
#include "thp_alg.h"
#include "thp_context.h"
#include "thp_log.h"

#include <cstring>

namespace {

// Lays one processed frame out in the current copy-raw buffer as consecutive pieces, each written
// through put. A frame goes through in a fixed order: the counter is raised, the pieces are
// copied, the models library gets the raw matrix, the buffer index moves on, and the driver is
// notified last. The index, buffer pointers and sizes live in the shared hal_context, which
// hal_fops_open fills beforehand.
int32_t& copy_counter() {
    return thp_daemon_context().node.copy_counter;
}

// Writes one piece when it fits the buffer (an exact fit included).
bool put(uint8_t* buf, uint32_t size, uint32_t offset, const void* src, uint32_t length) {
    // The sum is made in 64 bits, so a large offset plus length cannot wrap round and pass the
    // check.
    if (src == nullptr || static_cast<uint64_t>(offset) + length > size) return false;
    std::memcpy(buf + offset, src, length);
    return true;
}

}  // namespace

extern "C" {

// Same sum as all_size in the copy step, so the two must change together. With 16 columns and 36
// rows, m is 2304 and s is 208, which gives 6912 + 624 + 864 = 8400 bytes.
int hal_copy_raw_all_size(int columns, int rows) {
    const int m = rows * columns * 4, s = (rows + columns) * 4;
    return 3 * m + 3 * s + 864;
}

void hal_copy_raw_data_and_notify(model_data_accessor raw_fn, model_data_accessor self_fn,
                                  int columns, int rows, struct FRAME_DATA* frame) {
    int32_t* raw = raw_fn != nullptr ? raw_fn() : nullptr;
    int32_t* self = self_fn != nullptr ? self_fn() : nullptr;
    thp_hal_log(THP_LOG_DETAIL, "%s:raw_data %p, sc data %p", "hal_copy_raw_data_and_notify",
                static_cast<void*>(raw), static_cast<void*>(self));
    if (raw == nullptr || self == nullptr || frame == nullptr) return;
    hal_context* ctx = hal_get_context();
    // A zero buffer count has to stop here, because the index is later taken modulo that count.
    if (ctx->raw_buf_num == 0 || rows <= 0 || columns <= 0) return;
    uint8_t* buf = ctx->raw_buf[ctx->raw_index];
    thp_hal_log(THP_LOG_DETAIL, "%s:save raw data in index %d, %p", "hal_copy_raw_data_and_notify",
                static_cast<int>(ctx->raw_index), static_cast<void*>(buf));
    ++copy_counter();

    const uint32_t size = ctx->raw_buf_size;
    const uint32_t m = static_cast<uint32_t>(rows * columns * 4);
    const uint32_t s = static_cast<uint32_t>((rows + columns) * 4);
    const auto* info = frame->key_debug_infor;
    const auto* words = reinterpret_cast<const int32_t*>(info);
    const int scan_type = info != nullptr ? words[TP_KEY_DEBUG_SCAN_TYPE_WORD] : 0;

    // The stamp replaces the first cell in the buffer only, and only after the matrix fitted; raw
    // itself stays unchanged for the models library below.
    if (put(buf, size, 0, raw, m) && scan_type == 11) std::memcpy(buf, &copy_counter(), 4);
    put(buf, size, m, self, s);

    const uint32_t all_size = 3 * m + 3 * s + 864;
    if (info != nullptr && info->close_marker == TP_KEY_DEBUG_CLOSE_MARKER) {
        touch_frame_key_infor key;
        // The record is copied out whole, so fields not set below must read as zero.
        std::memset(&key, 0, sizeof key);
        key.time = frame->time;
        key.frame_cnt = frame->frame_cnt;
        key.ic_frame_cnt = frame->ic_cnt;
        key.ic_head_cnt = frame->ic_head_cnt;
        key.point_num = words[2];
        key.mc_peak_num = words[123];
        key.mc_diff_max = words[133];
        key.mc_diff_min = words[134];
        key.hal_test_debug_cnt = copy_counter();
        std::memcpy(key.debug_words, &words[141], sizeof key.debug_words);
        key.report_point_num = words[158];
        key.raw_data_size_max = static_cast<int32_t>(size);
        put(buf, size, m + s, &key, sizeof key);
        // Scan type picks which maps fill the second and third pair. Type 9, for example, gives
        // raw_map with sc_raw, then base_map with sc_base; type 10 changes the second pair
        // instead.
        const int32_t* raw2 = scan_type == 10 ? info->diff_map : info->raw_map;
        const int32_t* self2 = scan_type == 10 ? info->sc_diff : info->sc_raw;
        const int32_t* raw3 = scan_type == 8   ? info->diff_map
                              : scan_type == 9 ? info->base_map
                                               : info->raw_diff_map;
        const int32_t* self3 = scan_type == 8   ? info->sc_diff
                               : scan_type == 9 ? info->sc_base
                                                : info->sc_raw_diff2;
        put(buf, size, m + s + 120, raw2, m);
        put(buf, size, 2 * m + s + 120, self2, s);
        put(buf, size, 2 * m + 2 * s + 120, raw3, m);
        put(buf, size, 3 * m + 2 * s + 120, self3, s);
        put(buf, size, 3 * m + 3 * s + 120, info, sizeof(tp_key_debug_infor));
        // The total is patched into the key record already in the buffer, whose size field was
        // zero until now, after the other pieces are written.
        const int32_t size_word = static_cast<int32_t>(all_size);
        put(buf, size, m + s + offsetof(touch_frame_key_infor, raw_data_size), &size_word, 4);
    }
    if (all_size > size)
        thp_hal_log(THP_LOG_ERR, "%s:err all_size %d  all_size_limit %d",
                    "hal_copy_raw_data_and_notify", static_cast<int>(all_size),
                    static_cast<int>(size));
    kinora_update_data(raw, info != nullptr ? words[158] : 0);
    // The index wraps after the last buffer: with 4 buffers, 3 is followed by 0.
    ctx->raw_index = (ctx->raw_index + 1) % ctx->raw_buf_num;
    korvan_touch_ioctl(TOUCH_IOC_NR_RAW_BUF, 0, nullptr, TOUCH_IOC_DIR_WRITE);
}

}  // extern "C"
