// The continuous dump: raw.dat and diff.dat, switched by mode 1076 and written by the frame loop.
//
// Whether the streams are open is the writer's own state; the touch_param byte that mode 1006 also
// sets only mirrors it when the dump starts and stops, so no stream is ever used unopened. Runs on
// the frame-loop thread only (the frame loop and the test mode inside it): no lock.
#include "dump_internal.h"

#include "thp_context.h"
#include "thp_log.h"

#include <cstring>

namespace thpdump {

void dump_close(DumpStreams& w) {
    w.open = false;
    close_stream(w.raw);
    close_stream(w.diff);
}

DumpStreams& user_dump() {
    static DumpStreams* streams = new DumpStreams{THP_DUMP_RAW_PATH, THP_DUMP_DIFF_PATH};
    return *streams;
}

namespace {

const char* const kFn = "thp_save_dump_frame";

bool& refused_panel() {
    return thp_daemon_context().dump_writer.refused_panel;
}

Step dump_step_streams(DumpStreams& w, int m, hw_project_info* info, touch_param* param,
                       FRAME_DATA* frame, const point_report* report, uint8_t* open_byte) {
    const Panel p = panel_of(info);
    if (m == 1 && !w.open) {
        if (!p.fits()) {
            if (!refused_panel())
                thp_dae_log(THP_LOG_ERR, "%s:err panel of %d x %d nodes is beyond the dump", kFn,
                            p.rows, p.columns);
            refused_panel() = true;
            return Step::failed;
        }
        if (thp_create_raw_file(w.raw_path.c_str(), &w.raw) != 0) return Step::failed;
        if (thp_create_diff_file(w.diff_path.c_str(), &w.diff) != 0) {
            close_stream(w.raw);
            return Step::failed;
        }
        w.open = true;
        if (open_byte != nullptr) *open_byte = 1;
        if (thp_write_dump_header(info, frame, w.raw_path.c_str(), w.raw, alg_base(),
                                  alg_self_base(0), alg_self_base(1)) != 0) {
            dump_close(w);
            thp_dae_log(THP_LOG_ERR, "%s:err header write to %s failed", kFn, w.raw_path.c_str());
            return Step::failed;
        }
    } else if (m == 0 && w.open) {
        dump_close(w);
        return Step::stopped;
    }
    if (!w.open || frame == nullptr || param == nullptr) return Step::idle;

    copy_key_debug(frame);
    const Write raw =
            write_raw_record(w.raw_path.c_str(), w.raw, p, *param, *frame, frame->raw_data,
                             frame->self_data0, frame->self_data1, w.buffer);
    const Write diff = write_diff_record(w.diff_path.c_str(), w.diff, p, *frame, alg_map(2),
                                         alg_map(0), w.buffer);
    switch (worse(raw, diff)) {
        case Write::error:
            dump_close(w);
            thp_dae_log(THP_LOG_ERR, "%s:err record write to %s failed", kFn, w.raw_path.c_str());
            return Step::failed;
        case Write::limit:
            // The full file was re-created empty; while m stays 1 the next frame starts again.
            dump_close(w);
            return Step::stopped;
        case Write::ok:
            break;
    }
    if (report != nullptr && report->release_all_request) {
        std::fflush(w.raw);
        std::fflush(w.diff);
    }
    return Step::recorded;
}

}  // namespace

Step dump_step(DumpStreams& w, int m, hw_project_info* info, touch_param* param, FRAME_DATA* frame,
               const point_report* report, uint8_t* open_byte) {
    const bool was_open = w.open;
    const Step s = dump_step_streams(w, m, info, param, frame, report, open_byte);
    if (open_byte != nullptr && !w.open && (was_open || s == Step::failed)) *open_byte = 0;
    return s;
}

}  // namespace thpdump

using namespace thpdump;

extern "C" int thp_save_dump_frame(struct hw_project_info* info, struct touch_param* param,
                                   struct FRAME_DATA* frame, struct point_report* report) {
    if (param == nullptr) return -1;
    DumpStreams& w = user_dump();
    const Step s = dump_step(w, param->mode_1076_value, info, param, frame, report,
                             &param->mode_1006_flag);
    if (s != Step::failed) return 0;
    param->mode_1076_value = 0;
    return -1;
}
