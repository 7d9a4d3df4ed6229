// The haptics PCM playback device through the real alsa-lib: the PCM is alsa-lib's file plugin
// (defined in the device root's asound.conf), and every sample written is read back from its
// file. The audio graph mixer and the telemetry client are the recording fakes.
#include "OVMDevice.h"

#include <Vantlog.h>
#include <android/log.h>
#include <child_process.h>
#include <log_sink.h>
#include <ovmmixer.h>
#include <temp_device_root.h>
#include <tinyalsa/asoundlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The bytes of one 1,024-byte period holding these samples (each as sample × 256, little-endian).
std::string period(const std::vector<int8_t>& samples) {
    std::string out(1024, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(samples[i] * 256));
        out[2 * i] = static_cast<char>(v & 0xFF);
        out[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return out;
}

std::vector<int8_t> ramp(int n, int seed) {
    std::vector<int8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<int8_t>((i * 37 + seed) % 256 - 128));
    return v;
}

class AudioDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        root.write_file("/vendor/etc/asound.conf",
                        "pcm.haptics {\n  type file\n  slave { pcm { type null } }\n  file \"" +
                                root.host("/data/haptics.raw") + "\"\n  format raw\n}\n");
        root.write_file("/data/haptics.raw", "");
        setenv("KV_TINYALSA_PCM", "haptics", 1);
        ovmmixer_fake::clear();
        tinyalsa_fake::fail_mixer_opens(0);
    }
    void TearDown() override {
        delete OVMDevice::ad.load();
        unsetenv("KV_TINYALSA_PCM");
    }
    std::string played() { return root.read_file("/data/haptics.raw"); }

    testsupport::TempDeviceRoot root{false};
    LogSink logs;
};

TEST_F(AudioDevice, VirtualOperationsAreInTheirSlotOrder) {
    // A pointer to a virtual member holds 1 + the slot's byte offset in the table.
    auto slot = [](auto member) {
        uintptr_t raw = 0;
        std::memcpy(&raw, &member, sizeof raw);
        return (raw - 1) / sizeof(void*);
    };
    EXPECT_EQ(slot(&OVMDevice::open), 0u);
    EXPECT_EQ(slot(&OVMDevice::write), 1u);
    EXPECT_EQ(slot(&OVMDevice::close), 2u);
    EXPECT_EQ(slot(&OVMDevice::off), 5u);  // after the two destructors
    EXPECT_EQ(slot(&OVMDevice::eos), 6u);
}

TEST_F(AudioDevice, PlaysEverySampleAsPeriodsThroughAlsa) {
    OVMDevice* d = createOVMDevice();
    ASSERT_EQ(d, OVMDevice::getInstance());
    ASSERT_EQ(d->open(), 0) << logs.text();
    const std::vector<std::string> setup = {
            "set_ovm_device_media_config m CODEC_DMA-LPAIF_RXTX-RX-6 48000 1 16",
            "set_ovm_audio_intf_metadata m CODEC_DMA-LPAIF_RXTX-RX-6 2717909001 3 48000 16 "
            "2701131797",
            "set_ovm_stream_metadata m 150 2701131797 0 0 0",
            "connect_ovm_audio_intf_to_stream m 150 CODEC_DMA-LPAIF_RXTX-RX-6 0 1",
            "ovm_mixer_get_miid m 150 CODEC_DMA-LPAIF_RXTX-RX-6 0 3221225497",
            "configure_mfc m 150 CODEC_DMA-LPAIF_RXTX-RX-6 3221225497 0 48000 1 16 17185"};
    EXPECT_EQ(ovmmixer_fake::calls(), setup);
    EXPECT_EQ(d->open(), 0);  // already open: nothing more
    EXPECT_EQ(ovmmixer_fake::calls().size(), setup.size());

    const auto a = ramp(100, 1), b = ramp(512, 2), c = ramp(700, 3);
    EXPECT_EQ(d->write(reinterpret_cast<signed char*>(const_cast<int8_t*>(a.data())), 100), 100);
    EXPECT_EQ(d->write(reinterpret_cast<signed char*>(const_cast<int8_t*>(b.data())), 512), 512);
    // More than one period: played as two whole periods.
    EXPECT_EQ(d->write(reinterpret_cast<signed char*>(const_cast<int8_t*>(c.data())), 700), 700);
    // No samples: nothing is played.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(d->write(reinterpret_cast<signed char*>(const_cast<int8_t*>(a.data())), 0), 0);
    }
    EXPECT_EQ(d->write(nullptr, 0), 0);
    d->eos();  // a whole period of padding
    EXPECT_TRUE(logs.has(ANDROID_LOG_DEBUG, "OVMDevice", "drain pcm write 1024 bytes"));
    EXPECT_EQ(d->close(), 0);
    EXPECT_EQ(ovmmixer_fake::calls().back(),
              "connect_ovm_audio_intf_to_stream m 150 CODEC_DMA-LPAIF_RXTX-RX-6 0 0");

    const std::string expected = period(a) + period(b) + period({c.begin(), c.begin() + 512}) +
                                 period({c.begin() + 512, c.end()}) + std::string(1024, '\0');
    EXPECT_EQ(played(), expected);
    // Closed: writes fail until the next open.
    EXPECT_EQ(d->write(reinterpret_cast<signed char*>(const_cast<int8_t*>(a.data())), 1), -1);
}

