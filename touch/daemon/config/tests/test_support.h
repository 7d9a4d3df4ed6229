// Helpers shared by the configuration tests: captured HAL log lines and the recorded layout
// selections.
#pragma once

#include <log_capture.h>
#include <log_sink.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "thp_log.h"

extern std::vector<int> g_selected_layouts;

