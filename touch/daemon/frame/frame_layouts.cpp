// The three frame layouts: slot allocation, checksum and copy of a mapped frame, decoding into
// FRAME_DATA. Every count comes from the panel description and is checked against the mapped
// buffer size once at init; per-frame lengths are checked before they are used.
#include "alg_context.h"
#include "frame_data.h"
#include "frame_types.h"
#include "frame_bytes.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdlib>
#include <cstring>

using thp_frame::rd16;
using thp_frame::rd32;
using thp_frame::rd64;

namespace {

// Layouts A and C share these 88 header bytes. The copy routines, the two decoders and the
// checksum start at byte 44 all count offsets from the start of the mapped frame, so the values
// begin at byte 88.
constexpr int kHeaderA = 88;
// decode_c splits the trailer completely: two 16-bit words, two 48-byte blocks and a final 4
// bytes, 2 + 2 + 48 + 48 + 4 = 104.
constexpr int kTrailerC = 104;

// Layout B: a 24-byte prefix, then the frame head H; the offsets below are from H. The value
// arrays follow the head with fixed gaps between them; cur_frame_len counts from H and includes
// the body checksum at its end.
namespace layout_b {
constexpr int kPrefix = 24;
constexpr int kIndexHead = 1;      // 16-bit frame index head
constexpr int kFrameLen = 3;       // 16-bit cur_frame_len
constexpr int kHeadSumBytes = 14;  // bytes 0 to 13 are summed ...
constexpr int kHeadSum = 14;       // ... into this 16-bit head checksum
constexpr int kHeadChecked = 16;   // bytes dumped when the head checksum fails
constexpr int kRate = 20;          // 16-bit report rate, Hz
constexpr int kFwStatus = 22;      // 32-bit firmware status
constexpr int kIcMsTime = 146;     // 8-bit
constexpr int kIcCnt = 148;        // 16-bit controller frame count
constexpr int kScanTimes = 168;    // 16-bit fw_normalize_scan_times
constexpr int kScanFreq = 172;     // 16-bit scan frequency
constexpr int kFreqNo = 174;       // 16-bit frequency number
constexpr int kKind = 176;         // 8-bit frame kind
constexpr int kHead = 178;         // head bytes kept; the N raw values start here
constexpr int kAfterRaw = 16;      // bytes between the raw and the self values
constexpr int kNoiseBlock = 38;    // bytes after the self values
constexpr int kAfterThird = 12;    // bytes after the third array
constexpr int kMinFrameLen = 4;    // the body checksum alone
constexpr int kIndexTailBack = 6;  // 16-bit frame index tail at cur_frame_len - 6
constexpr int kBodySumBack = 4;    // 32-bit body checksum at cur_frame_len - 4
// Noise block: six 16-bit noise values from byte 6, one 16-bit value per frequency from 22.
constexpr int kNoise = 6;
// Eight 16-bit values from byte 22 end at byte 38, exactly the size of the noise block, so
// kFreqNoiseMax cannot grow without the block growing too.
constexpr int kFreqNoise = 22;
constexpr int kFreqNoiseMax = 8;
// Fixed bytes of a frame besides its 2 (N + S + T) value bytes.
constexpr int kFixed = kPrefix + kHead + kAfterRaw + kNoiseBlock + kAfterThird;

// These three offsets chain, each building on the one before, and all count from H. With 600 raw
// and 50 self values the self values start at 178 + 1200 + 16 = 1394, the noise block at 1394 +
// 100 = 1494 and the third array at 1494 + 38 = 1532.
constexpr int self_at(int n) {
    return kHead + 2 * n + kAfterRaw;
}
constexpr int noise_at(int n, int sn) {
    return self_at(n) + 2 * sn;
}
constexpr int third_at(int n, int sn) {
    return noise_at(n, sn) + kNoiseBlock;
}
static_assert(self_at(0) == 194 && noise_at(0, 0) == 194 && third_at(0, 0) == 232);
static_assert(kFixed == 24 + 232 + 12);
// The tail index of the shortest frame still lies inside the mapped frame (in the prefix).
static_assert(kPrefix + kMinFrameLen >= kIndexTailBack);
}  // namespace layout_b

// Geometry of the active layout, fixed at init.
struct Geometry {
    int nodes = 0;   // N
    int snodes = 0;  // S
    int nnodes = 0;  // T (layout B)
    uint32_t buf_size = 0;
    int rows = 0;
    int columns = 0;
    int freq_num = 0;
    bool kb_normalize = false;
};
// Shared by all three layouts and written only by a successful take_geometry; the copy and decode
// routines size their work from it, so init must come before either of them.
Geometry g_geo;

// calloc may return null for a size of zero, which callers would take for lack of memory, so at
// least one byte is requested.
void* zalloc(size_t bytes) {
    return std::calloc(1, bytes == 0 ? 1 : bytes);
}

// One allocation per slot: the slot record followed by its value arrays.
template <typename Slot>
Slot* alloc_slot(int nodes, int snodes, int nnodes) {
    // The values are 16-bit, hence 2 bytes each. Keeping them in the slot's own block means that a
    // single free releases the record and its arrays together.
    const size_t bytes = sizeof(Slot) + 2u * (nodes + snodes + nnodes);
    auto* mem = static_cast<uint8_t*>(zalloc(bytes));
    return reinterpret_cast<Slot*>(mem);
}

// slot_size is in bytes, but skip counts 16-bit values because it is added after the cast.
int16_t* values_after(void* slot, size_t slot_size, int skip) {
    return reinterpret_cast<int16_t*>(static_cast<uint8_t*>(slot) + slot_size) + skip;
}

// The table stores the address of each slot's ring member, yet the whole allocation is freed
// through it. This works only while ring is the first member of every slot type. Entries are set
// to null, so a second release frees nothing, and a null table skips the loop.
void release_slots(tp_frame** slots, int count) {
    for (int i = 0; slots != nullptr && i < count; ++i) {
        std::free(slots[i]);
        slots[i] = nullptr;
    }
    thp_hal_log(THP_LOG_STATE, "%s:release frame data memory success!",
                "release_frame_data_memory");
}

// Relies on the table having been cleared first: after a failure part way through, the slots not
// yet allocated are null and freeing them does nothing.
int init_failed(tp_frame** slots, int count) {
    release_slots(slots, count);
    thp_hal_log(THP_LOG_STATE, "%s:init frame data memory failed!", "init_frame_data_memory");
    return -1;
}

// Must run before anything that can fail, because init_failed frees whatever pointers it finds in
// the table.
bool clear_table(tp_frame** slots, int count) {
    if (slots == nullptr) return false;
    for (int i = 0; i < count; ++i) slots[i] = nullptr;
    return true;
}

// Reads the geometry and checks that the layout's fixed part fits one mapped buffer.
bool take_geometry(const hw_project_info* info, int fixed_extra, bool with_third) {
    if (info == nullptr) return false;
    // The values are gathered in a local and published only after the check, so a rejected
    // description leaves the previous geometry in place.
    Geometry g;
    g.nodes = info->hw.hal_node_num;
    g.snodes = info->hw.hal_snode_num;
    g.nnodes = with_third ? info->hw.hal_nnode_num : 0;
    g.rows = info->hw.hal_row_num;
    g.columns = info->hw.hal_col_num;
    g.freq_num = info->hw.scan_freq_num;
    g.kb_normalize = info->hw.kb_raw_normalize != 0;
    // The size is given in pages of 4096 bytes: 4 pages make a buffer of 16384 bytes.
    g.buf_size = static_cast<uint32_t>(info->info.frame_data_page_size) * 4096u;
    // For layout C with 600 nodes and 50 self lines this is 192 + 2 * 650 = 1492 bytes, which fits
    // a single page.
    const long need = fixed_extra + 2L * (g.nodes + g.snodes + g.nnodes);
    // The node and line limits match the arrays prepare_record allocates, which widen later fills
    // without a check of its own. Rows times columns may not exceed the node count because
    // vendor_get_normalize_B copies that many entries out of the raw map.
    if (g.nodes > ALG_MAX_NODES || g.snodes > ALG_MAX_LINES || g.nnodes > ALG_MAX_NODES ||
        g.rows * g.columns > g.nodes || need > static_cast<long>(g.buf_size)) {
        thp_hal_log(THP_LOG_ERR,
                    "%s:err frame of %ld bytes (nodes %d, self %d, third %d) does not fit %u",
                    "init_frame_data_memory", need, g.nodes, g.snodes, g.nnodes, g.buf_size);
        return false;
    }
    g_geo = g;
    return true;
}

// Layouts A and C keep the mutual map and the self lines behind the slot record; they differ only
// in the fixed bytes around the values.
template <typename Slot>
int init_plain(tp_frame** slots, hw_project_info* info, int count, int fixed_bytes) {
    // The order matters: clear_table rejects a null table before anything else, and the count
    // passed on is then 0.
    if (!clear_table(slots, count) || !take_geometry(info, fixed_bytes, false))
        return init_failed(slots, slots ? count : 0);
    for (int i = 0; i < count; ++i) {
        auto* s = alloc_slot<Slot>(g_geo.nodes, g_geo.snodes, 0);
        if (s == nullptr) return init_failed(slots, count);
        // The table owns the block from here on, so a failure at a later slot releases this one as
        // well.
        slots[i] = &s->ring;
        s->raw = values_after(s, sizeof *s, 0);
        // The self values start right behind the N raw values in the same block.
        s->self = values_after(s, sizeof *s, g_geo.nodes);
    }
    thp_hal_log(THP_LOG_STATE, "%s:init frame data memory success!", "init_frame_data_memory");
    return 0;
}

int init_a(tp_frame** slots, hw_project_info* info, int count) {
    return init_plain<tp_frame_a>(slots, info, count, kHeaderA);
}

// The 88 + 104 bytes leave out the variable gap before the trailer; that gap is known only per
// frame, so copy_c checks it.
int init_c(tp_frame** slots, hw_project_info* info, int count) {
    return init_plain<tp_frame_c>(slots, info, count, kHeaderA + kTrailerC);
}

int init_b(tp_frame** slots, hw_project_info* info, int count) {
    if (!clear_table(slots, count) || !take_geometry(info, layout_b::kFixed, true))
        return init_failed(slots, slots ? count : 0);
    for (int i = 0; i < count; ++i) {
        auto* s = alloc_slot<tp_frame_b>(g_geo.nodes, g_geo.snodes, g_geo.nnodes);
        if (s == nullptr) return init_failed(slots, count);
        slots[i] = &s->ring;
        s->raw = values_after(s, sizeof *s, 0);
        s->self = values_after(s, sizeof *s, g_geo.nodes);
        s->third = values_after(s, sizeof *s, g_geo.nodes + g_geo.snodes);
    }
    // Loaded only when the panel description asks for normalisation, and after the slots exist, so
    // a failed load has to release them all.
    if (g_geo.kb_normalize && thp_load_normalize_k(info) != 0) return init_failed(slots, count);
    thp_hal_log(THP_LOG_STATE, "%s:init frame data memory success!", "init_frame_data_memory");
    return 0;
}

// ---- checks ----

struct CrcTable {
    uint32_t t[256];
    constexpr CrcTable() : t() {
        // Each entry is the remainder of one byte after eight shifts towards the high end, the
        // form thp_crc32_a needs. Entry 0 is 0; entry 1 reaches the top bit after seven shifts and
        // becomes 0xE89061DB on the eighth.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0xE89061DBu : c << 1;
            t[i] = c;
        }
    }
};
constexpr CrcTable kCrc;

