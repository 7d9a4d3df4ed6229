// Stand-in for the frame decoding's layout selection: records every call.
#include "test_support.h"

std::vector<int> g_selected_layouts;

extern "C" void frame_data_ops_select(int frame_data_type) {
    g_selected_layouts.push_back(frame_data_type);
}
