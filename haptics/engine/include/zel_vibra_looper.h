// Looper API of the haptics engine: looped and delayed HE patterns, pattern lists fed pattern by
// pattern, prebaked effects, envelopes and act files scheduled on the "VibratorController"
// thread, with interrupt protection. C++ functions: their symbols carry their parameter types.
#pragma once

#include "kv_export.h"

KV_EXPORT int zel_vibra_looper_start();
KV_EXPORT int zel_vibra_looper_post(const int* data, int length, int interval_ms,
                                                  int loops, int amplitude, int unused);
KV_EXPORT int zel_vibra_looper_performParam(int interval_ms, int amplitude,
                                                          int value);
KV_EXPORT int zel_vibra_looper_stopPerformHe();
KV_EXPORT int zel_vibra_looper_on(unsigned int duration_ms);
KV_EXPORT int zel_vibra_looper_prebaked_effect(unsigned int effect_id, int strength);
KV_EXPORT int zel_vibra_looper_envelope(const int* env, unsigned int length,
                                                      bool flag);
// A good act file's descriptor becomes the engine's (closed once, when its item has played or
// is dropped); with a bad header (0) or before initialisation (-1) it stays the caller's.
KV_EXPORT int zel_vibra_looper_rtp(int fd);