// Every rejected frame goes through here, whether its checksum or one of its lengths was wrong.
// The count lives in the layout's own table and is stamped into the next slot that is copied
// successfully.
int crc_fail(frame_data_ops* ops) {
    ops->crc_err_cnt++;
    thp_hal_log(THP_LOG_ERR, "%s:err tp_frame crc error", "copy_frame_data_from_mmap");
    return -1;
}

void copy_values(int16_t* dst, const uint8_t* src, int count) {
    std::memcpy(dst, src, 2u * static_cast<unsigned>(count));
}

int copy_a(tp_frame* slot, const uint8_t* frame) {
    // The checksum covers byte 44 up to the end of the self values. With 10 values in all, (20 +
    // 64) / 4 - 5 = 16 words, or 64 bytes, which end at byte 108 = 88 + 20.
    const int words = (2 * (g_geo.nodes + g_geo.snodes) + 64) / 4 - 5;
    // The mapped frame is checked before the slot is touched, so a rejected frame leaves the
    // slot's old contents as they were.
    if (thp_crc32_a(frame + 44, words) != rd32(frame + 28)) return crc_fail(&frame_data_ops_a);
    auto* s = reinterpret_cast<tp_frame_a*>(slot);
    s->ring.crc_err_cnt = static_cast<uint32_t>(frame_data_ops_a.crc_err_cnt);
    std::memcpy(s->header, frame, kHeaderA);
    copy_values(s->raw, frame + kHeaderA, g_geo.nodes);
    copy_values(s->self, frame + kHeaderA + 2 * g_geo.nodes, g_geo.snodes);
    return 0;
}

