// The tinyalsa calls used by this system, over alsa-lib. A PCM "card, device" pair opens the
// alsa-lib PCM named by the setting KV_TINYALSA_PCM (default "null"), looked up first in the
// alsa-lib configuration "/vendor/etc/asound.conf" under the device root when that file exists,
// else in alsa-lib's own configuration. Mixers are host objects (there is no sound card); a
// test can make mixer_open fail.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCM_OUT 0x00000000
#define PCM_IN 0x10000000

enum pcm_format {
    PCM_FORMAT_S16_LE = 0,
    PCM_FORMAT_S32_LE,
    PCM_FORMAT_S8,
    PCM_FORMAT_S24_LE,
};

struct pcm_config {
    unsigned int channels;
    unsigned int rate;
    unsigned int period_size;
    unsigned int period_count;
    enum pcm_format format;
    unsigned int start_threshold;
    unsigned int stop_threshold;
    unsigned int silence_threshold;
    unsigned int silence_size;
    int avail_min;
};

struct pcm;
struct mixer;

struct pcm* pcm_open(unsigned int card, unsigned int device, unsigned int flags,
                     const struct pcm_config* config);
int pcm_close(struct pcm* pcm);
int pcm_is_ready(const struct pcm* pcm);
const char* pcm_get_error(const struct pcm* pcm);
int pcm_start(struct pcm* pcm);
int pcm_stop(struct pcm* pcm);
// Writes count bytes (whole frames); 0 on success, a negative value on failure.
int pcm_write(struct pcm* pcm, const void* data, unsigned int count);

struct mixer* mixer_open(unsigned int card);
void mixer_close(struct mixer* mixer);
unsigned int mixer_card(const struct mixer* mixer);

#ifdef __cplusplus
}

namespace tinyalsa_fake {
// The next `count` mixer_open calls fail (0 clears).
void fail_mixer_opens(int count);
// The next `count` writes to alsa-lib inside pcm_write fail with -err instead (0 clears).
// write_calls counts those writes, failed ones included.
void fail_writes(int count, int err);
int write_calls();
// The next pcm_write, once it has begun, waits until release_write(); wait_write_held tells
// when it has arrived (false after timeout_ms).
void hold_next_write();
bool wait_write_held(int timeout_ms);
void release_write();
// Mixers open now, and mixer_close calls so far.
int open_mixers();
int mixer_closes();
}  // namespace tinyalsa_fake
#endif
