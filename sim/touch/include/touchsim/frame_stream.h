// Turns panel scans into consecutive frames of one layout: frame counts, controller counters,
// time stamps at the report rate and the scan-rate fields.
#pragma once

#include "touchsim/frame_layouts.h"
#include "touchsim/panel.h"

namespace touchsim {

struct StreamOptions {
    FrameLayout layout = FrameLayout::C;
    int rate_hz = 120;
    uint64_t start_time_ns = 0;  // 0: the wall clock when the stream is made
    uint64_t first_frame_count = 1;
    uint16_t scan_freq = 3000;
    size_t third_values = 240;  // layout B: the third array
    bool scan_active = true;    // the controller scans actively (else doze scan)
};

class FrameStream {
  public:
    explicit FrameStream(StreamOptions options = {}, PanelGeometry g = {}, PanelOptions p = {});

    // The fields of the next frame for these contacts (counters advance).
    FrameFields next_fields(const std::vector<Touch>& touches);
    std::vector<uint8_t> next_frame(const std::vector<Touch>& touches);
    // The fields of the next frame for given values (a frame list) instead of a panel scan.
    FrameFields next_fields(std::vector<int16_t> raw, std::vector<int16_t> self);
    // Layout B normalisation frame (type 17) of one scan frequency.
    std::vector<uint8_t> normalisation_frame(uint8_t freq_no, uint16_t scan_times);

    // The scan mode the following frames report (touchsim/scan_mode.h).
    void set_scan_active(bool active) { options_.scan_active = active; }

    uint64_t frames() const { return index_; }
    uint64_t period_ns() const { return 1000000000ull / static_cast<uint64_t>(options_.rate_hz); }
    const StreamOptions& options() const { return options_; }
    SyntheticPanel& panel() { return panel_; }

  private:
    StreamOptions options_;
    SyntheticPanel panel_;
    uint64_t index_ = 0;
};

}  // namespace touchsim
