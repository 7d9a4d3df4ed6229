// Effect API of the haptics engine library. An outside vibrator service loads the library and
// calls zel_vibra_init first, then the effect calls; each effect call fans out to every
// actuator's performer and returns at once.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VIBRA_EXPORT __attribute__((visibility("default")))

ZEL_VIBRA_EXPORT int zel_vibra_init(int* out);
ZEL_VIBRA_EXPORT int zel_vibra_on(int duration_ms);
ZEL_VIBRA_EXPORT int zel_vibra_off(void);
ZEL_VIBRA_EXPORT int zel_vibra_stop(int* out);
ZEL_VIBRA_EXPORT int zel_vibra_setAmplitude(int amplitude);
ZEL_VIBRA_EXPORT int zel_vibra_dynamic_scale(int scale);
ZEL_VIBRA_EXPORT int zel_vibra_perform_id(int effect_id, int strength);
ZEL_VIBRA_EXPORT int zel_vibra_performEnvelope(const int* env, bool flag);
ZEL_VIBRA_EXPORT int zel_vibra_performRtp(int fd, int* duration_ms);
ZEL_VIBRA_EXPORT int zel_vibra_performHe_with_len(const int* he, int length);
ZEL_VIBRA_EXPORT int zel_vibra_append_pattern_list(const int* he, int length, int index, int total,
                                                   int time);
ZEL_VIBRA_EXPORT void zel_vibra_getF0(int index);
ZEL_VIBRA_EXPORT uint32_t zel_vibra_getF0_update(int index);
ZEL_VIBRA_EXPORT int zel_vibra_setting_f0(int index, int f0);

#ifdef __cplusplus
}
#endif
