/*
 * Implements the tinyalsa PCM and mixer calls on top of alsa-lib, with switches that make chosen
 * calls fail or stall. pcm_open picks a PCM by environment variable, opens it and applies the
 * hardware parameters; when a step fails, the returned object carries an error text and no handle,
 * which pcm_is_ready reports. pcm_write passes a hold gate and then sends whole frames through
 * write_frames, where requested failures are injected. The switches and counters are process-wide,
 * shared by all PCMs and mixers: the counters are atomics, the hold flags sit under one mutex.
 */
#include <tinyalsa/asoundlib.h>

#include <device_root.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kv_export.h"

struct pcm {
    snd_pcm_t* handle = nullptr;
    // Size of one sample across all channels; pcm_write divides by it and so refuses 0.
    unsigned int frame_bytes = 2;
    char error[256] = {};
};

struct mixer {
    unsigned int card;
};

namespace {

constexpr const char* kConfigPath = "/vendor/etc/asound.conf";

std::atomic<int> g_fail_mixer_opens{0};
std::atomic<int> g_fail_writes{0};
std::atomic<int> g_fail_write_errno{0};
std::atomic<int> g_write_calls{0};

// Consecutive underrun recoveries a write makes without a frame getting through before it
// gives up: a device that fails every write again after being prepared is not waited for.
constexpr int kMaxRecoveries = 3;

// One write to alsa-lib, or the failure the test asked for.
snd_pcm_sframes_t write_frames(snd_pcm_t* h, const void* data, snd_pcm_uframes_t frames) {
    ++g_write_calls;
    int left = g_fail_writes.load();
    // Takes one failure from the budget without ever going below 0. A lost exchange reloads left,
    // so with a budget of 1 and two concurrent writers one fails and the other sees 0 and reaches
    // the device.
    while (left > 0 && !g_fail_writes.compare_exchange_weak(left, left - 1)) {
    }
    // Negated like alsa-lib's own errors, so an injected EPIPE goes through the recovery in
    // pcm_write.
    if (left > 0) return -g_fail_write_errno.load();
    return snd_pcm_writei(h, data, frames);
}
std::atomic<int> g_open_mixers{0};
std::atomic<int> g_mixer_closes{0};

// A held write: asked for, arrived, released. The mutex is held only to change or wait for
// these.
std::mutex g_hold_mutex;
std::condition_variable g_hold_cond;
bool g_hold_next = false, g_held = false;

void wait_if_held() {
    std::unique_lock<std::mutex> lock(g_hold_mutex);
    if (!g_hold_next) return;
    // Consumed here, so one request holds one write and later writes pass.
    g_hold_next = false;
    g_held = true;
    g_hold_cond.notify_all();
    // Waits without a timeout, with the mutex released, until release_write clears g_held.
    g_hold_cond.wait(lock, [] { return !g_held; });
}

// An unset or empty variable selects alsa-lib's "null" PCM, which needs no hardware.
std::string pcm_name() {
    const char* name = std::getenv("KV_TINYALSA_PCM");
    return name && *name ? name : "null";
}

snd_pcm_format_t alsa_format(pcm_format f) {
    switch (f) {
        case PCM_FORMAT_S32_LE:
            return SND_PCM_FORMAT_S32_LE;
        case PCM_FORMAT_S8:
            return SND_PCM_FORMAT_S8;
        case PCM_FORMAT_S24_LE:
            return SND_PCM_FORMAT_S24_LE;
        default:
            return SND_PCM_FORMAT_S16_LE;
    }
}

unsigned int format_bytes(pcm_format f) {
    switch (f) {
        // S24_LE keeps its 24 bits in a 32-bit word, so it takes 4 bytes like S32_LE.
        case PCM_FORMAT_S32_LE:
        case PCM_FORMAT_S24_LE:
            return 4;
        case PCM_FORMAT_S8:
            return 1;
        default:
            return 2;
    }
}

// Opens the named PCM from the device root's configuration when there is one.
int open_named(snd_pcm_t** handle, const std::string& name, snd_pcm_stream_t stream) {
    const std::string path = platform::device_path(kConfigPath);
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    // Without a readable file, alsa-lib's own default configuration applies.
    if (!file) return snd_pcm_open(handle, name.c_str(), stream, 0);
    snd_config_t* config = nullptr;
    snd_input_t* input = nullptr;
    int r = snd_config_top(&config);
    if (r == 0) r = snd_input_stdio_attach(&input, file, 1);  // input closes the file
    if (r == 0) r = snd_config_load(config, input);
    // Once attached, the input owns the file; the two branches make sure it is closed exactly
    // once, also when an earlier step failed.
    if (input) {
        snd_input_close(input);
    } else {
        std::fclose(file);
    }
    if (r == 0) r = snd_pcm_open_lconf(handle, name.c_str(), stream, 0, config);
    if (config) snd_config_delete(config);
    return r;
}

int set_params(snd_pcm_t* h, const pcm_config* c) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int r = snd_pcm_hw_params_any(h, hw);
    if (r == 0) r = snd_pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (r == 0) r = snd_pcm_hw_params_set_format(h, hw, alsa_format(c->format));
    if (r == 0) r = snd_pcm_hw_params_set_channels(h, hw, c->channels);
    // Access, format, channels and rate must match exactly or the setup fails; period size and
    // count below may settle on the nearest value the device supports.
    if (r == 0) r = snd_pcm_hw_params_set_rate(h, hw, c->rate, 0);
    snd_pcm_uframes_t period = c->period_size;
    if (r == 0) r = snd_pcm_hw_params_set_period_size_near(h, hw, &period, nullptr);
    unsigned int periods = c->period_count;
    if (r == 0) r = snd_pcm_hw_params_set_periods_near(h, hw, &periods, nullptr);
    if (r == 0) r = snd_pcm_hw_params(h, hw);
    return r;
}

}  // namespace

