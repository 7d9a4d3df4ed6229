// Entry points of the configuration parser below the file level, for the loader's tests, the
// benchmark and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "thp_config.h"

// Parses configuration text held in memory, exactly as open_and_decode_config_file parses a
// file's content.
config_node* decode_config_text(const char* data, size_t size);

// The process-wide counters of defaults used and of lookups made.
int32_t config_default_count();
int32_t config_lookup_count();
