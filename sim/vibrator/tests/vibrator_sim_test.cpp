// The simulated vibrator driver's record of what it played.
#include <vibrator_sim.h>

#include <child_process.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using vibratorsim::Pace;
using vibratorsim::VibratorSimulator;

constexpr unsigned long kRamMode = 0x5209;
constexpr unsigned long kStreamMode = 0x520a;

// Values run from -125 to 125, so each fits int8_t, and they repeat only after 251 samples because
// 7 and 251 share no factor. Seed 1 starts -124, -117; another seed shifts the pattern, so a lost,
// doubled or swapped run of samples breaks the comparisons below.
std::vector<int8_t> samples(int n, int seed) {
    std::vector<int8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<int8_t>((i * 7 + seed) % 251 - 125));
    return v;
}

// The block is a 4-byte length in native byte order with the samples right behind it. A failed
// ASSERT leaves only this helper, so the test carries on after it.
void play_ram(devseam::File& f, const std::vector<int8_t>& s) {
    std::vector<uint8_t> block(4 + s.size());
    const int32_t len = static_cast<int32_t>(s.size());
    std::memcpy(block.data(), &len, 4);
    std::memcpy(block.data() + 4, s.data(), s.size());
    ASSERT_EQ(f.ioctl(kRamMode, block.data()), 0);
}

// The count sits at byte 2 and the samples at byte 24, so at most 1000 fit in the 1024 bytes. The
// status byte goes last, with release order: the consumer that sees 0x55 then also sees the count
// and samples.
void fill_block(uint8_t* ring, int k, const int8_t* s, uint16_t count) {
    uint8_t* block = ring + k * 1024;
    std::memcpy(block + 2, &count, 2);
    std::memcpy(block + 24, s, count);
    __atomic_store_n(block, uint8_t{0x55}, __ATOMIC_RELEASE);
}

// A RAM effect, a stream of two blocks, another RAM effect: while it records, the driver keeps
// each played sample once and gives them back in the order they played; when nobody will read
// them, it keeps none and still counts them.
TEST(VibratorSimulator, KeepsEachPlayedSampleOnceAndOnlyWhileRecording) {
    for (bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "recording" : "not recording");
        auto sim = VibratorSimulator::install("/dev/vibrator_sim_test", Pace::fast);
        sim->record_samples(recording);
        auto file = sim->open(O_RDWR);
        ASSERT_TRUE(file);
        void* map = file->mmap(nullptr, VibratorSimulator::kRingBytes, PROT_READ | PROT_WRITE,
                               MAP_SHARED, 0);
        ASSERT_NE(map, MAP_FAILED);
        uint8_t* ring = static_cast<uint8_t*>(map);

        const std::vector<int8_t> first = samples(300, 1), stream = samples(1500, 2),
                                  last = samples(200, 3);
        play_ram(*file, first);
        ASSERT_EQ(file->ioctl(kStreamMode, nullptr), 0);
        fill_block(ring, 0, stream.data(), 1000);
        fill_block(ring, 1, stream.data() + 1000, 500);
        __atomic_store_n(ring + 2 * 1024, uint8_t{0xAA}, __ATOMIC_RELEASE);
        // Waiting here fixes the order: the second effect is recorded with all 1500 stream samples
        // before it. Played earlier, it could land between the two blocks.
        ASSERT_TRUE(testsupport::wait_until([&] { return sim->streams_ended() == 1; }, 5000));
        play_ram(*file, last);

        std::vector<int8_t> played = first;
        played.insert(played.end(), stream.begin(), stream.end());
        played.insert(played.end(), last.begin(), last.end());
        // Both passes count 300 + 1500 + 200 = 2000 samples.
        EXPECT_EQ(sim->played_sample_count(), played.size());
        EXPECT_EQ(sim->ram_play_count(), 2);
        if (recording) {
            EXPECT_EQ(sim->played_samples(), played);
            EXPECT_EQ(sim->stream_samples(), stream);
            ASSERT_EQ(sim->ram_plays().size(), 2u);
            EXPECT_EQ(sim->ram_plays()[1].samples, last);
            EXPECT_EQ(sim->blocks().size(), 2u);
            // One byte per sample, so 2000 here means no second copy is kept.
            EXPECT_EQ(sim->recorded_sample_bytes(), played.size());
        } else {
            EXPECT_TRUE(sim->played_samples().empty());
            EXPECT_TRUE(sim->stream_samples().empty());
            EXPECT_TRUE(sim->blocks().empty());
            EXPECT_EQ(sim->recorded_sample_bytes(), 0u);
        }
        ::munmap(map, VibratorSimulator::kRingBytes);
        sim->uninstall();
    }
}

}  // namespace