int copy_c(tp_frame* slot, const uint8_t* frame) {
    // The length comes from the frame itself, so it is compared with the buffer before the
    // checksum reads that far. A length of 200 means 45 words and a last byte read at 44 + 180 - 1
    // = 223.
    const uint16_t length = rd16(frame + 68);
    // Below 24 there is no whole word left to sum: 24 / 4 - 5 is 1, while 23 / 4 - 5 is 0.
    if (length >= 24) {
        const int words = length / 4 - 5;
        if (44u + 4u * static_cast<unsigned>(words) > g_geo.buf_size) {
            thp_hal_log(THP_LOG_ERR, "%s:err frame length %d beyond buffer", "thp_crc_check",
                        length);
            return crc_fail(&frame_data_ops_c);
        }
    }
    // 0xA55A is what thp_checksum_c returns for zero words, so a short length is held to the same
    // rule without passing a negative count.
    const uint32_t sum = length < 24 ? 0xA55Au : thp_checksum_c(frame + 44, length / 4 - 5);
    if (sum != rd32(frame + 28)) return crc_fail(&frame_data_ops_c);
    const int self_end = kHeaderA + 2 * (g_geo.nodes + g_geo.snodes);
    // The trailer starts up to 255 bytes behind the self values. With 650 values self_end is 1388;
    // a gap of 8 puts the trailer at 1396 to 1499.
    const int gap = frame[83];
    if (static_cast<uint32_t>(self_end + gap + kTrailerC) > g_geo.buf_size) {
        thp_hal_log(THP_LOG_ERR, "%s:err trailer gap %d beyond buffer", "copy_frame_data_from_mmap",
                    gap);
        return crc_fail(&frame_data_ops_c);
    }
    auto* s = reinterpret_cast<tp_frame_c*>(slot);
    s->ring.crc_err_cnt = static_cast<uint32_t>(frame_data_ops_c.crc_err_cnt);
    std::memcpy(s->header, frame, kHeaderA);
    copy_values(s->raw, frame + kHeaderA, g_geo.nodes);
    copy_values(s->self, frame + kHeaderA + 2 * g_geo.nodes, g_geo.snodes);
    std::memcpy(s->trailer, frame + self_end + gap, kTrailerC);
    return 0;
}

