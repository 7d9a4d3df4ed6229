#include "touchsim/frame_layouts.h"
#include "touchsim/frame_stream.h"
#include "touchsim/records.h"

#include <gtest/gtest.h>

namespace touchsim {
namespace {

// Two raw values and two self values, every other field zero: small enough to check by hand.
FrameFields tiny() {
    FrameFields f;
    f.raw = {1, 2};
    f.self = {3, 4};
    f.report_rate_hz = 0;
    f.frame_kind = 2;
    return f;
}

TEST(FrameLayouts, CrcOfOneWordIsThePolynomial) {
    const uint8_t word[4] = {1, 0, 0, 0};  // little-endian 1: fed as 00 00 00 01
    EXPECT_EQ(crc32_e89061db(word, 1), 0xE89061DBu);
    const uint8_t zero[8] = {};
    EXPECT_EQ(crc32_e89061db(zero, 2), 0u);  // initial value 0, no final inversion
}

TEST(FrameLayouts, LayoutAHandComputedFrame) {
    auto f = tiny();
    f.frame_count = 7;
    f.time_ns = 0x1122334455667788ull;
    f.scan_rate_index = 5;
    auto b = encode_frame(FrameLayout::A, f);
    ASSERT_EQ(b.size(), 96u);
    EXPECT_EQ(get_u64(b.data(), 0), 0x1122334455667788ull);
    EXPECT_EQ(get_u64(b.data(), 8), 7u);
    EXPECT_EQ(b[49], 5);
    EXPECT_EQ(get_u16(b.data(), 88), 1);
    EXPECT_EQ(get_u16(b.data(), 94), 4);
    // 13 words from byte 44; the only non-zero ones are the values and the scan-rate byte.
    auto plain = tiny();
    auto p = encode_frame(FrameLayout::A, plain);
    EXPECT_EQ(get_u32(p.data(), 28), 0x327123A8u);
    EXPECT_TRUE(frame_checks_out(FrameLayout::A, b, 2, 2));
}

TEST(FrameLayouts, LayoutCHandComputedFrame) {
    auto b = encode_frame(FrameLayout::C, tiny());
    ASSERT_EQ(b.size(), 200u);              // 88 + 8 + 104
    EXPECT_EQ(get_u16(b.data(), 68), 176);  // length from byte 24
    // (0xA55A ^ 0xB0 ^ 0x00020001 ^ 0x00040003) + (0xB0 + 0x00020001 + 0x00040003)
    EXPECT_EQ(get_u32(b.data(), 28), 0x000CA69Cu);

    auto f = tiny();
    f.length = 20;  // below 24: the checksum is the constant
    f.trailer_gap = 6;
    f.trailer[0] = 0xAB;
    auto s = encode_frame(FrameLayout::C, f);
    EXPECT_EQ(get_u32(s.data(), 28), 0xA55Au);
    EXPECT_EQ(s[83], 6);
    EXPECT_EQ(s[88 + 8 + 6], 0xAB);
}

TEST(FrameLayouts, LayoutBHandComputedFrame) {
    auto b = encode_frame(FrameLayout::B, tiny());
    ASSERT_EQ(b.size(), 24u + 252u);
    const uint8_t* h = b.data() + 24;
    EXPECT_EQ(get_u16(h, 3), 252);
    EXPECT_EQ(get_u16(h, 14), 0xFC);  // head bytes: only the length's low byte is set
    // words: 0xFC00 (H2..3), 0x00FC (head sum), kind 2, values 1 2 3 4
    EXPECT_EQ(get_u32(h, 248), 0xFD08u);
    EXPECT_EQ(get_u16(h, 178), 1);
    EXPECT_EQ(get_u16(h, 198), 3);

    auto t = tiny();
    t.frame_kind = layout_b_kind_for_type(17);
    t.ic_head_count = 9;
    auto n = encode_frame(FrameLayout::B, t);
    EXPECT_EQ(n[24 + 176], 7);
    EXPECT_EQ(get_u16(n.data() + 24, 1), 9);
    EXPECT_EQ(get_u16(n.data() + 24, 246), 9);  // frame index tail
    EXPECT_TRUE(frame_checks_out(FrameLayout::B, n, 2, 2));
}

TEST(FrameLayouts, OneFlippedRawBitFailsTheCrcAndTheSums) {
    FrameStream stream;
    auto fields = stream.next_fields({Touch{}});
    for (auto layout : {FrameLayout::A, FrameLayout::B}) {
        auto b = encode_frame(layout, fields);
        EXPECT_TRUE(frame_checks_out(layout, b, 720, 58));
        b[raw_offset(layout) + 101] ^= 0x04;
        EXPECT_FALSE(frame_checks_out(layout, b, 720, 58)) << static_cast<int>(layout);
    }
    for (auto layout : {FrameLayout::A, FrameLayout::B, FrameLayout::C}) {
        auto b = encode_frame(layout, fields);
        corrupt_checksum(layout, b);
        EXPECT_FALSE(frame_checks_out(layout, b, 720, 58)) << static_cast<int>(layout);
    }
}

// The XOR-plus-sum check of layout C sees a flipped bit only when the XOR and the sum do not
// move by opposite amounts.
TEST(FrameLayouts, LayoutCCheckAndItsBlindSpot) {
    auto b = encode_frame(FrameLayout::C, tiny());
    EXPECT_TRUE(frame_checks_out(FrameLayout::C, b, 2, 2));
    auto caught = b;
    caught[88] ^= 0x02;  // raw 1 -> 3: XOR bit 1 was 0, so both parts grow by 2
    EXPECT_EQ(layout_c_checksum(caught.data()), 0x000CA69Cu + 4);
    EXPECT_FALSE(frame_checks_out(FrameLayout::C, caught, 2, 2));
    auto missed = b;
    missed[88] ^= 0x08;  // raw 1 -> 9: XOR bit 3 was 1, the XOR loses 8 and the sum gains 8
    EXPECT_TRUE(frame_checks_out(FrameLayout::C, missed, 2, 2));
}

TEST(FrameLayouts, StreamCountsTimesAndRates) {
    StreamOptions o;
    o.layout = FrameLayout::C;
    o.rate_hz = 240;
    o.start_time_ns = 1000;
    FrameStream s(o);
    auto a = s.next_fields({});
    auto b = s.next_fields({});
    EXPECT_EQ(a.frame_count, 1u);
    EXPECT_EQ(b.frame_count, 2u);
    EXPECT_EQ(b.time_ns - a.time_ns, 1000000000u / 240);
    EXPECT_EQ(b.scan_rate_index, 2);
    const std::pair<int, int> rates[] = {{120, 0}, {180, 1}, {240, 2}, {360, 3},
                                         {60, 4},  {480, 5}, {90, 0}};
    for (auto [hz, index] : rates) EXPECT_EQ(scan_rate_index_for(hz), index) << hz;
    const std::pair<int, int> kinds[] = {{0, 2}, {14, 3}, {3, 4}, {17, 7}};
    for (auto [type, kind] : kinds) EXPECT_EQ(layout_b_kind_for_type(type), kind) << type;
}

}  // namespace
}  // namespace touchsim
