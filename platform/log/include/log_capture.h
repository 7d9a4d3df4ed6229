// Test hook of the host log: every line is also handed to the installed sink.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*log_capture_fn)(int prio, const char* tag, const char* text, void* ctx);

// Installs (or with fn == NULL removes) the sink. Thread-safe.
void log_capture_set(log_capture_fn fn, void* ctx);
// 0 keeps stderr output (default); 1 silences it (the sink still receives every line).
void log_stderr_set_quiet(int quiet);

#ifdef __cplusplus
}
#endif