// Works in two stages because the body length lies among the summed head bytes: only once the head
// sum agrees is cur_frame_len used to find the end of the body. The argument is H, behind the
// 24-byte prefix.
bool thp_crc_check(const uint8_t* h) {
    using namespace layout_b;
    uint32_t head_sum = 0;
    for (int i = 0; i < kHeadSumBytes; ++i) head_sum += h[i];
    // Fourteen bytes add up to at most 14 * 255 = 3570, so the sum fits the 16-bit field without
    // wrapping.
    if (head_sum != rd16(h + kHeadSum)) {
        thp_hal_log(THP_LOG_ERR, "%s:err frame head checksum error\n", "thp_crc_check");
        hal_log_array(h, kHeadChecked);
        // The tail index is logged as 0 here because it is located through the frame length, which
        // this failed sum covers.
        thp_hal_log(THP_LOG_ERR, "%s:err frame_index_head=[%05d], frame_index_tail=[%05d]\n",
                    "thp_crc_check", rd16(h + kIndexHead), 0);
        return false;
    }
    const uint16_t len = rd16(h + kFrameLen);
    // cur_frame_len leaves out the prefix, so the prefix is added before comparing with the
    // buffer. The lower bound keeps the checksum's position from falling before H.
    const bool fits = len >= kMinFrameLen && kPrefix + static_cast<uint32_t>(len) <= g_geo.buf_size;
    bool ok = false;
    if (fits) {
        const int body = len - kBodySumBack;
        uint32_t sum = 0;
        // The body is summed as 16-bit words and an odd last byte is added alone. For a length of
        // 9 the body is 5 bytes: the words at 0 and 2, then byte 4, compared with the 32-bit sum
        // at 5.
        for (int i = 0; i + 1 < body; i += 2) sum += rd16(h + i);
        if (body & 1) sum += h[body - 1];
        ok = sum == rd32(h + len - kBodySumBack);
    }
    if (!ok) {
        // The tail index of a 4- or 5-byte frame lies in the prefix, still inside the frame.
        const int tail = fits ? rd16(h + len - kIndexTailBack) : 0;
        thp_hal_log(THP_LOG_ERR, "%s:err frame_head_ptr->cur_frame_len=%d", "thp_crc_check", len);
        thp_hal_log(THP_LOG_ERR, "%s:err frame body checksum error\n", "thp_crc_check");
        thp_hal_log(THP_LOG_ERR, "%s:err frame_index_head=[%05d], frame_index_tail=[%05d]\n",
                    "thp_crc_check", rd16(h + kIndexHead), tail);
    }
    return ok;
}