TEST_F(AudioDevice, StandbyDropsWritesUntilTheNextOpen) {
    OVMDevice* d = createOVMDevice();
    std::vector<int8_t> s = ramp(10, 4);
    auto* data = reinterpret_cast<signed char*>(s.data());
    EXPECT_EQ(d->write(data, 10), -1);  // not opened
    EXPECT_TRUE(logs.has(ANDROID_LOG_ERROR, "OVMDevice", "not opened"));
    d->eos();
    EXPECT_TRUE(logs.has(ANDROID_LOG_ERROR, "OVMDevice", "OVMDevice is not opened"));
    ASSERT_EQ(d->open(), 0);
    d->off();
    EXPECT_EQ(d->write(data, 10), 0);
    EXPECT_TRUE(logs.has(ANDROID_LOG_DEBUG, "OVMDevice", "write return because of standby"));
    ASSERT_EQ(d->open(), 0);
    EXPECT_EQ(d->write(data, 10), 10);
    EXPECT_EQ(d->write(data, -1), -1);  // a negative count is refused
    d->close();
    EXPECT_EQ(played(), period(s));
}

// off and close come from another thread while writes run: off drops the writes that follow it,
// and close waits for the write in progress, whose pcm stays until that write is done.
TEST_F(AudioDevice, OffAndCloseDuringWritesFromAnotherThread) {
    OVMDevice* d = createOVMDevice();
    ASSERT_EQ(d->open(), 0);
    std::vector<int8_t> s = ramp(100, 6);
    auto* data = reinterpret_cast<signed char*>(s.data());
    int plays = 0;
    std::thread writer([&] {
        while (d->write(data, 100) == 100) ++plays;
    });
    d->off();
    writer.join();
    EXPECT_EQ(d->write(data, 100), 0);

    ASSERT_EQ(d->open(), 0);
    tinyalsa_fake::hold_next_write();
    int written = 0;
    writer = std::thread([&] { written = d->write(data, 100); });
    const bool held = tinyalsa_fake::wait_write_held(5000);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        d->close();
        closed = true;
    });
    // While the write is held inside the pcm, the close cannot end.
    EXPECT_FALSE(testsupport::wait_until([&] { return closed.load(); }, 200));
    tinyalsa_fake::release_write();
    writer.join();
    closer.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(written, 100);
    EXPECT_EQ(d->write(data, 100), -1);  // closed
    // Every write that was not dropped played whole, the held one last.
    std::string expected;
    for (int i = 0; i <= plays; ++i) expected += period(s);
    const std::string out = played();
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

TEST_F(AudioDevice, PcmThatCannotOpenIsReportedToTelemetry) {
    setenv("KV_TINYALSA_PCM", "no_such_pcm", 1);
    root.write_file(vantlog_fake::kEventsPath, "");
    OVMDevice* d = createOVMDevice();
    EXPECT_EQ(d->open(), -1);
    EXPECT_GT(logs.count_containing("Unable to open PCM device 150 ("), 0) << logs.text();
    EXPECT_EQ(
            vantlog_fake::recorded_lines(),
            std::vector<std::string>{"906201004 Keyword=Unable to open PCM device type=PCM_open"});
}

