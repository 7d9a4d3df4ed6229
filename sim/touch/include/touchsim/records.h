// Records the touch driver exchanges with user space, as the driver lays them out: the 520-byte
// command record and the 214-byte hardware record. Little-endian, packed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace touchsim {

struct __attribute__((packed)) CommandRecord {
    uint8_t id = 0;
    uint8_t cmd = 0;
    uint16_t mode = 0;
    uint16_t size = 0;
    uint16_t reserved = 0;
    int32_t value[128] = {};
};
static_assert(sizeof(CommandRecord) == 520);
static_assert(offsetof(CommandRecord, cmd) == 1);
static_assert(offsetof(CommandRecord, mode) == 2);
static_assert(offsetof(CommandRecord, size) == 4);
static_assert(offsetof(CommandRecord, value) == 8);

constexpr size_t kCommandRecordSize = 520;
constexpr size_t kHwInfoSize = 214;

// What the driver reports about the panel. Defaults: the sample panel.
struct HwInfo {
    uint16_t x_resolution = 1440;
    uint16_t y_resolution = 3200;
    uint16_t rx_num = 18;
    uint16_t tx_num = 40;
    uint8_t super_resolution_factor = 10;
    uint8_t frame_data_page_size = 1;  // pages of 4096 bytes per frame buffer
    uint8_t frame_data_buf_size = 16;  // frame buffers
    uint8_t raw_data_page_size = 3;    // pages per copy-raw buffer
    uint8_t raw_data_buf_size = 3;     // copy-raw buffers
    std::string lockdown_info = "KVTP0001";
    std::string config_file_name = "korvan_touch_18x40.cfg";
    std::string driver_version = "korvan-touch-sim 1.0";
    std::string fw_version = "KVFW-0001";

    size_t frame_region_size() const {
        return size_t{frame_data_page_size} * frame_data_buf_size * 4096;
    }
    size_t raw_region_size() const { return size_t{raw_data_page_size} * raw_data_buf_size * 4096; }
};

// The 214 bytes of the record: byte offsets 0, 2, 4, 6 (16-bit), 8 to 12 (8-bit), then the
// texts at 13 (8 bytes), 21 (64), 85 (64) and 149 (65). Longer texts are cut; the 64- and
// 65-byte texts keep a terminating zero.
std::array<uint8_t, kHwInfoSize> encode_hw_info(const HwInfo& hw);

// The text of "/proc/tp_lockdown_info" for a lockdown code: its bytes as "0x%02x" joined by ','.
std::string lockdown_text(const std::string& lockdown_info);

// Little-endian helpers for building and checking byte layouts.
inline void put_u8(uint8_t* p, size_t off, uint8_t v) {
    p[off] = v;
}
inline void put_u16(uint8_t* p, size_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* p, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_u64(uint8_t* p, size_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_u16(const uint8_t* p, size_t off) {
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
inline uint32_t get_u32(const uint8_t* p, size_t off) {
    return uint32_t{p[off]} | (uint32_t{p[off + 1]} << 8) | (uint32_t{p[off + 2]} << 16) |
           (uint32_t{p[off + 3]} << 24);
}
inline uint64_t get_u64(const uint8_t* p, size_t off) {
    return uint64_t{get_u32(p, off)} | (uint64_t{get_u32(p, off + 4)} << 32);
}

}  // namespace touchsim
