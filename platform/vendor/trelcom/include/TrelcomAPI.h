// The secure-application loader library, as the eSE power manager uses it.
#pragma once

#include <cstdint>

struct Trelcom_handle;

// Loads the secure application `fname` from the image directory `path` with a shared buffer
// of sb_length bytes; 0 on success, with *handle set.
extern "C" int Trelcom_start_app(struct Trelcom_handle** handle, const char* path,
                                 const char* fname, uint32_t sb_length);
