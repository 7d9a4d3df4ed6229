// Stability marks of local binder objects.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

KV_EXPORT void AIBinder_markVintfStability(AIBinder* binder);
// Host addition: whether the mark was set (for tests).
KV_EXPORT bool AIBinder_isVintfStability(const AIBinder* binder);

#ifdef __cplusplus
}
#endif
