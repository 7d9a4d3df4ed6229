// Frames written by the simulator's encoders, checked and decoded by the daemon's layouts.
#include "frame_data.h"
#include "thp_log.h"

#include "log_sink.h"
#include "panel_fixture.h"
#include "temp_device_root.h"
#include "touchsim/frame_layouts.h"
#include "touchsim/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using touchsim::FrameFields;
using touchsim::FrameLayout;

namespace {

// Two slots let a test copy a good frame beside a refused one: the flipped-bit test refuses a
// frame in slot 0 and then fills slot 1.
constexpr int kSlots = 2;

// Carries one frame through the daemon's path: copy() checks it into a slot, decode() turns that
// slot into `out`. The layout choice is global to the process, so build a Decoder before using its
// slots, and don't interleave two Decoders of different types.
struct Decoder {
    // The layout is selected before the slots are set up. `info` is a copy of the caller's panel,
    // and setup can write to it (the K table ends up in info.normalize_k_list), so tests must read
    // d.info, not the panel they passed in.
    explicit Decoder(int type, hw_project_info panel) : info(panel) {
        frame_data_ops_select(type);
        EXPECT_EQ(init_frame_data_memory(slots, &info, kSlots), 0);
        // Null array pointers matter even if a test never decodes: the destructor passes them to
        // free(), which does nothing for null.
        std::memset(&out, 0, sizeof out);
    }
    ~Decoder() {
        release_frame_data_memory(slots, kSlots);
        // The decoded record's arrays live as long as the record (the daemon keeps one).
        std::free(out.raw_data);
        std::free(out.self_data0);
        std::free(out.self_data1);
        std::free(out.normalize_b_list);
        // The K table hangs on `info`, not on the record, and is freed apart from the slots.
        std::free(info.normalize_k_list);
    }

    // The frame as it lies in a mapped buffer (padded to the buffer size).
    int copy(const std::vector<uint8_t>& frame, int slot = 0) {
        // Zeros fill the space behind a short frame, and a frame longer than the buffer is cut to
        // fit. The buffer dies when copy() returns, so a later decode() must find what it needs in
        // the slot.
        std::vector<uint8_t> buf(info.info.frame_data_page_size * 4096u, 0);
        std::memcpy(buf.data(), frame.data(), std::min(frame.size(), buf.size()));
        return copy_frame_data_from_mmap(slots[slot], buf.data());
    }
    // Successive calls write into the same `out`, so check one frame's values before decoding the
    // next. The normalisation B test relies on the record being kept between frames.
    int decode(int slot = 0) { return decode_frame_data(slots[slot], &out, &info); }

