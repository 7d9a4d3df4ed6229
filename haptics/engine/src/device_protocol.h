// The vibrator driver as the performer uses it: ioctl numbers, the shared sample ring and the
// header of an act waveform file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavrel {

enum sonvex_ioctl : unsigned long {
    SONVEX_DEVICE_TYPE = 0x5203,
    SONVEX_INIT_STEP = 0x5204,
    SONVEX_GAIN = 0x5205,
    SONVEX_RAM_MODE = 0x5209,
    SONVEX_STREAM_MODE = 0x520a,
    SONVEX_F0 = 0x5211,
    SONVEX_STOP_MODE = 0x5212,
    SONVEX_F0_UPDATE = 0x5213,
};

inline constexpr int kSamplesPerMs = 24;
inline constexpr size_t kRingBytes = 16384;
inline constexpr int kRingBlocks = 16;
inline constexpr size_t kRingBlockBytes = 1024;
inline constexpr int kRingBlockSamples = 1000;

inline constexpr uint8_t kBlockFree = 0xFF;
inline constexpr uint8_t kBlockFilled = 0x55;
inline constexpr uint8_t kBlockEnd = 0xAA;

// One block of the ring, as laid out in the shared mapping.
struct BufListBlock {
    uint8_t status;
    uint8_t unused0;
    uint16_t count;
    uint8_t unused1[12];
    BufListBlock* next;  // in the performer's own mapping
    int8_t samples[kRingBlockSamples];
};
static_assert(sizeof(BufListBlock) == kRingBlockBytes);
static_assert(offsetof(BufListBlock, count) == 2);
static_assert(offsetof(BufListBlock, next) == 16);
static_assert(offsetof(BufListBlock, samples) == 24);

// The RAM-mode block: a length followed by the samples, 16000 bytes in all.
inline constexpr size_t kRamBlockBytes = 16000;
inline constexpr int kRamBlockSamples = static_cast<int>(kRamBlockBytes) - 4;
struct ram_block {
    int32_t length;
    int8_t samples[kRamBlockSamples];
};
static_assert(sizeof(ram_block) == kRamBlockBytes);

// Header of an act waveform file, followed by data_length int8 samples at 24 kHz.
struct __attribute__((packed)) ActHead {
    char magic[3];
    uint8_t ignored;
    uint8_t format;       // 0 plain, 2 needs equalisation
    uint8_t sample_rate;  // logged only
    uint16_t unused0;
    uint32_t data_length;
    uint8_t unused1[20];
};
static_assert(sizeof(ActHead) == 32);
static_assert(offsetof(ActHead, format) == 4);
static_assert(offsetof(ActHead, data_length) == 8);

inline constexpr int kMaxPrebakedSamples = 4000;

}  // namespace quavrel
