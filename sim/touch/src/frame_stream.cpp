/*
 * Produces a numbered, evenly timed sequence of touch frames. Touches go through the panel scan to
 * become values, next_fields adds counters, time and mode, and encode_frame turns the result into
 * bytes. index_ is the shared state: each call that makes fields uses up one number and one
 * period, whichever entry point it came through.
 */
#include "touchsim/frame_stream.h"

#include "touchsim/scan_mode.h"

#include <time.h>

namespace touchsim {

FrameStream::FrameStream(StreamOptions options, PanelGeometry g, PanelOptions p)
    : options_(options), panel_(g, p) {
    if (options_.rate_hz <= 0) options_.rate_hz = 120;
    if (options_.start_time_ns == 0) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        options_.start_time_ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull +
                                 static_cast<uint64_t>(ts.tv_nsec);
    }
}

FrameFields FrameStream::next_fields(const std::vector<Touch>& touches) {
    PanelScan scan = panel_.scan(touches);
    FrameFields f = next_fields(std::move(scan.raw), std::move(scan.self));
    // The raw flatness word opens the trailer; the frequency group sits in bits 4 to 6.
    f.trailer[0] = static_cast<uint8_t>(scan.raw_flatness & 0xFF);
    // Low byte first: a flatness of 0x1234 is stored as 0x34, 0x12. The trailer and the trace
    // flags reach the encoded bytes only in layout C.
    f.trailer[1] = static_cast<uint8_t>(scan.raw_flatness >> 8);
    f.base_trace_flags = static_cast<uint8_t>(f.base_trace_flags | ((scan.freq_group & 7) << 4));
    return f;
}

FrameFields FrameStream::next_fields(std::vector<int16_t> raw, std::vector<int16_t> self) {
    FrameFields f;
    const uint64_t count = options_.first_frame_count + index_;
    // Computed from the start and not added up frame by frame, so the stream does not drift.
    f.time_ns = options_.start_time_ns + index_ * period_ns();
    f.frame_count = count;
    // The 16-bit counters wrap while frame_count goes on: count 65537 is stored here as 1.
    f.ic_frame_count = static_cast<uint16_t>(count);
    f.ic_head_count = static_cast<uint16_t>(count);
    f.scan_rate_index = scan_rate_index_for(options_.rate_hz);
    f.report_rate_hz = static_cast<uint16_t>(options_.rate_hz);
    f.scan_freq = options_.scan_freq;
    // Wraps every 65536 ms, so 70000 ms is stored as 4464.
    f.ic_ms_time = static_cast<uint16_t>((f.time_ns / 1000000) & 0xFFFF);
    f.scan_mode = options_.scan_active ? kScanModeByteActive : kScanModeByteDoze;
    f.fw_status = options_.scan_active ? 0 : kFwStatusDoze;
    f.raw = std::move(raw);
    f.self = std::move(self);
    if (options_.layout == FrameLayout::B) f.third.assign(options_.third_values, 0);
    ++index_;
    return f;
}

std::vector<uint8_t> FrameStream::next_frame(const std::vector<Touch>& touches) {
    return encode_frame(options_.layout, next_fields(touches));
}

// Scans the panel with no touches and encodes as layout B whatever layout the stream uses. It
// takes its place in the numbering like any other frame.
std::vector<uint8_t> FrameStream::normalisation_frame(uint8_t freq_no, uint16_t scan_times) {
    FrameFields f = next_fields({});
    f.frame_kind = layout_b_kind_for_type(17);
    f.freq_no = freq_no;
    f.fw_normalize_scan_times = scan_times;
    return encode_frame(FrameLayout::B, f);
}

}  // namespace touchsim