    hw_project_info info;
    tp_frame* slots[kSlots] = {};
    FRAME_DATA out;
};

// Fills the fields for whichever layout is encoded, mostly with distinct values, so that a field
// read from the wrong place shows up. A layout carries just part of them, so some tests expect 0
// or a constant where the sample has another value. `third` must match the count given to
// make_panel.
FrameFields sample_fields(const hw_project_info& info, int third = 0) {
    FrameFields f;
    f.time_ns = 1234567890123ull;
    f.frame_count = 4242;
    f.driver_word = 0xA1B2C3D4u;
    f.ic_frame_count = 777;
    f.ic_head_count = 555;
    f.ic_drop_frame_no = 3;
    f.base_trace_flags = 0x9A;
    f.noise_m = 17;
    f.scan_mode = 4;
    f.scan_rate_index = 3;
    f.scan_freq = 3000;
    f.noise_r = {11, 12, 13, 14};
    f.ic_ms_time = 0x1234;
    f.freq_no = 1;
    f.frame_type = 15;
    f.trailer_gap = 6;
    // Byte i holds i + 1, so a decoded trailer value tells its own offset: 53 at the start of
    // trailer_block1 means offset 52.
    for (int i = 0; i < 104; ++i) f.trailer[i] = static_cast<uint8_t>(i + 1);
    f.report_rate_hz = 240;
    f.fw_status = 0x82;
    f.fw_normalize_scan_times = 9;
    f.frame_kind = 3;
    f.noise_values = {21, 22, 23, 24, 25, 26};
    f.freq_noise = {31, 32, 33};
    f.third.assign(third, 7);
    const int n = info.hw.hal_node_num, s = info.hw.hal_snode_num;
    // The ramp crosses zero, so lost sign bits are noticed: with 720 nodes it runs from -900 to
    // 1257.
    for (int i = 0; i < n; ++i) f.raw.push_back(static_cast<int16_t>(i * 3 - 900));
    for (int i = 0; i < s; ++i) f.self.push_back(static_cast<int16_t>(-i * 5));
    return f;
}

// ASSERT stops this helper at the first wrong value and prints its index, but the calling test
// goes on. The lengths come from the encoded fields, so the decoded arrays must be at least that
// long.
void expect_values(const FRAME_DATA& out, const FrameFields& f) {
    for (size_t i = 0; i < f.raw.size(); ++i) ASSERT_EQ(out.raw_data[i], f.raw[i]) << i;
    for (size_t i = 0; i < f.self.size(); ++i) ASSERT_EQ(out.self_data0[i], f.self[i]) << i;
}

TEST(FrameLayouts, GoldenFrameLayoutA) {
    Decoder d(0, make_panel());
    FrameFields f = sample_fields(d.info);
    ASSERT_EQ(d.copy(touchsim::encode_frame(FrameLayout::A, f)), 0);
    ASSERT_EQ(d.decode(), 0);
    const FRAME_DATA& o = d.out;
    EXPECT_EQ(o.time, 1234567890123);
    EXPECT_EQ(o.frame_cnt, 4242);
    EXPECT_EQ(o.driver_word, 0xA1B2C3D4u);
    EXPECT_EQ(o.ic_cnt, 777);
    EXPECT_EQ(o.ic_head_cnt, 0);
    EXPECT_EQ(o.scan_freq, 3000);
    EXPECT_EQ(o.scan_mode, 4);
    EXPECT_EQ(o.scan_mode_flag, 1);
    EXPECT_EQ(o.scan_rate_index, 3);
    // Layout A derives the rate from the index: sample index 3 gives 360, and the sample's
    // report_rate_hz of 240 plays no part.
    EXPECT_EQ(o.report_rate, 360);
    EXPECT_EQ(o.rate_flag, 0);
    EXPECT_EQ(o.frame_type, 0);
    EXPECT_EQ(o.noise_M, 17);
    EXPECT_EQ(o.noise_r0, 11);
    EXPECT_EQ(o.noise_r3, 14);
    // Of the sample's 0x1234 the low byte 0x34 arrives here, and ic_ms_time stays 0. Layout C does
    // the reverse: the full value in ic_ms_time, 0 in the low field.
    EXPECT_EQ(o.ic_ms_time_low, 0x34);
    EXPECT_EQ(o.ic_ms_time, 0);
    EXPECT_EQ(o.crc_err_cnt, 0u);  // layout A carries no ring words
    EXPECT_EQ(d.slots[0]->crc_err_cnt, static_cast<uint32_t>(FRAME_CRC_ERR_START));
    expect_values(o, f);
}

TEST(FrameLayouts, GoldenFrameLayoutC) {
    Decoder d(2, make_panel());
    FrameFields f = sample_fields(d.info);
    ASSERT_EQ(d.copy(touchsim::encode_frame(FrameLayout::C, f)), 0);
    ASSERT_EQ(d.decode(), 0);
    const FRAME_DATA& o = d.out;
    EXPECT_EQ(o.time, 1234567890123);
    EXPECT_EQ(o.frame_cnt, 4242);
    EXPECT_EQ(o.ic_cnt, 777);
    EXPECT_EQ(o.ic_head_cnt, 555);
    EXPECT_EQ(o.ic_drop_frame_no, 3);
    EXPECT_EQ(o.freq_no, 1);
    EXPECT_EQ(o.base_trace_flags, 0x9A);
    EXPECT_EQ(o.scan_mode_flag, 1);
    EXPECT_EQ(o.frame_type, 15);
    EXPECT_EQ(o.rate_flag, 1);
    EXPECT_EQ(o.report_rate, 360);
    EXPECT_EQ(o.ic_ms_time, 0x1234);
    EXPECT_EQ(o.ic_ms_time_low, 0);
    // The trailer's bytes 1 and 2 read as a little-endian word give 0x0201, the next two 0x0403.
    // The first block then starts at value 5 and the second at 53, 48 bytes later.
    EXPECT_EQ(o.trailer_word0, 0x0201);
    EXPECT_EQ(o.trailer_word1, 0x0403);
    EXPECT_EQ(o.trailer_block0[0], 5);
    EXPECT_EQ(o.trailer_block1[0], 53);
    EXPECT_EQ(o.trailer_dword[0], 101);
    EXPECT_EQ(o.trailer_dword[3], 104);
    EXPECT_EQ(o.crc_err_cnt, static_cast<uint32_t>(FRAME_CRC_ERR_START));
    expect_values(o, f);
}

TEST(FrameLayouts, GoldenFrameLayoutB) {
    Decoder d(1, make_panel(18, 40, 12));
    // The constructor has already set up the slots with the old frequency count, so they are
    // released and set up again from the changed panel. Three matches the three freq_noise entries
    // in the sample.
    d.info.hw.scan_freq_num = 3;
    release_frame_data_memory(d.slots, kSlots);
    ASSERT_EQ(init_frame_data_memory(d.slots, &d.info, kSlots), 0);
    FrameFields f = sample_fields(d.info, 12);
    ASSERT_EQ(d.copy(touchsim::encode_frame(FrameLayout::B, f)), 0);
    ASSERT_EQ(d.decode(), 0);
    const FRAME_DATA& o = d.out;
    EXPECT_EQ(o.time, 1234567890123);
    EXPECT_EQ(o.frame_cnt, 4242);
    EXPECT_EQ(o.driver_word, 0xA1B2C3D4u);
    EXPECT_EQ(o.ic_cnt, 777);
    EXPECT_EQ(o.ic_head_cnt, 555);
    EXPECT_EQ(o.ic_drop_frame_no, 0xFFFF);
    EXPECT_EQ(o.scan_freq, 3000);
    EXPECT_EQ(o.freq_no, 1);
    EXPECT_EQ(o.report_rate, 240);
    // Layout B works the other way round from A and C: the rate of 240 is taken from the frame and
    // the index 2 derived from it, so the sample's own index 3 does not appear.
    EXPECT_EQ(o.scan_rate_index, 2);
    EXPECT_EQ(o.scan_mode_flag, 1);  // status bits 0-1 are 2
    EXPECT_EQ(o.fw_status_normal, 0);
    // The sample status 0x82 has bit 7 set, which is kept in place as 0x80, and 2 in its low two
    // bits.
    EXPECT_EQ(o.fw_status_bit7, 0x80);
    EXPECT_EQ(o.fw_normalize_scan_times, 9);
    EXPECT_EQ(o.frame_type, 14);
    EXPECT_EQ(o.noise_M, 0);
    EXPECT_EQ(o.noise_r0, 21);
    EXPECT_EQ(o.noise_r5, 26);
    EXPECT_EQ(o.freq_noise[0], 31);
    EXPECT_EQ(o.freq_noise[2], 33);
    EXPECT_EQ(o.rate_flag, 1);
    EXPECT_EQ(o.ic_ms_time, 0x34);
    EXPECT_EQ(o.crc_err_cnt, static_cast<uint32_t>(FRAME_CRC_ERR_START));
    expect_values(o, f);
}

// `type` selects the daemon's layout and `layout` the encoder's, so both must name the same one.
// `third` goes to the panel and to the sample fields, to keep their sizes equal.
struct FlipCase {
    int type;
    FrameLayout layout;
    int third;
};

TEST(FrameLayouts, FlippedBitIsRefusedAndCounted) {
    const FlipCase cases[] = {
            {0, FrameLayout::A, 0}, {1, FrameLayout::B, 4}, {2, FrameLayout::C, 0}};
    for (const auto& c : cases) {
        Decoder d(c.type, make_panel(18, 40, c.third));
        FrameFields f = sample_fields(d.info, c.third);
        auto frame = touchsim::encode_frame(c.layout, f);
        // The first raw bit whose flip the layout's check can see (layout C's check is blind to
        // some single flips).
        auto bad = frame;
        // Starting again from the clean frame keeps exactly one bit wrong. The search begins 101
        // bytes into the raw values and moves on one bit at a time, until the simulator's own
        // check fails; the daemon must then refuse the same frame.
        for (size_t bit = 0; bit < 16 * f.raw.size(); ++bit) {
            bad = frame;
            bad[touchsim::raw_offset(c.layout) + 101 + bit / 8] ^=
                    static_cast<uint8_t>(1u << (bit % 8));
            if (!touchsim::frame_checks_out(c.layout, bad, f.raw.size(), f.self.size())) break;
        }
        LogSink sink;
        EXPECT_EQ(d.copy(bad), -1) << c.type;
        EXPECT_EQ(frame_data_ops_active()->crc_err_cnt, FRAME_CRC_ERR_START + 1);
        EXPECT_GE(sink.count_containing("err tp_frame crc error"), 1);
        // The error count belongs to the selected layout, not to a slot: the failure in slot 0
        // shows up as 10001 in the good frame copied to slot 1.
        ASSERT_EQ(d.copy(frame, 1), 0);
        EXPECT_EQ(d.slots[1]->crc_err_cnt, 10001u);
        ASSERT_EQ(d.decode(1), 0);
        if (c.type != 0) {
            EXPECT_EQ(d.out.crc_err_cnt, 10001u);
        }
    }
}

TEST(FrameLayouts, RateAndTypeMappings) {
    struct IndexCase {
        int type;
        uint8_t index;
        uint16_t rate;
    };
    // Indexes without a rate of their own, such as 6 for both layouts or 200 for layout C, fall
    // back to 120.
    const IndexCase by_index[] = {
            {0, 0, 120}, {0, 1, 180},  {0, 2, 240},  {0, 3, 360},   {0, 4, 60},  {0, 5, 480},
            {0, 6, 120}, {0, 20, 120}, {0, 21, 476}, {0, 50, 200},  {2, 0, 120}, {2, 1, 180},
            {2, 4, 60},  {2, 5, 480},  {2, 6, 120},  {2, 200, 120},
    };
    for (const auto& c : by_index) {
        Decoder d(c.type, make_panel());
        FrameFields f = sample_fields(d.info);
        f.scan_rate_index = c.index;
        ASSERT_EQ(d.copy(touchsim::encode_frame(c.type == 0 ? FrameLayout::A : FrameLayout::C, f)),
                  0);
        ASSERT_EQ(d.decode(), 0);
        EXPECT_EQ(d.out.report_rate, c.rate) << "layout " << c.type << " index " << int(c.index);
        if (c.type == 0) {
            // The flag marks slow rates in layout A: 60 and 120 give 1, while 180 gives 0.
            EXPECT_EQ(d.out.rate_flag, c.rate < 130 ? 1 : 0);
        }
    }
    struct RateCase {
        uint16_t rate_in;
        uint16_t rate;
        uint8_t index;
    };
    // A rate of 0 is replaced by 120, but an unlisted rate such as 1000 is passed through
    // unchanged; both get index 0.
    const RateCase by_rate[] = {{180, 180, 1}, {240, 240, 2}, {360, 360, 3}, {60, 60, 4},
                                {480, 480, 5}, {120, 120, 0}, {0, 120, 0},   {1000, 1000, 0}};
    struct KindCase {
        uint8_t kind;
        uint8_t type;
    };
    // Kinds 2, 3 and 7 have types of their own; the other kinds tried here, 0 included, become 3.
    const KindCase kinds[] = {{2, 0}, {3, 14}, {4, 3}, {5, 3}, {6, 3}, {7, 17}, {9, 3}, {0, 3}};
    Decoder d(1, make_panel());
    for (const auto& c : by_rate) {
        FrameFields f = sample_fields(d.info);
        f.report_rate_hz = c.rate_in;
        ASSERT_EQ(d.copy(touchsim::encode_frame(FrameLayout::B, f)), 0);
        ASSERT_EQ(d.decode(), 0);
        EXPECT_EQ(d.out.report_rate, c.rate) << c.rate_in;
        EXPECT_EQ(d.out.scan_rate_index, c.index) << c.rate_in;
    }
    for (const auto& c : kinds) {
        FrameFields f = sample_fields(d.info);
        f.frame_kind = c.kind;
        ASSERT_EQ(d.copy(touchsim::encode_frame(FrameLayout::B, f)), 0);
        ASSERT_EQ(d.decode(), 0);
        EXPECT_EQ(d.out.frame_type, c.type) << int(c.kind);
    }
}

TEST(FrameLayouts, LayoutCShortLengthNeedsFixedChecksum) {
    Decoder d(2, make_panel());
    FrameFields f = sample_fields(d.info);
    // With this short length the encoder stores the fixed value 0xA55A as the checksum, and the
    // daemon accepts nothing but that: one more, 0xA55B, is refused.
    f.length = 20;
    auto frame = touchsim::encode_frame(FrameLayout::C, f);
    EXPECT_EQ(touchsim::get_u32(frame.data(), 28), 0xA55Au);
    EXPECT_EQ(d.copy(frame), 0);
    touchsim::put_u32(frame.data(), 28, 0xA55B);
    EXPECT_EQ(d.copy(frame), -1);
    // A length that reaches beyond the buffer is refused, never read.
    f.length.reset();
    frame = touchsim::encode_frame(FrameLayout::C, f);
    touchsim::put_u16(frame.data(), 68, 0xFFF0);
    EXPECT_EQ(d.copy(frame), -1);
}

TEST(FrameLayouts, LayoutBBodyChecksumOffIsDropped) {
    Decoder d(1, make_panel());
    FrameFields f = sample_fields(d.info);
    auto frame = touchsim::encode_frame(FrameLayout::B, f);
    // The frame head starts after a 24-byte prefix and holds the frame length at its offset 3. The
    // body checksum is the last four bytes of that length, so it sits at 24 + len - 4.
    const uint16_t len = touchsim::get_u16(frame.data(), 24 + 3);
    touchsim::put_u32(frame.data(), 24 + len - 4,
                      touchsim::get_u32(frame.data(), 24 + len - 4) + 1);
    LogSink sink;
    EXPECT_EQ(d.copy(frame), -1);
    EXPECT_EQ(sink.count_containing("thp_crc_check:err frame_head_ptr->cur_frame_len="), 1);
    EXPECT_EQ(sink.count_containing("thp_crc_check:err frame body checksum error"), 1);
    EXPECT_EQ(sink.count_containing(
                      "thp_crc_check:err frame_index_head=[00555], frame_index_tail=[00555]"),
              1);
    // The head was left intact, so the refusal must come from the body sum alone. The head and
    // tail indexes also still agree at 555.
    EXPECT_EQ(sink.count_containing("frame head checksum error"), 0);
    // A head length beyond the mapped buffer is refused without reading there.
    auto huge = touchsim::encode_frame(FrameLayout::B, f);
    touchsim::put_u16(huge.data(), 24 + 3, 0xFFFF);
    // The length lies within the 14 bytes that the head checksum covers. Without a new sum at
    // offset 14 the frame would be refused for its head checksum, and the length check would go
    // untested.
    uint32_t head = 0;
    for (int i = 0; i < 14; ++i) head += huge[24 + i];
    touchsim::put_u16(huge.data(), 24 + 14, static_cast<uint16_t>(head));
    EXPECT_EQ(d.copy(huge), -1);
}

// cur_frame_len below 4 is refused before any sum; from 4 on the body sum is checked and its
// failure names the tail index at cur_frame_len - 6 (in the prefix for 4 and 5).
TEST(FrameLayouts, LayoutBShortFrameLengths) {
    Decoder d(1, make_panel());
    const FrameFields f = sample_fields(d.info);
    struct Case {
        uint16_t len;
        bool summed;
    };
    for (const Case c : {Case{3, false}, Case{4, true}, Case{5, true}, Case{6, true}}) {
        auto frame = touchsim::encode_frame(FrameLayout::B, f);
        // For length 4 the tail index is read at 24 + 4 - 6 = 22, exactly these two bytes, so the
        // log must show 0x1357 as 04951. Length 5 reads one byte further on and length 6 the first
        // two bytes of the head.
        touchsim::put_u16(frame.data(), 22, 0x1357);  // the prefix's last two bytes
        touchsim::put_u16(frame.data(), 24 + 3, c.len);
        uint32_t head = 0;
        for (int i = 0; i < 14; ++i) head += frame[24 + i];
        touchsim::put_u16(frame.data(), 24 + 14, static_cast<uint16_t>(head));
        // Length 3 is refused before the tail is read, so its message shows 00000.
        const int tail = c.summed ? touchsim::get_u16(frame.data(), 24 + c.len - 6) : 0;
        char expected[96];
        std::snprintf(expected, sizeof expected,
                      "frame_index_head=[00555], frame_index_tail=[%05d]", tail);
        LogSink sink;
        EXPECT_EQ(d.copy(frame), -1) << c.len;
        EXPECT_EQ(sink.count_containing("cur_frame_len=" + std::to_string(c.len)), 1) << c.len;
        EXPECT_EQ(sink.count_containing(expected), 1) << c.len << " " << expected;
    }
}

TEST(FrameLayouts, NormalisationBCollection) {
    hw_project_info panel = make_panel();
    panel.hw.scan_freq_num = 2;
    panel.hw.kb_raw_normalize = 1;
    // Declared before the Decoder so that the device files are already replaced when its
    // constructor runs, and stay so until it is destroyed.
    testsupport::TempDeviceRoot root(false);
    Decoder d(1, panel);
    FrameFields f = sample_fields(d.info);
    // Sends one frame through copy and decode, leaving the result in d.out. `first` replaces raw
    // value 0, which marks the frame so that its place in the B list can be recognised.
    auto decode = [&](uint8_t kind, uint8_t freq, uint16_t times, int16_t first = 0) {
        FrameFields g = f;
        g.frame_kind = kind;
        g.freq_no = freq;
        g.fw_normalize_scan_times = times;
        g.raw[0] = first;
        EXPECT_EQ(d.copy(touchsim::encode_frame(FrameLayout::B, g)), 0);
        EXPECT_EQ(d.decode(), 0);
    };
    decode(2, 0, 1);
    EXPECT_EQ(d.out.normalize_B_complete, 0);
    // Kind 7 frames deliver B data, one frame per frequency. With two frequencies both must arrive
    // before the next ordinary frame reports the collection complete.
    decode(7, 0, 1, 100);
    decode(7, 1, 1, 200);
    decode(2, 0, 1);
    EXPECT_EQ(d.out.normalize_B_complete, 1);
    ASSERT_NE(d.out.normalize_b_list, nullptr);
    EXPECT_EQ(d.out.normalize_b_list[0], 100);
    // The second frequency's values follow the first's 720 nodes.
    EXPECT_EQ(d.out.normalize_b_list[720], 200);
    decode(2, 0, 2);  // a new scan series starts the collection again
    EXPECT_EQ(d.out.normalize_B_complete, 0);
    LogSink sink;
    // The panel has two frequencies, so number 5 is logged, yet the frame itself still copies and
    // decodes with 0.
    decode(7, 5, 2);  // frequency number out of range
    EXPECT_EQ(sink.count_containing("err b data is error!"), 1);
}

TEST(FrameLayouts, NormalisationKTableFromCsv) {
    testsupport::TempDeviceRoot root(false);
    // In a freq line the sixth field is the table's width and the seventh its row count. freq2
    // promises three rows but has one, and freq3 is missing, so both failure paths run beside a
    // good table.
    const std::string csv =
            "freq1,0,0,0,0,3,2,0,0,0\n"
            "r0,1,2,3\n"
            "r1,4,5,6\n"
            "freq2,0,0,0,0,3,3,0,0,0\n"
            "r0,7,8,9\n";
    root.write_file("/vendor/firmware/panel_normalize.csv", csv);
    hw_project_info panel = make_panel(4, 5);
    panel.hw.scan_freq_num = 3;
    panel.hw.kb_raw_normalize = 1;
    LogSink sink;
    // The table is parsed during construction, so the log sink has to exist first.
    Decoder d(1, panel);
    ASSERT_NE(d.info.normalize_k_list, nullptr);
    const int32_t* k = d.info.normalize_k_list;
    EXPECT_EQ(k[0], 1);
    // Rows are packed by the file's width of 3, not the panel's 5 columns: the six values of freq1
    // fill entries 0 to 5.
    EXPECT_EQ(k[5], 6);
    EXPECT_EQ(k[20], 7);  // freq2 starts at rows x columns
    EXPECT_EQ(k[22], 9);
    EXPECT_EQ(k[23], 0);
    EXPECT_EQ(sink.count_containing("err glass normal"), 1);
    EXPECT_EQ(sink.count_containing(
                      "thp_parse_normalize_file:err thp_parse_normalize_file read row data fail"),
              1);
    EXPECT_EQ(sink.count_containing("file parse error, row or col is error"), 1);
    EXPECT_EQ(sink.count_containing("thp_parse_normalize_file not found label"), 1);  // freq3
}

TEST(FrameLayouts, CeramicLockdownAndOversizedCsvTable) {
    testsupport::TempDeviceRoot root(false);
    root.write_file("/proc/tp_lockdown_info", "0x53,0x42,0x32,0x03,0x4d,0x31,0x32,0x01\n");
    // Unlike the previous test, a lockdown file is present, and the table comes from a different
    // file name and directory. Its declared width of 9 exceeds the panel's 5 columns, so its
    // values are left out and the list stays zero.
    root.write_file("/odm/firmware/panel_normalize_1.csv", "freq1,0,0,0,0,9,1,0,0,0\nr0,1,2\n");
    hw_project_info panel = make_panel(4, 5);
    panel.hw.scan_freq_num = 1;
    panel.hw.kb_raw_normalize = 1;
    LogSink sink;
    Decoder d(1, panel);
    EXPECT_EQ(sink.count_containing("err glass ceramic"), 1);
    EXPECT_EQ(sink.count_containing("beyond the panel"), 1);  // width 9 > 5 columns
    EXPECT_EQ(d.info.normalize_k_list[0], 0);
}

TEST(FrameLayouts, SelectionAndGeometryThatCannotFit) {
    // An unknown type falls back to layout A.
    frame_data_ops_select(7);
    EXPECT_EQ(frame_data_ops_active(), &frame_data_ops_a);
    frame_data_ops_select(1);
    EXPECT_EQ(frame_data_ops_active(), &frame_data_ops_b);
    hw_project_info big = make_panel(50, 50);  // 2500 nodes: 5 KB of values, one 4 KB page
    tp_frame* slots[2] = {};
    for (int type : {0, 1, 2}) {
        frame_data_ops_select(type);
        EXPECT_EQ(init_frame_data_memory(slots, &big, 2), -1) << type;
        // A failed setup must leave no slot behind, since the loop reuses the same array for the
        // next layout.
        EXPECT_EQ(slots[0], nullptr);
    }
    // Two pages give 8192 bytes, enough for the 5000 bytes of raw values, so the same panel is now
    // accepted.
    big.info.frame_data_page_size = 2;
    frame_data_ops_select(2);
    EXPECT_EQ(init_frame_data_memory(slots, &big, 2), 0);
    release_frame_data_memory(slots, 2);
}

}  // namespace
