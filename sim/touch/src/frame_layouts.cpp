/*
 * Builds and checks binary touch frames in three layouts, A, B and C, from one set of fields.
 * encode_frame takes the size from frame_size, zero-fills the buffer, writes the fields and
 * computes the checksums last, since these cover bytes written before. frame_checks_out recomputes
 * the same sums, and corrupt_checksum breaks one of them on purpose. A and C share a header and
 * keep their checksum at byte 28; B has a body of its own after a 24-byte prefix, with one sum in
 * its head and one at its end.
 */
#include "touchsim/frame_layouts.h"

#include "touchsim/records.h"

#include <cstring>

namespace touchsim {

namespace {

constexpr size_t kHead = 24;  // layout B: the frame head follows the 24-byte prefix

// The cast keeps the bit pattern of negative values, so -1 is stored as 0xFFFF.
void put_values(uint8_t* p, size_t off, const std::vector<int16_t>& v) {
    for (size_t i = 0; i < v.size(); ++i) put_u16(p, off + 2 * i, static_cast<uint16_t>(v[i]));
}

void put_prefix(uint8_t* p, const FrameFields& f) {
    put_u64(p, 0, f.time_ns);
    put_u64(p, 8, f.frame_count);
    put_u32(p, 16, f.driver_word);
}

// The sum must stay in step with the offsets in encode_frame. With 2 raw values, 1 self value and
// no third values it is 178 + 4 + 16 + 2 + 38 + 0 + 12 = 250, so the whole frame takes 274 bytes.
size_t body_b_length(const FrameFields& f) {
    // head 178, raw, 16, self, 38-byte noise block, third, 12 (index tail and body sum at the end)
    return 178 + 2 * f.raw.size() + 16 + 2 * f.self.size() + 38 + 2 * f.third.size() + 12;
}

// The header fields shared by layouts A and C.
void put_ac_header(uint8_t* p, const FrameFields& f) {
    put_prefix(p, f);
    put_u8(p, 47, f.noise_m);
    put_u8(p, 48, f.scan_mode);
    put_u8(p, 49, f.scan_rate_index);
    put_u16(p, 50, f.scan_freq);
    put_u16(p, 52, f.ic_frame_count);
    for (int i = 0; i < 4; ++i) put_u16(p, 56 + 2 * i, f.noise_r[i]);
    put_u16(p, 74, f.ic_ms_time);
    put_values(p, 88, f.raw);
    put_values(p, 88 + 2 * f.raw.size(), f.self);
}

}  // namespace

size_t raw_offset(FrameLayout layout) {
    return layout == FrameLayout::B ? kHead + 178 : 88;
}

size_t frame_size(FrameLayout layout, const FrameFields& f) {
    const size_t values = 2 * (f.raw.size() + f.self.size());
    switch (layout) {
        case FrameLayout::A:
            return 88 + values;
        case FrameLayout::B:
            return kHead + body_b_length(f);
        case FrameLayout::C:
            return 88 + values + f.trailer_gap + 104;
    }
    return 0;
}

// Works bit by bit with the top bit first, starting from 0 and with no final inversion. Each word
// is fed from its most significant byte down, so the result differs from a CRC over the bytes in
// memory order if words are stored low byte first.
uint32_t crc32_e89061db(const uint8_t* words, size_t count) {
    uint32_t crc = 0;
    for (size_t w = 0; w < count; ++w) {
        const uint32_t word = get_u32(words, 4 * w);
        for (int shift = 24; shift >= 0; shift -= 8) {
            crc ^= ((word >> shift) & 0xFFu) << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0xE89061DBu : crc << 1;
        }
    }
    return crc;
}

uint32_t layout_a_checksum(const uint8_t* frame, size_t n, size_t s) {
    // The words start at byte 44 and reach the end of the values: for n + s = 100 this is 264 / 4
    // - 5 = 61 words, or 244 bytes, ending at 288 = 88 + 200. The checksum at byte 28 lies before
    // the range and does not affect itself.
    const size_t words = (2 * (n + s) + 64) / 4 - 5;
    return crc32_e89061db(frame + 44, words);
}

uint32_t layout_c_checksum(const uint8_t* frame) {
    const uint16_t length = get_u16(frame, 68);
    uint32_t x = 0xA55A;
    // Also keeps the word count below from wrapping, as a length under 20 would make the unsigned
    // subtraction go below zero. A length of 24 gives one word; if that word is 1, the result is
    // 0xA55B + 1 = 0xA55C.
    if (length < 24) return x;
    uint32_t sum = 0;
    const size_t words = length / 4 - 5;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = get_u32(frame, 44 + 4 * i);
        x ^= w;
        sum += w;
    }
    return x + sum;
}

uint32_t layout_b_head_sum(const uint8_t* frame) {
    uint32_t sum = 0;
    for (int i = 0; i < 14; ++i) sum += frame[kHead + i];
    return sum;
}

// Adds 16-bit words from the start of the body up to its last four bytes, where the sum itself is
// stored. The head sum and the index tail are inside the range.
uint32_t layout_b_body_sum(const uint8_t* frame) {
    const size_t len = get_u16(frame, kHead + 3);
    uint32_t sum = 0;
    if (len < 4) return sum;
    for (size_t i = 0; i + 2 <= len - 4; i += 2) sum += get_u16(frame, kHead + i);
    return sum;
}

