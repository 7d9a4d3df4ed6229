// The test mode (modes 1073 to 1075): records a raw dump and a text table of every frame while
// more points than the preset count are reported, then moves raw.dat to a dated name.
//
// While a user's continuous dump runs, the test mode leaves it alone and records into streams of
// its own (test_raw.dat, test_diff.dat), which it moves the same way. Runs inside the frame loop.
#include "dump_internal.h"

#include "thp_log.h"

#include <cstdio>

namespace {

using namespace thpdump;

const char* const kFn = "thp_test_mode";

struct TestDump {
    bool own = false;         // recording into its own streams
    bool own_failed = false;  // they could not be written
    char target[100] = {};    // rename target
    DumpStreams streams{THP_DUMP_TEST_RAW_PATH, THP_DUMP_TEST_DIFF_PATH};
};

TestDump& test_dump() {
    static TestDump* t = new TestDump;
    return *t;
}

// "<date>-<microsecond>_<frame count>_<preset>_<reported>_<suffix>"; false when it does not fit.
bool test_name(const FRAME_DATA* frame, int preset, int reported, const char* suffix, char* out,
               size_t size) {
    const int64_t time = frame != nullptr ? frame->time : 0;
    thp_date d;
    thp_utc_date(time / 1000000000, &d);
    const int us = static_cast<int>((time % 1000000000) / 1000);
    const long count = frame != nullptr ? static_cast<long>(frame->frame_cnt) : 0;
    const int n = std::snprintf(out, size, "%d-%02d-%02d-%02d-%02d-%02d-%06d_%ld_%d_%d_%s", d.year,
                                d.month, d.day, d.hour, d.minute, d.second, us, count, preset,
                                reported, suffix);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The most a frame's text table takes: two tables of "%5d," values of any width (12 characters),
// with their headings and row labels.
long long table_bytes(const Panel& p) {
    const long long columns = p.columns > 0 ? p.columns : 0;
    const long long rows = p.rows > 0 ? p.rows : 0;
    return 2 * (32 + 12 * columns + rows * (12 * columns + 8));
}

// Ends the running test dump: closes its files and moves its raw file to the dated name.
void end_test_dump(TestDump& t, hw_project_info* info, touch_param* param, point_report* report,
                   FRAME_DATA* frame) {
    param->test_trigger = 0;
    const char* from = THP_DUMP_RAW_PATH;
    if (t.own) {
        dump_close(t.streams);
        from = THP_DUMP_TEST_RAW_PATH;
    } else {
        param->mode_1076_value = 0;
        thp_save_dump_frame(info, param, frame, report);
    }
    const std::string target = host_path(t.target);
    const bool moved = !target.empty() && std::rename(host_path(from).c_str(), target.c_str()) == 0;
    if (moved) {
        // The recording is a copy now: the oldest copies make room for it.
        const char* const copy[] = {t.target};
        copy_written(0, copy, 1);
        make_room(0, t.target);
    }
    param->mode_1075_value = param->mode_1075_value + 1;
    thp_dae_log(THP_LOG_STATE, "%s:test mode save to %s %s cnt:%d", kFn, t.target,
                moved ? "success" : "fail", param->mode_1075_value);
}

}  // namespace

extern "C" {

void thp_test_mode(struct hw_project_info* info, struct touch_param* param,
                   struct point_report* report, struct FRAME_DATA* frame) {
    if (param == nullptr) return;
    const int preset = param->mode_1073_value;
    TestDump& t = test_dump();
    if (preset == -1 || param->mode_1074_value == 0) {
        // Switched off while recording: the recording it started ends here, not with a stop-dump.
        if (param->test_trigger != 0) end_test_dump(t, info, param, report, frame);
        return;
    }
    const int reported = report != nullptr ? report->reported_num : 0;
    if (reported > preset && param->test_trigger == 0) {
        param->test_trigger = 1;
        // A user's dump runs, or was asked for and opens with this frame.
        t.own = user_dump().open || param->mode_1076_value == 1;
        t.own_failed = false;
        if (!t.own) {
            // The dump writer of this frame creates fresh raw.dat and diff.dat.
            param->mode_1076_value = 1;
            param->mode_1006_flag = 0;
        }
        char name[100];
        if (!test_name(frame, preset, reported, "raw.dat", name, sizeof name) ||
            std::snprintf(t.target, sizeof t.target, "%s%s", THP_DUMP_DIR, name) >=
                    static_cast<int>(sizeof t.target))
            t.target[0] = '\0';
    }
    thp_dae_log(THP_LOG_TRACE, "%s:test_trigger:%d, preset_point:%d, raw point:%d", kFn,
                param->test_trigger, preset, reported);
    if (param->test_trigger == 0) return;

    if (reported > preset) {
        if (t.own && !t.own_failed)
            t.own_failed =
                    dump_step(t.streams, 1, info, param, frame, report, nullptr) == Step::failed;
        char name[100];
        char path[128];
        const Panel p = panel_of(info);
        if (test_name(frame, preset, reported, "raw.txt", name, sizeof name) &&
            std::snprintf(path, sizeof path, "%s%s", THP_DUMP_DIR, name) <
                    static_cast<int>(sizeof path)) {
            const long long bytes = table_bytes(p);
            if (make_room(bytes, path)) {
                thp_save_single_frame(alg_map(2), alg_map(1), p.columns, p.rows, name);
                const char* const copy[] = {path};
                copy_written(bytes, copy, 1);
            }
        }
        return;
    }
    end_test_dump(t, info, param, report, frame);
}

void thp_dump_param_reset(struct touch_param* param) {
    param->mode_1076_value = 0;
    param->mode_1006_flag = 0;
    param->mode_1075_value = 0;
    param->mode_1073_value = -1;
}

}  // extern "C"
