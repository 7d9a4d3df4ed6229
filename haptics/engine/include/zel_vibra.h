// Effect API of the haptics engine library. An outside vibrator service loads the library and
// calls zel_vibra_init first, then the effect calls; each effect call fans out to every
// actuator's performer, one actuator after another. Playback runs on each performer's render
// threads; the calls return without waiting for it to end, except as follows.
//
// Which calls wait, and for what:
// - Queuing calls: zel_vibra_on, zel_vibra_perform_id, zel_vibra_performEnvelope,
//   zel_vibra_performRtp and zel_vibra_performHe_with_len. A performer's main render thread
//   holds its queue while it plays a command (a pattern-list item included), so on each actuator
//   such a call waits until the command playing there has finished or has been stopped
//   (zel_vibra_stop). With nothing playing it returns as soon as the command is queued.
//   zel_vibra_performRtp reads the act file's header before it queues.
// - zel_vibra_append_pattern_list does not wait for a playing command: a pattern is linked under
//   the short-held list lock alone, except the first pattern (index 0) of a list sent while the
//   actuator's queue is empty, which takes the queue too (free then, since nothing plays).
// - zel_vibra_stop, zel_vibra_setAmplitude, zel_vibra_dynamic_scale and zel_vibra_off do not
//   wait for playback: stop cancels the queued commands, stops the device and leaves the render
//   threads to end their effect at their next check; setAmplitude issues the gain ioctl;
//   dynamic_scale only stores the gain for the next block. Neither do the looper's calls
//   (zel_vibra_looper.h): they schedule on the looper's own thread, which makes the effect
//   calls (and does the waiting above) itself.
// - zel_vibra_init, zel_vibra_setting_f0 and zel_vibra_getF0 run one at a time: each waits for
//   another of them in progress (the actuator table is rewritten under one lock), and the other
//   calls of this header wait for that lock too, while such a call holds it. None of them waits
//   for playback: a performer that is playing keeps its set-up for the command that plays and
//   takes the new working f0 up before its next command. zel_vibra_getF0_update reads the
//   device and does not wait either.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

KV_EXPORT int zel_vibra_init(int* out);
KV_EXPORT int zel_vibra_on(int duration_ms);
KV_EXPORT int zel_vibra_off(void);
KV_EXPORT int zel_vibra_stop(int* out);
KV_EXPORT int zel_vibra_setAmplitude(int amplitude);
KV_EXPORT int zel_vibra_dynamic_scale(int scale);
KV_EXPORT int zel_vibra_perform_id(int effect_id, int strength);
KV_EXPORT int zel_vibra_performEnvelope(const int* env, bool flag);
KV_EXPORT int zel_vibra_performRtp(int fd, int* duration_ms);
KV_EXPORT int zel_vibra_performHe_with_len(const int* he, int length);
KV_EXPORT int zel_vibra_append_pattern_list(const int* he, int length, int index, int total,
                                            int time);
KV_EXPORT void zel_vibra_getF0(int index);
KV_EXPORT uint32_t zel_vibra_getF0_update(int index);
KV_EXPORT int zel_vibra_setting_f0(int index, int f0);

#ifdef __cplusplus
}
#endif
