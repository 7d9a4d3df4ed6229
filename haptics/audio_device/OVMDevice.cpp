/*
 * Plays 8-bit samples through a tinyalsa PCM, keeping one process-wide instance in `ad` and one
 * mixer handle shared through a static member. A successful `open()` has to come first: it
 * configures the audio graph through the mixer, then starts the PCM. `write()` widens samples into
 * fixed-size periods, `eos()` pushes silence behind them, and `close()` takes stream and graph
 * down. `off()` only raises a flag that makes later writes return early, and the next successful
 * `open()` lowers it.
 */
#include "OVMDevice.h"

#include <Vantlog.h>
#include <android/log.h>
#include <ovmmixer.h>
#include <tinyalsa/asoundlib.h>

#include <algorithm>
#include <memory>
#include <new>

#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "OVMDevice", __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, "OVMDevice", __VA_ARGS__)

namespace {

char kBackend[] = "CODEC_DMA-LPAIF_RXTX-RX-6";
constexpr unsigned kCard = 101;
constexpr unsigned kPcmDevice = 150;
constexpr int kTelemetryId = 906201004;
constexpr int kDeviceKv = static_cast<int>(0xA2000009u);
constexpr int kStreamKv = static_cast<int>(0xA1000015u);
constexpr int kMfcTag = static_cast<int>(0xC0000019u);
// One channel, 48000 Hz, 512 frames a period, 4 periods. The constructor's `period_frames` and
// `period_bytes` must agree with this: 512 frames of one 2-byte sample are 1024 bytes.
const pcm_config kPcmConfig = {1, 48000, 512, 4, PCM_FORMAT_S16_LE, 0, 0, 0, 0, 0};

}  // namespace

std::atomic<OVMDevice*> OVMDevice::ad{nullptr};
struct mixer* OVMDevice::mixer = nullptr;
std::mutex OVMDevice::mOVMDeviceMutex;

// Double-checked creation: the acquire load pairs with the release store, so a caller that skips
// the lock still sees a fully constructed object.
OVMDevice* OVMDevice::getInstance() {
    ALOGD("getInstance enter!!!");
    OVMDevice* device = ad.load(std::memory_order_acquire);
    if (device) return device;
    std::lock_guard<std::mutex> lock(mOVMDeviceMutex);
    // Looked up again because another thread may have created the instance while this one waited.
    // Relaxed is enough, since the mutex already orders the two.
    device = ad.load(std::memory_order_relaxed);
    if (!device) {
        device = new OVMDevice();
        ad.store(device, std::memory_order_release);
    }
    return device;
}

extern "C" OVMDevice* createOVMDevice() {
    return OVMDevice::getInstance();
}

// A mixer that fails to open does not fail construction; `open()` tries it again.
OVMDevice::OVMDevice()
    : opened(0), pcm(nullptr), standby(0), written(0), period_frames(512), period_bytes(1024) {
    ALOGD("Construct OVMdevice!!!!");
    if (!mixer) mixer = mixer_open(kCard);
    if (!mixer) ALOGE("Failed to open vir_snd_card %d\n", kCard);
}

OVMDevice::~OVMDevice() {
    ALOGD("Destruct OVMdevice!!!!");
    OVMDevice::close();  // an open stream is taken down while its mixer is still open
    close_mixer();
    OVMDevice* self = this;
    // Clears `ad` only if it still points to this object, so another instance would not be
    // forgotten.
    ad.compare_exchange_strong(self, nullptr);
}

void OVMDevice::close_mixer() {
    if (mixer) {
        mixer_close(mixer);
        mixer = nullptr;  // never closed twice
    }
    ALOGD("mixer_close to close vir_snd_card %d\n", kCard);
}

void OVMDevice::drop_pcm() {
    if (pcm) {
        pcm_close(pcm);
        pcm = nullptr;
    }
}