// The pieces are copied in frame order, with sizes taken from the geometry and not from
// cur_frame_len. take_geometry has already checked that this fixed total fits the mapped buffer.
int copy_b(tp_frame* slot, const uint8_t* frame) {
    using namespace layout_b;
    const uint8_t* h = frame + kPrefix;
    if (!thp_crc_check(h)) return crc_fail(&frame_data_ops_b);
    auto* s = reinterpret_cast<tp_frame_b*>(slot);
    s->ring.crc_err_cnt = static_cast<uint32_t>(frame_data_ops_b.crc_err_cnt);
    const int n = g_geo.nodes, sn = g_geo.snodes, t = g_geo.nnodes;
    std::memcpy(s->prefix, frame, kPrefix);
    std::memcpy(s->head, h, kHead);
    copy_values(s->raw, h + kHead, n);
    std::memcpy(s->after_raw, h + kHead + 2 * n, kAfterRaw);
    copy_values(s->self, h + self_at(n), sn);
    std::memcpy(s->noise_block, h + noise_at(n, sn), kNoiseBlock);
    copy_values(s->third, h + third_at(n, sn), t);
    std::memcpy(s->after_third, h + third_at(n, sn) + 2 * t, kAfterThird);
    return 0;
}
// copy_b uses the layout constants as copy sizes, so a member of another size would be partly
// filled or overrun into its neighbour.
static_assert(sizeof(tp_frame_b::prefix) == layout_b::kPrefix &&
              sizeof(tp_frame_b::head) == layout_b::kHead &&
              sizeof(tp_frame_b::after_raw) == layout_b::kAfterRaw &&
              sizeof(tp_frame_b::noise_block) == layout_b::kNoiseBlock &&
              sizeof(tp_frame_b::after_third) == layout_b::kAfterThird);

// ---- decoding ----

bool prepare_record(FRAME_DATA* out) {
    // The buffers are allocated at the first decode and then stay with the record, so a new record
    // must start with a null raw_data. They have the maximum size, so a later init with another
    // geometry can keep using them.
    if (out->raw_data == nullptr) {
        out->raw_data = static_cast<int32_t*>(zalloc(4u * ALG_MAX_NODES));
        out->self_data0 = static_cast<int32_t*>(zalloc(4u * ALG_MAX_LINES));
        out->self_data1 = static_cast<int32_t*>(zalloc(4u * ALG_MAX_LINES));
        if (out->raw_data == nullptr || out->self_data0 == nullptr || out->self_data1 == nullptr) {
            // raw_data alone tells whether all three buffers exist, so a partial failure has to
            // undo everything; otherwise the next call would go on with a null self buffer.
            std::free(out->raw_data);
            std::free(out->self_data0);
            std::free(out->self_data1);
            out->raw_data = out->self_data0 = out->self_data1 = nullptr;
            thp_hal_log(THP_LOG_ERR, "%s:err FRAME_DATA no memory", "decode_frame_data");
            return false;
        }
    }
    return true;
}

void widen(int32_t* dst, const int16_t* src, int count) {
    for (int i = 0; i < count; ++i) dst[i] = src[i];
}

// Hands on the slot's ring bookkeeping, including the error count stamped at copy time. The
// decoders of layouts B and C call it.
void ring_words(FRAME_DATA* out, const tp_frame_head& r) {
    out->crc_err_cnt = r.crc_err_cnt;
    out->head_tail_dif = r.fill_distance;
    out->head = r.head;
    out->tail = r.tail;
    out->frm_lose_cnt = r.lost_cnt;
    out->fm_cnt = r.taken_total;
}

constexpr uint16_t kRates[6] = {120, 180, 240, 360, 60, 480};

// Indexes 0 to 5 use the table; from 21 on the index acts as a divisor, so 21 gives 476 and 100
// gives 100. Values 6 to 20 fall back to 120.
uint16_t rate_a(uint8_t index) {
    if (index <= 5) return kRates[index];
    if (index >= 21) return static_cast<uint16_t>(10000 / index);
    return 120;
}
uint16_t rate_c(uint8_t index) {
    return index >= 1 && index <= 5 ? kRates[index] : 120;
}

// The reverse of kRates. 120 belongs to index 0, and so does any rate that is not in the table: a
// frame at 90 Hz keeps report_rate 90 but gets index 0.
uint8_t index_from_rate_b(uint16_t rate) {
    switch (rate) {
        case 180:
            return 1;
        case 240:
            return 2;
        case 360:
            return 3;
        case 60:
            return 4;
        case 480:
            return 5;
        default:
            return 0;
    }
}

// Kind 7 matters most here, since its type makes vendor_get_normalize_B store the frame as
// normalisation data. Kinds not listed become type 3.
uint8_t type_from_kind_b(uint8_t kind) {
    switch (kind) {
        case 2:
            return 0;
        case 3:
            return FRAME_TYPE_BASE_REFRESH;
        case 7:
            return FRAME_TYPE_NORMALIZE_B;
        default:
            return 3;
    }
}

