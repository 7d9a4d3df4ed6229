// Test-side writer of tuning files, made from the file format alone: payload, encipherment with
// the configured cipher settings, SHA-1 digest in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tuningwriter {

struct Entry {
    uint32_t number;  // 1..N
    uint32_t level;   // 1..3
    std::vector<int8_t> samples;
    std::optional<int32_t> length_field;  // written instead of the sample count when set
};

struct Library {
    char version = '1';
    uint32_t count = 0;  // N
    std::vector<Entry> entries;
};

struct Contents {
    uint32_t version = 4;
    uint32_t section_offset = 120;  // sections at payload offset 96 + this
    std::string client = "korvan", client_item = "phone", device_type = "lra",
                vibrator_type = "x-axis";
    double model[11] = {};
    double interrupt_protect_time = 20.0;
    double looper_value = 1.0;
    double jnd_value = 0.14;
    double jnd_step = 10.0;
    std::vector<double> frequency_table;  // up to 256
    std::vector<double> amplitude_table;  // up to 512
    std::vector<double> legacy;           // versions 1 and 2: both halves
    Library def, jnd;
};

// A plausible actuator (f0 170 Hz) with two default effects and eleven JND effects, every one
// with three levels of distinct samples.
Contents sample_contents();
// Sample j of an effect of sample_contents().
int8_t sample_value(uint32_t number, uint32_t level, uint32_t j, bool jnd);
std::vector<uint8_t> payload(const Contents& contents);
// Enciphers the payload's whole 8-byte blocks and puts the digest in front.
std::vector<uint8_t> seal(std::vector<uint8_t> payload);
std::vector<uint8_t> file(const Contents& contents);
void write(const std::string& host_path, const std::vector<uint8_t>& bytes);

// An act waveform file: 32-byte header then the samples.
std::vector<uint8_t> act_file(const std::vector<int8_t>& samples, uint8_t format = 0,
                              int64_t length_override = -1);

}  // namespace tuningwriter
