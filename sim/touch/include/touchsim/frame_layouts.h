// Encoders of the three frame layouts (A, B and C) as a frame lies in a mapped frame buffer,
// with their checks. Written from the layouts themselves; decoders are tested against them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace touchsim {

enum class FrameLayout { A, B, C };

// Everything a frame can carry. Fields a layout has no room for are ignored by its encoder.
struct FrameFields {
    uint64_t time_ns = 0;
    uint64_t frame_count = 0;
    uint32_t driver_word = 0;
    uint16_t ic_frame_count = 0;
    uint16_t ic_head_count = 0;     // C: byte 26; B: frame index head and tail
    uint16_t ic_drop_frame_no = 0;  // C
    uint8_t base_trace_flags = 0;   // C
    uint8_t noise_m = 0;            // A, C
    uint8_t scan_mode = 0;          // A, C
    uint8_t scan_rate_index = 0;    // A, C
    uint16_t scan_freq = 0;
    std::array<uint16_t, 4> noise_r{};  // A, C
    uint16_t ic_ms_time = 0;
    uint8_t freq_no = 0;                 // B (16-bit there), C
    uint8_t frame_type = 0;              // C
    uint8_t trailer_gap = 0;             // C: bytes between the self values and the trailer
    std::array<uint8_t, 104> trailer{};  // C
    std::optional<uint16_t> length;      // C: the length field L (default: the frame from byte 24)

    // Layout B only.
    uint16_t report_rate_hz = 120;
    uint32_t fw_status = 0;
    uint16_t fw_normalize_scan_times = 0;
    uint8_t frame_kind = 2;
    std::array<uint16_t, 6> noise_values{};  // noise block bytes 6 to 17
    std::vector<uint16_t> freq_noise;        // noise block from byte 22, one per frequency (≤ 8)
    std::vector<int16_t> third;              // the third array (T values)

    std::vector<int16_t> raw;   // N mutual values, node (tx, rx) at rx × tx_num + tx
    std::vector<int16_t> self;  // S self values, RX lines first
};

// Size in bytes of the encoded frame.
size_t frame_size(FrameLayout layout, const FrameFields& f);
std::vector<uint8_t> encode_frame(FrameLayout layout, const FrameFields& f);

// Offset of the first raw value in an encoded frame (88 for A and C, 24 + 178 for B).
size_t raw_offset(FrameLayout layout);

// Checks, as the layouts define them, over an encoded frame.
// A: MSB-first CRC-32, polynomial 0xE89061DB, initial 0, no final inversion, over `words`
// little-endian 32-bit words, each fed most significant byte first.
uint32_t crc32_e89061db(const uint8_t* words, size_t count);
// The checksum word a layout keeps at byte 28 (A, C) or the body sum at the end (B).
uint32_t layout_a_checksum(const uint8_t* frame, size_t n, size_t s);
uint32_t layout_c_checksum(const uint8_t* frame);
// B: sum of the 14 head bytes (kept at H + 14) and sum of the 16-bit words of the body.
uint32_t layout_b_head_sum(const uint8_t* frame);
uint32_t layout_b_body_sum(const uint8_t* frame);
// True when the frame's stored checks match its bytes.
bool frame_checks_out(FrameLayout layout, const std::vector<uint8_t>& frame, size_t n, size_t s);

// Makes an encoded frame fail its check by flipping one bit of its stored checksum (the word at
// byte 28 for A and C, the body sum for B).
void corrupt_checksum(FrameLayout layout, std::vector<uint8_t>& frame);

// Scan-rate index of A and C for a report rate (120, 180, 240, 360, 60, 480 Hz; others 0).
uint8_t scan_rate_index_for(int rate_hz);
// Layout B frame kind that decodes to a frame type (0, 14, 3, 17).
uint8_t layout_b_kind_for_type(int frame_type);

}  // namespace touchsim
