// Effect API of the haptics engine library. An outside vibrator service loads the library and
// calls zel_vibra_init first, then the effect calls; each effect call fans out to every
// actuator's performer and returns at once.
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
