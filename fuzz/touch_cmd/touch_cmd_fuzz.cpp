// Command records as a driver, a socket client or the service may send them: arbitrary bytes cut
// into 520-byte records (the last one zero-filled), each through thp_daemon_cmd_process against a
// registered parameter block of the sample panel and followed by one frame through the algorithm
// and the daemon's report stages, so that what a command stored is also computed with. A finger
// rests on the panel every other frame. No handler and no frame step may read or write beyond the
// record or the block, nor overflow on what a command stored.
#include "common_data.h"
#include "frame_data.h"
#include "mode_check.h"
#include "sample_daemon.h"
#include "thp_alg.h"
#include "thp_daemon.h"
#include "thp_stages.h"
#include "touchsim/frame_stream.h"

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool set_up() {
    static char root[] = "/tmp/touch_cmd_fuzz.XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("DEVICE_ROOT", root, 1);  // answers go nowhere real
    return set_up_sample_daemon();
}

// One frame of the sample panel, with or without a finger, through the steps of the frame loop
// that use what commands set (points, fingerprint check, edge zones and filter, pocket mode).
class Frames {
  public:
    void next(touch_param* p) {
        const touchsim::FrameFields f =
                stream_.next_fields(finger_ ? std::vector<touchsim::Touch>{finger_at()}
                                            : std::vector<touchsim::Touch>{});
        finger_ = !finger_;
        raw_.assign(f.raw.begin(), f.raw.end());
        self0_.assign(f.self.begin(), f.self.end());
        self1_.assign(f.self.size(), 0);
        std::memset(static_cast<void*>(&frame_), 0, sizeof frame_);
        frame_.time = static_cast<int64_t>(f.time_ns);
        frame_.frame_cnt = static_cast<int64_t>(f.frame_count);
        frame_.ic_cnt = f.ic_frame_count;
        frame_.report_rate = 120;
        frame_.raw_data = raw_.data();
        frame_.self_data0 = self0_.data();
        frame_.self_data1 = self1_.data();
        alg_attach_frame_info(p, &frame_);
        point_report* report = alg_compute_points(&frame_);
        if (report == nullptr || p->suspended) return;
        fod_check_report(&frame_, p, report);
        app_edge_filter_check(p, report);
        thp_pocket_mode_check(p, report);
    }

  private:
    static touchsim::Touch finger_at() {
        touchsim::Touch t;
        t.x = 40.0f;  // on the side band of the edge zones
        t.y = 1500.0f;
        return t;
    }
    touchsim::FrameStream stream_;
    bool finger_ = true;
    std::vector<int32_t> raw_, self0_, self1_;
    FRAME_DATA frame_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    if (!ready) return 0;
    static Frames frames;
    constexpr size_t kMaxRecords = 8;
    for (size_t at = 0, n = 0; n < kMaxRecords && (at < size || n == 0);
         at += sizeof(common_data), ++n) {
        common_data record;
        std::memset(&record, 0, sizeof record);
        const size_t left = size - at;
        std::memcpy(&record, data + at, left < sizeof record ? left : sizeof record);
        int forward = 0;
        thp_daemon_cmd_process(&record, &forward);
        frames.next(&sample_daemon_param());
    }
    return 0;
}