// Each setup step must succeed before the next is tried, and `opened` is set only once the PCM has
// started, so a failed call leaves the device unopened and can be repeated.
int OVMDevice::open() {
    std::lock_guard<std::mutex> lock(io_mutex_);
    if (opened) {
        // On an open device this only ends standby; the graph and the PCM are left as they are.
        standby = 0;
        return 0;
    }
    android::VantEvent event(kTelemetryId);
    if (!mixer) {
        // The mixer could not be opened at construction (or by a retry): try again.
        mixer = mixer_open(kCard);
        if (!mixer) {
            ALOGE("Failed to open vir_snd_card %d\n", kCard);
            return -1;
        }
    }
    ovm_device_config media{};
    media.rate = 48000;
    media.ch = 1;
    media.bits = 16;
    // A failure here is answered by one reopening of the mixer and a second try; the later steps
    // are not retried.
    if (set_ovm_device_media_config(mixer, kBackend, &media) != 0) {
        mixer_close(mixer);
        mixer = mixer_open(kCard);
        if (!mixer) {
            ALOGE("Failed to retry open vir_snd_card %d\n", kCard);
            ALOGE("Failed to set device media config\n");
            return -1;
        }
        written = 0;
        drop_pcm();
        if (set_ovm_device_media_config(mixer, kBackend, &media) != 0) {
            ALOGE("Failed to set device media config\n");
            return -1;
        }
    }
    if (set_ovm_audio_intf_metadata(mixer, kBackend, kDeviceKv, 3, 48000, 16, kStreamKv) != 0) {
        ALOGE("Failed to set device metadata\n");
        return -1;
    }
    if (set_ovm_stream_metadata(mixer, kPcmDevice, kStreamKv, 0, 0, 0) != 0) {
        ALOGE("Failed to set pcm metadata\n");
        return -1;
    }
    if (connect_ovm_audio_intf_to_stream(mixer, kPcmDevice, kBackend, 0, true) != 0) {
        ALOGE("Failed to connect pcm to audio interface\n");
        return -1;
    }
    uint32_t miid = 0;
    // A failed lookup and an id of 0 both count as no such module, and playback goes on without
    // it. Only a module that is found but refuses its configuration fails the open.
    if (ovm_mixer_get_miid(mixer, kPcmDevice, kBackend, 0, kMfcTag, &miid) != 0 || miid == 0) {
        ALOGD("MFC not present for this graph\n");
    } else if (configure_mfc(mixer, kPcmDevice, kBackend, kMfcTag, 0, 48000, 1, 16, miid) != 0) {
        ALOGE("Failed to configure pspd mfc\n");
        return -1;
    }
    pcm = pcm_open(kCard, kPcmDevice, PCM_OUT, &kPcmConfig);
    // tinyalsa can return a non-null handle for a PCM that did not open, so readiness is checked
    // as well.
    if (pcm && pcm_is_ready(pcm)) {
        if (pcm_start(pcm) != 0) {
            ALOGE("start error\n");
            drop_pcm();
            return -1;
        }
        standby = 0;
        opened = 1;
        return 0;
    }
    // The error text belongs to the handle, so it is read before `drop_pcm()` frees it.
    ALOGE("Unable to open PCM device %u (%s)\n", kPcmDevice, pcm_get_error(pcm));
    drop_pcm();
    event.putString("Keyword", "Unable to open PCM device");
    event.putString("type", "PCM_open");
    (void)android::Vantlog::sendEvent(event);
    return -1;
}

int OVMDevice::write(signed char* samples, int count) {
    // Tested before taking the lock, so a write in standby returns without waiting for another
    // operation. The loop below does not test it again, so `off()` does not cut short a write
    // already in progress.
    if (standby) {
        ALOGD("write return because of standby");
        return 0;
    }
    std::lock_guard<std::mutex> lock(io_mutex_);
    if (!opened) {
        ALOGE("not opened");
        return -1;
    }
    if (count < 0 || (count > 0 && !samples)) {
        ALOGE(" playing error sample %d", count);
        return -1;
    }
    if (count == 0) return 0;  // nothing to play: not even a period of silence
    std::unique_ptr<int16_t[]> buffer(new (std::nothrow) int16_t[period_frames]);
    if (!buffer) {
        ALOGE("not enough space");
        return -1;
    }
    // A count above one period is played as several periods; each period is sent whole.
    int done = 0;
    // 700 samples take two passes: 512, then 188 followed by 324 frames of silence.
    do {
        const int n = std::min(count - done, period_frames);
        // Cleared on every pass, or a short last period would end with samples of the previous
        // one.
        std::fill(buffer.get(), buffer.get() + period_frames, int16_t{0});
        // Scales -128..127 to -32768..32512, which fits 16 bits.
        for (int i = 0; i < n; ++i) buffer[i] = static_cast<int16_t>(samples[done + i] * 256);
        if (pcm_write(pcm, buffer.get(), static_cast<unsigned>(period_bytes)) != 0) {
            ALOGE(" playing error sample %d", count);
            // Returned even if earlier periods of this call have already been played.
            return -1;
        }
        // Counts the whole period, silence included, so `written` stays a multiple of
        // `period_bytes`.
        written += period_bytes;
        done += n;
    } while (done < count);
    return count;
}

void OVMDevice::eos() {
    std::lock_guard<std::mutex> lock(io_mutex_);
    // Lies between 1 and `period_bytes`, so it never exceeds the zero buffer. On a period boundary
    // it is a full period: 3072 written gives 1024 - 0 = 1024.
    const int pad = period_bytes - (written % period_bytes);
    if (opened) {
        std::unique_ptr<char[]> zeros(new (std::nothrow) char[period_bytes]());
        if (zeros && pcm_write(pcm, zeros.get(), static_cast<unsigned>(pad)) == 0) {
            ALOGD("drain pcm write %d bytes", pad);
        } else {
            ALOGE(" playing error sample %d", pad / 2);
        }
    } else {
        ALOGE("OVMDevice is not opened");
    }
    written = 0;
}

// Takes no lock and leaves the stream open.
void OVMDevice::off() {
    standby = 1;
}

// Stops the PCM and disconnects it from the interface before freeing it. Closing a device that is
// not open does nothing and also returns 0.
int OVMDevice::close() {
    std::lock_guard<std::mutex> lock(io_mutex_);
    if (opened) {
        opened = 0;
        pcm_stop(pcm);
        connect_ovm_audio_intf_to_stream(mixer, kPcmDevice, kBackend, 0, false);
        drop_pcm();
    }
    return 0;
}

bool OVMDevice::retry() {
    std::lock_guard<std::mutex> lock(io_mutex_);
    if (mixer) mixer_close(mixer);
    mixer = mixer_open(kCard);
    if (!mixer) {
        ALOGE("Failed to retry open vir_snd_card %d\n", kCard);
        return false;
    }
    written = 0;
    drop_pcm();
    opened = 0;  // the PCM is gone: the next open sets the stream up again
    return true;
}

void OVMDevice::deinit() {
    ALOGD("deinit enter!!!");
    delete this;  // the destructor closes the stream and the mixer and forgets the instance
}
