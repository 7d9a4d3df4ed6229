// Log tags and shorthands of the haptics engine.
#pragma once

#include <android/log.h>

namespace quavrel {

inline constexpr const char* kTagVibrator = "ZelSonvexVibrator";
inline constexpr const char* kTagPerformer = "ZelSonvexPerformer";
inline constexpr const char* kTagMix = "MixController";
inline constexpr const char* kTagRenderer = "ZelSonvexDispEqualiza";
inline constexpr const char* kTagConvert = "ZelSonvexConvert";
inline constexpr const char* kTagConfig = "ZelSonvexConfig";
inline constexpr const char* kTagLooper = "ZelSonvexLooper";

}  // namespace quavrel

// The tag and format go straight to __android_log_print, which formats like printf, so each
// argument must match its conversion, such as %lf for a double. No level check stands in front, so
// arguments are evaluated at every call.
#define QLOGD(tag, ...) __android_log_print(ANDROID_LOG_DEBUG, tag, __VA_ARGS__)
#define QLOGI(tag, ...) __android_log_print(ANDROID_LOG_INFO, tag, __VA_ARGS__)
#define QLOGE(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)