extern "C" {

KV_EXPORT struct pcm* pcm_open(unsigned int card, unsigned int device, unsigned int flags,
                               const struct pcm_config* config) {
    auto* p = new (std::nothrow) pcm;
    if (!p) return nullptr;
    // Null is returned only when the allocation fails; other errors come back as an object that
    // the caller still has to pass to pcm_close.
    if (!config) {
        std::snprintf(p->error, sizeof p->error, "no configuration");
        return p;
    }
    // Two channels of S16_LE give 2 * 2 = 4 bytes per frame.
    p->frame_bytes = config->channels * format_bytes(config->format);
    const std::string name = pcm_name();
    const snd_pcm_stream_t stream =
            (flags & PCM_IN) ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    int r = open_named(&p->handle, name, stream);
    if (r < 0) {
        std::snprintf(p->error, sizeof p->error,
                      "cannot open device '%s' for card %u device %u: %s", name.c_str(), card,
                      device, snd_strerror(r));
        p->handle = nullptr;
        return p;
    }
    r = set_params(p->handle, config);
    if (r < 0) {
        std::snprintf(p->error, sizeof p->error, "cannot set hw params: %s", snd_strerror(r));
        snd_pcm_close(p->handle);
        p->handle = nullptr;
    }
    return p;
}

KV_EXPORT int pcm_close(struct pcm* p) {
    if (!p) return -EFAULT;
    if (p->handle) {
        // Lets queued playback finish before closing, whereas pcm_stop discards it.
        snd_pcm_drain(p->handle);
        snd_pcm_close(p->handle);
    }
    delete p;
    return 0;
}

KV_EXPORT int pcm_is_ready(const struct pcm* p) {
    return p && p->handle ? 1 : 0;
}

KV_EXPORT const char* pcm_get_error(const struct pcm* p) {
    return p ? p->error : "no pcm";
}

KV_EXPORT int pcm_start(struct pcm* p) {
    if (!pcm_is_ready(p)) return -EBADFD;
    // Preparing is all that happens here; no frames move until a write.
    const int r = snd_pcm_prepare(p->handle);
    if (r < 0) std::snprintf(p->error, sizeof p->error, "cannot prepare: %s", snd_strerror(r));
    return r < 0 ? r : 0;
}

KV_EXPORT int pcm_stop(struct pcm* p) {
    if (!pcm_is_ready(p)) return -EBADFD;
    return snd_pcm_drop(p->handle) < 0 ? -1 : 0;
}

KV_EXPORT int pcm_write(struct pcm* p, const void* data, unsigned int count) {
    if (!pcm_is_ready(p) || !data || p->frame_bytes == 0) return -EINVAL;
    // Once per call and before the first frame, so retries inside the loop are not held again.
    wait_if_held();
    const auto* bytes = static_cast<const unsigned char*>(data);
    // count is in bytes and only whole frames are written: 10 bytes at 4 per frame make 2 frames.
    snd_pcm_uframes_t left = count / p->frame_bytes;
    int recoveries = 0;
    while (left > 0) {
        const snd_pcm_sframes_t n = write_frames(p->handle, bytes, left);
        // With fail_writes(3, EPIPE) three recoveries are used and the fourth attempt reaches the
        // device; with 4, the fourth failure in a row falls through to the error return.
        if ((n == -EPIPE || n == -ESTRPIPE) && recoveries < kMaxRecoveries) {
            // Underrun: prepare again and go on.
            ++recoveries;
            if (snd_pcm_prepare(p->handle) < 0) return -EPIPE;
            continue;
        }
        if (n < 0) {
            std::snprintf(p->error, sizeof p->error, "cannot write: %s",
                          snd_strerror(static_cast<int>(n)));
            return static_cast<int>(n);
        }
        // Progress restores the full allowance. A short write loops for the rest: 60 of 100 frames
        // at 4 bytes leaves 40 and moves bytes on by 240.
        recoveries = 0;
        left -= static_cast<snd_pcm_uframes_t>(n);
        bytes += static_cast<size_t>(n) * p->frame_bytes;
    }
    return 0;
}

KV_EXPORT struct mixer* mixer_open(unsigned int card) {
    int left = g_fail_mixer_opens.load();
    // Same budget scheme as in write_frames: each failing open uses up one.
    while (left > 0 && !g_fail_mixer_opens.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) {
        errno = ENODEV;
        return nullptr;
    }
    auto* m = new (std::nothrow) mixer{card};
    // Counted only when an object exists, and mixer_close skips null before counting, so refused
    // opens do not unbalance the number.
    if (m) ++g_open_mixers;
    return m;
}

KV_EXPORT void mixer_close(struct mixer* m) {
    if (!m) return;
    ++g_mixer_closes;
    --g_open_mixers;
    delete m;
}

KV_EXPORT unsigned int mixer_card(const struct mixer* m) {
    return m ? m->card : 0;
}

}  // extern "C"