// Reads only the fields that layouts A and C have at the same offsets. It must run before rate_a
// or rate_c, which take the scan_rate_index set here.
void decode_header_ac(FRAME_DATA* out, const uint8_t* hd) {
    out->time = rd64(hd + 0);
    out->frame_cnt = rd64(hd + 8);
    out->driver_word = rd32(hd + 16);
    out->ic_cnt = rd16(hd + 52);
    out->scan_freq = rd16(hd + 50);
    out->scan_mode = hd[48];
    out->scan_rate_index = hd[49];
    out->scan_mode_flag = hd[48] == 4;
    out->noise_M = hd[47];
    out->noise_r0 = rd16(hd + 56);
    out->noise_r1 = rd16(hd + 58);
    out->noise_r2 = rd16(hd + 60);
    out->noise_r3 = rd16(hd + 62);
}

// Returns 0 on success and 2 when the record's buffers cannot be allocated or the slot is null;
// the other two decoders do the same.
int decode_a(tp_frame* slot, FRAME_DATA* out, const hw_project_info*) {
    if (!prepare_record(out)) return 2;
    if (slot == nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err tp_frame no memory", "decode_frame_data");
        return 2;
    }
    const auto* s = reinterpret_cast<const tp_frame_a*>(slot);
    decode_header_ac(out, s->header);
    out->frame_type = 0;
    out->report_rate = rate_a(out->scan_rate_index);
    // Follows the rate itself, so 60 and 120 set it and 180 does not. Among the divisor indexes,
    // 76 gives 131 and leaves it clear, while 77 gives 129 and sets it.
    out->rate_flag = out->report_rate < 130;
    out->ic_ms_time_low = s->header[74];
    widen(out->raw_data, s->raw, g_geo.nodes);
    widen(out->self_data0, s->self, g_geo.snodes);
    thp_hal_log(THP_LOG_DETAIL, "%s:frame cnt:%ld", "decode_frame_data",
                static_cast<long>(out->frame_cnt));
    return 0;
}

int decode_c(tp_frame* slot, FRAME_DATA* out, const hw_project_info*) {
    if (!prepare_record(out)) return 2;
    if (slot == nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err tp_frame no memory", "decode_frame_data");
        return 2;
    }
    const auto* s = reinterpret_cast<const tp_frame_c*>(slot);
    const uint8_t* hd = s->header;
    decode_header_ac(out, hd);
    out->ic_head_cnt = rd16(hd + 26);
    out->ic_drop_frame_no = rd16(hd + 54);
    out->freq_no = hd[78];
    out->base_trace_flags = hd[46];
    out->frame_type = hd[80];
    out->report_rate = rate_c(out->scan_rate_index);
    // Unlike in layout A, the flag depends on the frame type and not on the computed rate.
    out->rate_flag =
            out->frame_type == FRAME_TYPE_LOW_RATE || out->frame_type == FRAME_TYPE_LOW_RATE_BASE;
    out->ic_ms_time = rd16(hd + 74);
    out->trailer_word0 = rd16(s->trailer + 0);
    out->trailer_word1 = rd16(s->trailer + 2);
    std::memcpy(out->trailer_block0, s->trailer + 4, 48);
    std::memcpy(out->trailer_block1, s->trailer + 52, 48);
    std::memcpy(out->trailer_dword, s->trailer + 100, 4);
    ring_words(out, s->ring);
    widen(out->raw_data, s->raw, g_geo.nodes);
    widen(out->self_data0, s->self, g_geo.snodes);
    thp_hal_log(THP_LOG_DETAIL, "%s:frame cnt:%ld", "decode_frame_data",
                static_cast<long>(out->frame_cnt));
    return 0;
}

// ---- layout B: frequency, firmware status, normalisation B data ----

struct NormalizeB {
    uint64_t received[4] = {0, 0, 0, 0};  // one bit per frequency number (0 to 255)
    uint16_t last_scan_times = 0;
    uint8_t last_type = 0;
    bool seen = false;
};
// Lives across frames and exists once for the process, so it describes a single series of
// normalisation frames, not one per record.
NormalizeB g_nb;

// Compares with what the previous frame left in the record, so the caller must reuse the same
// record and must not set freq_no beforehand. Only the log converts to kHz: a stored 3000 is
// printed as 3000 * 61 / 1000 = 183.
void get_scan_freq(FRAME_DATA* out, uint16_t scan_freq, uint16_t freq_no) {
    if (freq_no != out->freq_no) {
        thp_hal_log(THP_LOG_DETAIL, "%s:freq shift! last freq no: %d, cur freq no: %d\n",
                    "get_scan_freq", out->freq_no, freq_no);
        thp_hal_log(THP_LOG_DETAIL, "%s:last_tx_freq:%d Khz, cur_tx_freq:%d Khz\n", "get_scan_freq",
                    out->scan_freq * 61 / 1000, scan_freq * 61 / 1000);
    }
    out->scan_freq = scan_freq;
    out->freq_no = freq_no;
}