TEST_F(AudioDevice, MixerFailuresAndRetries) {
    struct Case {
        const char* name;
        void (*arrange)();
        int result;
        const char* message;
    };
    const Case cases[] = {
            {"media config fails once: the mixer is reopened and it is set again",
             [] { ovmmixer_fake::fail("set_ovm_device_media_config", -5, 1); }, 0, nullptr},
            {"media config fails twice",
             [] { ovmmixer_fake::fail("set_ovm_device_media_config", -5, 2); }, -1,
             "Failed to set device media config\n"},
            {"metadata", [] { ovmmixer_fake::fail("set_ovm_audio_intf_metadata", -1); }, -1,
             "Failed to set device metadata\n"},
            {"stream metadata", [] { ovmmixer_fake::fail("set_ovm_stream_metadata", -1); }, -1,
             "Failed to set pcm metadata\n"},
            {"connect", [] { ovmmixer_fake::fail("connect_ovm_audio_intf_to_stream", -1); }, -1,
             "Failed to connect pcm to audio interface\n"},
            {"no MFC module", [] { ovmmixer_fake::set_mfc_present(false); }, 0,
             "MFC not present for this graph\n"},
            {"MFC configuration", [] { ovmmixer_fake::fail("configure_mfc", -1); }, -1,
             "Failed to configure pspd mfc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete OVMDevice::ad.load();
        ovmmixer_fake::clear();
        logs.clear();
        OVMDevice* d = createOVMDevice();
        c.arrange();
        const int closes = tinyalsa_fake::mixer_closes();
        EXPECT_EQ(d->open(), c.result);
        if (c.message) {
            EXPECT_GT(logs.count_containing(c.message), 0) << logs.text();
        }
        if (std::string(c.name).rfind("media", 0) == 0) {
            EXPECT_EQ(tinyalsa_fake::mixer_closes(), closes + 1);  // reopened once
        }
        d->close();
    }
}

TEST_F(AudioDevice, MixerLifecycle) {
    // The mixer cannot be opened at construction: open tries again.
    tinyalsa_fake::fail_mixer_opens(1);
    OVMDevice* d = createOVMDevice();
    EXPECT_GT(logs.count_containing("Failed to open vir_snd_card 101\n"), 0);
    EXPECT_EQ(OVMDevice::mixer, nullptr);
    ASSERT_EQ(d->open(), 0);
    EXPECT_NE(OVMDevice::mixer, nullptr);

    // retry reopens the mixer and leaves the device to be opened again.
    ASSERT_TRUE(d->retry());
    std::vector<int8_t> s = ramp(4, 5);
    EXPECT_EQ(d->write(reinterpret_cast<signed char*>(s.data()), 4), -1);
    ASSERT_EQ(d->open(), 0);
    EXPECT_EQ(d->write(reinterpret_cast<signed char*>(s.data()), 4), 4);
    d->close();
    tinyalsa_fake::fail_mixer_opens(1);
    EXPECT_FALSE(d->retry());
    EXPECT_GT(logs.count_containing("Failed to retry open vir_snd_card 101\n"), 0);

    // deinit with the stream open: the instance goes, its stream disconnected while its mixer is
    // still open, and the mixer is closed once.
    ASSERT_TRUE(d->retry());
    ASSERT_EQ(d->open(), 0);
    const int closes = tinyalsa_fake::mixer_closes();
    ovmmixer_fake::clear();
    d->deinit();
    EXPECT_EQ(OVMDevice::ad.load(), nullptr);
    EXPECT_EQ(ovmmixer_fake::calls(),
              std::vector<std::string>{
                      "connect_ovm_audio_intf_to_stream m 150 CODEC_DMA-LPAIF_RXTX-RX-6 0 0"});
    EXPECT_EQ(tinyalsa_fake::mixer_closes(), closes + 1);
    EXPECT_EQ(tinyalsa_fake::open_mixers(), 0);
    EXPECT_TRUE(logs.has(ANDROID_LOG_DEBUG, "OVMDevice", "Destruct OVMdevice!!!!"));
    EXPECT_TRUE(logs.has(ANDROID_LOG_DEBUG, "OVMDevice", "deinit enter!!!"));

    // A new instance sets its own graph up, and only its own close takes it down.
    const size_t before = played().size();
    OVMDevice* next = createOVMDevice();
    ASSERT_EQ(next->open(), 0);
    EXPECT_EQ(ovmmixer_fake::calls().back(),
              "configure_mfc m 150 CODEC_DMA-LPAIF_RXTX-RX-6 3221225497 0 48000 1 16 17185");
    EXPECT_EQ(next->write(reinterpret_cast<signed char*>(s.data()), 4), 4);
    next->close();
    EXPECT_EQ(ovmmixer_fake::calls().back(),
              "connect_ovm_audio_intf_to_stream m 150 CODEC_DMA-LPAIF_RXTX-RX-6 0 0");
    EXPECT_EQ(played().substr(before), period(s));
}

}  // namespace
