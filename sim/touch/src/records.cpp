/*
 * Packs hardware details into a fixed-size byte record at explicit offsets, and renders lockdown
 * bytes as comma-separated hex.
 */
#include "touchsim/records.h"

#include <cstdio>
#include <cstring>

namespace touchsim {

namespace {

// Relies on the buffer being zero-filled, since no padding or terminator is written. With
// terminate set, a width of 64 takes at most 63 bytes and the last stays zero; longer text is cut.
void put_text(uint8_t* p, size_t off, size_t width, const std::string& text, bool terminate) {
    size_t n = std::min(text.size(), terminate ? width - 1 : width);
    std::memcpy(p + off, text.data(), n);
}

}  // namespace

std::array<uint8_t, kHwInfoSize> encode_hw_info(const HwInfo& hw) {
    std::array<uint8_t, kHwInfoSize> b{};
    put_u16(b.data(), 0, hw.x_resolution);
    put_u16(b.data(), 2, hw.y_resolution);
    put_u16(b.data(), 4, hw.rx_num);
    put_u16(b.data(), 6, hw.tx_num);
    put_u8(b.data(), 8, hw.super_resolution_factor);
    put_u8(b.data(), 9, hw.frame_data_page_size);
    put_u8(b.data(), 10, hw.frame_data_buf_size);
    put_u8(b.data(), 11, hw.raw_data_page_size);
    put_u8(b.data(), 12, hw.raw_data_buf_size);
    put_text(b.data(), 13, 8, hw.lockdown_info, false);
    put_text(b.data(), 21, 64, hw.config_file_name, true);
    put_text(b.data(), 85, 64, hw.driver_version, true);
    put_text(b.data(), 149, 65, hw.fw_version, true);
    return b;
}

std::string lockdown_text(const std::string& lockdown_info) {
    std::string out;
    for (size_t i = 0; i < lockdown_info.size() && i < 8; ++i) {
        char hex[8];
        // The cast stops bytes from 0x80 up from sign-extending, so each fits as two digits, as in
        // 0x01,0xff.
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(lockdown_info[i]));
        if (!out.empty()) out += ',';
        out += hex;
    }
    return out;
}

}  // namespace touchsim