void get_fw_status(FRAME_DATA* out, uint32_t status, uint16_t scan_times) {
    // The flag is clear only when the low two bits are exactly 1: status 1 or 5 clears it, while
    // 0, 2 and 3 set it.
    out->scan_mode_flag = (status & 3u) != 1u;
    out->fw_status_normal = (status & 0x80u) == 0;
    out->fw_status_bit7 = static_cast<uint8_t>(status & 0x80u);
    // Logged only when the value differs from the previous frame's, which the record still holds
    // at this point.
    if (scan_times != out->fw_normalize_scan_times)
        thp_hal_log(THP_LOG_ERR, "%s:err fw_normalize_scan_times:%d\n", "get_fw_status",
                    scan_times);
    out->fw_normalize_scan_times = scan_times;
}

void clear_received() {
    std::memset(g_nb.received, 0, sizeof g_nb.received);
}

// Collects one raw map per scan frequency and reports when all have arrived. It uses raw_data,
// freq_no, frame_type and fw_normalize_scan_times of the current frame, so decode_b calls it after
// those are set.
void vendor_get_normalize_B(FRAME_DATA* out) {
    const int f = g_geo.freq_num;
    const int map = g_geo.rows * g_geo.columns;
    if (out->normalize_b_list == nullptr) {
        // One slice per frequency. Slices are rows * columns entries apart, and take_geometry
        // keeps that product at or below the node count, so the last slice ends inside the list.
        out->normalize_b_list = static_cast<int32_t*>(zalloc(4u * f * g_geo.nodes));
        if (out->normalize_b_list == nullptr) return;
        // A new list holds no data yet, so bits left from earlier frames would claim slices that
        // were not stored in it.
        clear_received();
    }
    const uint8_t type = out->frame_type;
    // A new series starts when a B frame follows a frame of another type, or when the scan times
    // change; the slices received before then no longer count.
    if ((type == FRAME_TYPE_NORMALIZE_B && g_nb.seen && g_nb.last_type != FRAME_TYPE_NORMALIZE_B) ||
        (g_nb.seen && out->fw_normalize_scan_times != g_nb.last_scan_times))
        clear_received();
    g_nb.seen = true;
    g_nb.last_type = type;
    g_nb.last_scan_times = out->fw_normalize_scan_times;
    if (type == FRAME_TYPE_NORMALIZE_B) {
        thp_hal_log(THP_LOG_ERR, "%s:err framedata is b data", "vendor_get_normalize_B");
        const int k = out->freq_no;
        if (k < f) {
            std::memcpy(out->normalize_b_list + static_cast<size_t>(k) * map, out->raw_data,
                        4u * map);
            // Frequency 70, for example, is bit 6 of word 1.
            g_nb.received[k / 64] |= 1ull << (k % 64);
        } else {
            thp_hal_log(THP_LOG_ERR, "%s:err b data is error!", "vendor_get_normalize_B");
            // A frequency number outside the panel's range discards the whole series, not just
            // this frame.
            clear_received();
        }
        return;
    }
    bool complete = true;
    // Evaluated only on frames that are not B data, so the flag keeps its old value while a series
    // is coming in. With three frequencies, bits 0, 1 and 2 must all be set; the first missing one
    // ends the loop.
    for (int k = 0; k < f && complete; ++k) complete = (g_nb.received[k / 64] >> (k % 64)) & 1u;
    out->normalize_B_complete = complete ? 1 : 0;
}