std::vector<uint8_t> encode_frame(FrameLayout layout, const FrameFields& f) {
    std::vector<uint8_t> out(frame_size(layout, f), 0);
    uint8_t* p = out.data();
    const size_t n = f.raw.size();
    const size_t s = f.self.size();
    switch (layout) {
        case FrameLayout::A:
            put_ac_header(p, f);
            put_u32(p, 28, layout_a_checksum(p, n, s));
            break;
        case FrameLayout::C: {
            put_ac_header(p, f);
            put_u16(p, 26, f.ic_head_count);
            put_u8(p, 46, f.base_trace_flags);
            put_u16(p, 54, f.ic_drop_frame_no);
            // A length set in the fields replaces the true one, and the checksum then covers the
            // range it claims. The default leaves out the 24 leading bytes, so the checksum runs
            // to the end of the frame.
            put_u16(p, 68, f.length ? *f.length : static_cast<uint16_t>(out.size() - 24));
            put_u8(p, 78, f.freq_no);
            put_u8(p, 80, f.frame_type);
            put_u8(p, 83, f.trailer_gap);
            std::memcpy(p + 88 + 2 * (n + s) + f.trailer_gap, f.trailer.data(), f.trailer.size());
            put_u32(p, 28, layout_c_checksum(p));
            break;
        }
        case FrameLayout::B: {
            put_prefix(p, f);
            uint8_t* h = p + kHead;
            const size_t len = body_b_length(f);
            put_u16(h, 1, f.ic_head_count);
            put_u16(h, 3, static_cast<uint16_t>(len));
            put_u16(h, 20, f.report_rate_hz);
            put_u32(h, 22, f.fw_status);
            put_u8(h, 146, static_cast<uint8_t>(f.ic_ms_time));
            put_u16(h, 148, f.ic_frame_count);
            put_u16(h, 168, f.fw_normalize_scan_times);
            put_u16(h, 172, f.scan_freq);
            put_u16(h, 174, f.freq_no);
            put_u8(h, 176, f.frame_kind);
            put_values(h, 178, f.raw);
            // The noise block follows the head, the raw values, the 16-byte gap and the self
            // values: 178 + 2n + 16 + 2s.
            const size_t noise = 194 + 2 * (n + s);
            put_values(h, 194 + 2 * n, f.self);
            for (int i = 0; i < 6; ++i) put_u16(h, noise + 6 + 2 * i, f.noise_values[i]);
            // Eight values fill the block up to its 38th byte; a ninth would land on the third
            // values.
            for (size_t i = 0; i < f.freq_noise.size() && i < 8; ++i)
                put_u16(h, noise + 22 + 2 * i, f.freq_noise[i]);
            put_values(h, noise + 38, f.third);
            put_u16(h, len - 6, f.ic_head_count);
            // The order matters: the head sum covers the length and index written above, and the
            // body sum covers both this head sum and the index tail.
            put_u16(h, 14, static_cast<uint16_t>(layout_b_head_sum(p)));
            put_u32(h, len - 4, layout_b_body_sum(p));
            break;
        }
    }
    return out;
}

bool frame_checks_out(FrameLayout layout, const std::vector<uint8_t>& frame, size_t n, size_t s) {
    const uint8_t* p = frame.data();
    switch (layout) {
        case FrameLayout::A:
            return frame.size() >= 88 + 2 * (n + s) && layout_a_checksum(p, n, s) == get_u32(p, 28);
        case FrameLayout::C:
            return frame.size() >= 88 && layout_c_checksum(p) == get_u32(p, 28);
        case FrameLayout::B: {
            if (frame.size() < kHead + 178) return false;
            const uint16_t len = get_u16(p, kHead + 3);
            // The length comes from the frame itself, so it is checked against the buffer before
            // it is used to find the body sum.
            if (len < 4 || kHead + len > frame.size()) return false;
            return layout_b_head_sum(p) == get_u16(p, kHead + 14) &&
                   layout_b_body_sum(p) == get_u32(p, kHead + len - 4);
        }
    }
    return false;
}

void corrupt_checksum(FrameLayout layout, std::vector<uint8_t>& frame) {
    size_t at = 28;
    if (layout == FrameLayout::B) at = kHead + get_u16(frame.data(), kHead + 3) - 4;
    // Flips a single bit, so a second call restores the checksum. In layout B with a body length
    // of 250 the byte changed is 24 + 250 - 4 = 270.
    if (at < frame.size()) frame[at] ^= 0x01;
}

uint8_t scan_rate_index_for(int rate_hz) {
    switch (rate_hz) {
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
        // Rates without an entry, 120 among them, share index 0.
        default:
            return 0;
    }
}

uint8_t layout_b_kind_for_type(int frame_type) {
    switch (frame_type) {
        case 14:
            return 3;
        case 3:
            return 4;
        case 17:
            return 7;
        default:
            return 2;
    }
}

}  // namespace touchsim
