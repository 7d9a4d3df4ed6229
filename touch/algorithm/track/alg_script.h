// Scripted point paths: a test hook of the tracking stage. While a script is loaded, every
// processed frame takes the next scripted frame's fingers (slot and position) in place of
// detection, so the report and the input events can be checked end to end before the detection
// stages exist. A real process loads one from the file named by KV_ALG_SCRIPT at alg_init; each
// line is one frame of "slot:x:y" fields separated by spaces (an empty line: no finger).
#pragma once

#include <stdint.h>

#include <vector>

struct alg_context;

struct alg_script_point {
    int32_t slot;
    int32_t x;
    int32_t y;
};

using alg_script = std::vector<std::vector<alg_script_point>>;

// Environment variable naming a script file.
#define ALG_SCRIPT_ENV "KV_ALG_SCRIPT"

void alg_script_set(const alg_script& frames);
// Parses the text format above; returns the number of frames.
int alg_script_parse(const char* text, alg_script* out);
// Loads the file named by KV_ALG_SCRIPT when it is set; returns the number of frames or -1.
int alg_script_load_from_env(void);
void alg_script_clear(void);
bool alg_script_active(void);
// Applies the next scripted frame to the finger and output slots (no-op without a script).
void alg_script_step(alg_context* ctx);