int decode_b(tp_frame* slot, FRAME_DATA* out, const hw_project_info*) {
    if (!prepare_record(out)) return 2;
    if (slot == nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err tp_frame no memory", "decode_frame_data");
        return 2;
    }
    const auto* s = reinterpret_cast<const tp_frame_b*>(slot);
    using namespace layout_b;
    // This is the slot's copy of the head, so the offsets from H still apply, but only up to
    // kHead. The noise values lie beyond it and are read from their own member.
    const uint8_t* h = s->head;
    out->time = rd64(s->prefix + 0);
    out->frame_cnt = rd64(s->prefix + 8);
    out->driver_word = rd32(s->prefix + 16);
    out->ic_cnt = rd16(h + kIcCnt);
    out->ic_head_cnt = rd16(h + kIndexHead);
    out->ic_drop_frame_no = 0xFFFF;
    const uint16_t rate = rd16(h + kRate);
    // A rate of 0 is replaced by 120 before the index is derived, so both fields agree.
    out->report_rate = rate == 0 ? 120 : rate;
    out->scan_rate_index = index_from_rate_b(out->report_rate);
    out->frame_type = type_from_kind_b(h[kKind]);
    out->noise_M = 0;
    const uint8_t* nb = s->noise_block;
    out->noise_r0 = rd16(nb + kNoise + 0);
    out->noise_r1 = rd16(nb + kNoise + 2);
    out->noise_r2 = rd16(nb + kNoise + 4);
    out->noise_r3 = rd16(nb + kNoise + 6);
    out->noise_r4 = rd16(nb + kNoise + 8);
    out->noise_r5 = rd16(nb + kNoise + 10);
    // The panel may scan more frequencies than the noise block has room for; only the first eight
    // are then read.
    const int per_freq = g_geo.freq_num < kFreqNoiseMax ? g_geo.freq_num : kFreqNoiseMax;
    for (int k = 0; k < per_freq; ++k) out->freq_noise[k] = rd16(nb + kFreqNoise + 2 * k);
    out->rate_flag = 1;
    out->ic_ms_time = h[kIcMsTime];
    ring_words(out, s->ring);
    widen(out->raw_data, s->raw, g_geo.nodes);
    widen(out->self_data0, s->self, g_geo.snodes);
    // The order of the last steps matters: both calls compare with the previous frame's values
    // before replacing them, and the normalisation step below needs the new ones.
    get_scan_freq(out, rd16(h + kScanFreq), rd16(h + kFreqNo));
    get_fw_status(out, rd32(h + kFwStatus), rd16(h + kScanTimes));
    if (g_geo.kb_normalize) vendor_get_normalize_B(out);
    thp_hal_log(THP_LOG_DETAIL, "%s:frame cnt:%ld", "decode_frame_data",
                static_cast<long>(out->frame_cnt));
    return 0;
}

// Layout A is active until frame_data_ops_select is called.
frame_data_ops* g_active_table = &frame_data_ops_a;

}  // namespace

extern "C" {

// Each table keeps its own error count next to its functions, so switching layouts neither resets
// nor mixes the counts.
frame_data_ops frame_data_ops_a = {init_a, release_slots, copy_a, decode_a, FRAME_CRC_ERR_START};
frame_data_ops frame_data_ops_b = {init_b, release_slots, copy_b, decode_b, FRAME_CRC_ERR_START};
frame_data_ops frame_data_ops_c = {init_c, release_slots, copy_c, decode_c, FRAME_CRC_ERR_START};

// Type 1 selects layout B, type 2 layout C and any other value layout A. Select before init,
// because slots allocated for one layout do not have the shape another layout's copy and decode
// expect.
void frame_data_ops_select(int frame_data_type) {
    g_active_table = frame_data_type == 1   ? &frame_data_ops_b
                     : frame_data_type == 2 ? &frame_data_ops_c
                                            : &frame_data_ops_a;
}

struct frame_data_ops* frame_data_ops_active(void) {
    return g_active_table;
}

int init_frame_data_memory(tp_frame** slots, struct hw_project_info* info, int count) {
    return g_active_table->init(slots, info, count);
}
void release_frame_data_memory(tp_frame** slots, int count) {
    g_active_table->release(slots, count);
}
// The frame must point to a mapped buffer of at least the size taken at init, since the bounds
// checks are made against that size.
int copy_frame_data_from_mmap(tp_frame* slot, const uint8_t* frame) {
    return g_active_table->copy(slot, frame);
}
int decode_frame_data(tp_frame* slot, struct FRAME_DATA* out, const struct hw_project_info* info) {
    return g_active_table->decode(slot, out, info);
}

uint32_t thp_crc32_a(const uint8_t* data, int words) {
    uint32_t crc = 0;
    for (int i = 0; i < words; ++i) {
        const uint8_t* w = data + 4 * i;
        // Each word is fed from its highest byte to its lowest. The register starts at 0 and is
        // not inverted at the end, so the bytes 01 00 00 00 give table entry 1, 0xE89061DB.
        for (int b = 3; b >= 0; --b) crc = (crc << 8) ^ kCrc.t[((crc >> 24) ^ w[b]) & 0xFFu];
    }
    return crc;
}

uint32_t thp_checksum_c(const uint8_t* data, int words) {
    // Combines an exclusive-or seeded with 0xA55A and a plain sum, both over 32-bit words with
    // wrap-around. A single word of 1 gives 0xA55B + 1 = 0xA55C.
    uint32_t x = 0xA55Au, sum = 0;
    for (int i = 0; i < words; ++i) {
        const uint32_t w = rd32(data + 4 * i);
        x ^= w;
        sum += w;
    }
    return x + sum;
}

}  // extern "C"