namespace tinyalsa_fake {

KV_EXPORT void fail_mixer_opens(int count) {
    g_fail_mixer_opens = count;
}
KV_EXPORT void fail_writes(int count, int err) {
    // The error is stored before the count, so a writer that sees the new count also finds its
    // error. err is a positive errno value.
    g_fail_write_errno = err;
    g_fail_writes = count;
}
// Counts attempts, including injected failures and retries, so one pcm_write can add several.
KV_EXPORT int write_calls() {
    return g_write_calls.load();
}
// Has to be called before the write it should catch; a write already past the gate is not stopped.
KV_EXPORT void hold_next_write() {
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    g_hold_next = true;
}
KV_EXPORT bool wait_write_held(int timeout_ms) {
    std::unique_lock<std::mutex> lock(g_hold_mutex);
    // g_held stays set until release_write, so a write that arrived before this call is still
    // noticed. False means the timeout passed first.
    return g_hold_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_held; });
}
KV_EXPORT void release_write() {
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    // Clears only the held state; a request that no write has met yet stays armed.
    g_held = false;
    g_hold_cond.notify_all();
}
KV_EXPORT int open_mixers() {
    return g_open_mixers.load();
}
KV_EXPORT int mixer_closes() {
    return g_mixer_closes.load();
}

}  // namespace tinyalsa_fake
