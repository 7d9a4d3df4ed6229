// The frame history behind the break-line and key-triggered dumps, and its file writer.
//
// Locks: the command lock (thp_cmd_lock) comes before the history mutex (in the history's record of
// the daemon's context, thp_context.h, with the state it guards); the history mutex is
// never held while taking another lock, and only for short copies. The frame loop records under
// both. A saver marks the history it reads (the saving mark) under the mutex and then writes the
// files without it: the recorder leaves a history that is being saved alone (those frames are not
// kept), and a free or replacement of it is left to the saver, who frees it when done. Savers take
// turns (the idle condition). A saver takes what it needs under the command lock (version text,
// panel record and the newest frame's B list) before it marks the history, and never takes the
// command lock afterwards, so a saver waiting for its turn while holding the command lock cannot
// block the one writing.
//
// The dump folder's budget (make_room, copy_written) has a mutex of its own, a leaf lock: under
// it only the folder is listed and copies are removed; its log lines are written after it.
#include "dump_internal.h"

#include "thp_cmd.h"
#include "thp_context.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_locks.h"
#include "thp_param_loader.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace thpdump {

// Images of one recorded frame.
struct SlotHead {
    uint8_t param[sizeof(touch_param)];
    FRAME_DATA frame;
    uint8_t report[sizeof(point_report)];
};

struct FrameHistory {
    int capacity = 0;  // K frames
    int nodes = 0;     // values per map slot
    int lines = 0;     // values per line-array slot
    int position = 0;  // next slot
    bool wrapped = false;
    SlotHead* heads = nullptr;
    int32_t* raw = nullptr;
    int32_t* unfiltered = nullptr;
    int32_t* working = nullptr;
    int32_t* base = nullptr;
    int32_t* self0 = nullptr;
    int32_t* self1 = nullptr;
    int32_t* self_base0 = nullptr;
    int32_t* self_base1 = nullptr;

    int32_t* map(int32_t* all, int slot) const { return all + static_cast<size_t>(slot) * nodes; }
    int32_t* line(int32_t* all, int slot) const { return all + static_cast<size_t>(slot) * lines; }
};

}  // namespace thpdump

namespace {

using namespace thpdump;

thp_history_state& state() {
    return thp_daemon_context().history;
}

void free_history(FrameHistory* h) {
    if (h == nullptr) return;
    for (void* p :
         {static_cast<void*>(h->heads), static_cast<void*>(h->raw),
          static_cast<void*>(h->unfiltered), static_cast<void*>(h->working),
          static_cast<void*>(h->base), static_cast<void*>(h->self0), static_cast<void*>(h->self1),
          static_cast<void*>(h->self_base0), static_cast<void*>(h->self_base1)})
        std::free(p);
    delete h;
}

// Buffers sized for the daemon's panel (the algorithm's capacity when it is not known yet).
FrameHistory* make_history(int frames) {
    const Panel p = panel_of(thp_daemon_hw_info());
    auto* h = new FrameHistory;
    h->capacity = frames;
    h->nodes = p.fits() ? p.nodes : THP_DUMP_MAX_NODES;
    h->lines = p.fits() ? p.lines : THP_DUMP_MAX_LINES;
    const size_t k = static_cast<size_t>(frames);
    const size_t map = k * static_cast<size_t>(h->nodes);
    const size_t line = k * static_cast<size_t>(h->lines);
    h->heads = static_cast<SlotHead*>(std::calloc(k, sizeof(SlotHead)));
    int32_t** maps[] = {&h->raw, &h->unfiltered, &h->working, &h->base};
    int32_t** lines[] = {&h->self0, &h->self1, &h->self_base0, &h->self_base1};
    bool ok = h->heads != nullptr;
    for (int32_t** m : maps) ok = (*m = static_cast<int32_t*>(std::calloc(map, 4))) && ok;
    for (int32_t** l : lines) ok = (*l = static_cast<int32_t*>(std::calloc(line, 4))) && ok;
    if (ok) return h;
    free_history(h);
    return nullptr;
}

// Takes the recorded history away (under the history mutex); a history being saved is freed by its
// saver.
void retire_locked(FrameHistory* h) {
    thp_history_state& st = state();
    if (h == nullptr) return;
    if (h == st.saving)
        st.free_after_save = true;
    else
        free_history(h);
}

void copy_values(int32_t* to, const int32_t* from, int count) {
    std::memcpy(to, or_zeros(from), 4u * static_cast<size_t>(count));
}

void record_locked(FrameHistory* h, const Panel& p, touch_param* param, FRAME_DATA* frame,
                   point_report* report) {
    const int s = h->position;
    SlotHead& head = h->heads[s];
    copy_key_debug(frame);
    head.frame = *frame;
    copy_values(h->map(h->raw, s), frame->raw_data, p.nodes);
    copy_values(h->map(h->unfiltered, s), alg_map(2), p.nodes);
    copy_values(h->map(h->working, s), alg_map(0), p.nodes);
    copy_values(h->map(h->base, s), alg_base(), p.nodes);
    copy_values(h->line(h->self0, s), frame->self_data0, p.lines);
    copy_values(h->line(h->self1, s), frame->self_data1, p.lines);
    copy_values(h->line(h->self_base0, s), alg_self_base(0), p.lines);
    copy_values(h->line(h->self_base1, s), alg_self_base(1), p.lines);
    head.frame.raw_data = h->map(h->raw, s);
    head.frame.self_data0 = h->line(h->self0, s);
    head.frame.self_data1 = h->line(h->self1, s);
    if (report != nullptr)
        std::memcpy(head.report, static_cast<const void*>(report), sizeof head.report);
    else
        std::memset(head.report, 0, sizeof head.report);
    std::memcpy(head.param, param, sizeof head.param);
    if (++h->position == h->capacity) {
        h->position = 0;
        h->wrapped = true;
    }
}

// What a saver takes under the command lock.
struct SaveSnapshot {
    char version[THP_DUMP_VERSION_LEN] = {};
    hw_project_info info;
    std::vector<int32_t> b_list;
};

void take_snapshot(hw_project_info* info, SaveSnapshot* s) {
    thp_history_state& st = state();
    CmdLock cmd;
    std::snprintf(s->version, sizeof s->version, "%s", alg_get_version(info));
    s->info = *info;
    const Panel p = panel_of(info);
    const FRAME_DATA* frame = nullptr;
    {
        thp::MutexGuard guard(&st.mutex);
        frame = st.last_frame;
    }
    if (p.normalize && p.fits() && frame != nullptr && frame->normalize_b_list != nullptr)
        s->b_list.assign(frame->normalize_b_list,
                         frame->normalize_b_list + static_cast<size_t>(p.nodes) * p.freq_num);
}

// Writes slots of h (marked as being saved) to the two files; Write::ok when all were written.
Write write_slots(const FrameHistory* h, int position, bool wrapped, int count,
                  const SaveSnapshot& snap, const char* raw_path, FILE* raw, const char* diff_path,
                  FILE* diff) {
    const Panel p = panel_of(&snap.info);
    if (!p.fits() || p.nodes > h->nodes || p.lines > h->lines) return Write::error;
    const int k = h->capacity;
    const int n = std::min(count, k);
    int d = position - n;
    int records;
    if (!wrapped) {
        d = std::max(d, 0);
        records = std::max(position - d, 0);
    } else {
        if (d < 0) d += k;
        records = n;
    }
    FrameHistory* slots = const_cast<FrameHistory*>(h);
    HeaderSource header;
    header.version = snap.version;
    header.info = &snap.info;
    hal_get_mapping(&header.mapping_x, &header.mapping_y);
    header.base = slots->map(slots->base, d);
    header.self_base0 = slots->line(slots->self_base0, d);
    header.self_base1 = slots->line(slots->self_base1, d);
    header.b_list = snap.b_list.empty() ? nullptr : snap.b_list.data();
    Write w = write_header(header, raw_path, raw);
    std::vector<uint8_t> buffer;
    for (int i = 0; i < records && w == Write::ok; ++i) {
        const int s = (d + i) % k;
        const SlotHead& head = h->heads[s];
        touch_param param;
        std::memcpy(static_cast<void*>(&param), head.param, sizeof param);
        w = write_raw_record(raw_path, raw, p, param, head.frame, slots->map(slots->raw, s),
                             slots->line(slots->self0, s), slots->line(slots->self1, s), buffer);
        if (w == Write::ok)
            w = write_diff_record(diff_path, diff, p, head.frame, slots->map(slots->working, s),
                                  slots->map(slots->unfiltered, s), buffer);
    }
    return w;
}

int history_capacity_locked() {
    thp_history_state& st = state();
    return st.history != nullptr ? st.history->capacity : 0;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The dated copies in the folder, oldest first, and the room held for copies being written.
struct FolderBudget {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    long long budget = THP_DUMP_FOLDER_BUDGET;
    bool listed = false;  // the folder was looked at since start-up (or the last budget change)
    std::deque<std::pair<std::string, long long>> copies;  // host paths and sizes
    long long copy_bytes = 0;
    long long held = 0;
    bool refusing = false;  // a copy found no room: logged, until one fits again
};

FolderBudget& folder_budget() {
    static FolderBudget* b = new FolderBudget;
    return *b;
}

// The files being written, which are never dropped.
const char* const kLiveFiles[] = {THP_DUMP_RAW_PATH, THP_DUMP_DIFF_PATH, THP_DUMP_TEST_RAW_PATH,
                                  THP_DUMP_TEST_DIFF_PATH};

long long file_size(const std::string& host) {
    std::error_code ec;
    const auto size = fs::file_size(host, ec);
    return ec ? 0 : static_cast<long long>(size);
}

long long live_bytes() {
    long long total = 0;
    for (const char* live : kLiveFiles) total += file_size(host_path(live));
    return total;
}

// The copies already in the folder, oldest first (by time of change, then name).
void list_folder_locked(FolderBudget& b) {
    b.copies.clear();
    b.copy_bytes = 0;
    b.listed = true;
    std::vector<std::string> live;
    for (const char* path : kLiveFiles) live.push_back(fs::path(host_path(path)).filename());
    struct Found {
        fs::file_time_type time;
        std::string path;
        long long size;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(host_path(THP_DUMP_DIR), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const std::string name = it->path().filename();
        if (std::find(live.begin(), live.end(), name) != live.end()) continue;
        const auto time = it->last_write_time(e);
        const long long size = file_size(it->path());
        found.push_back({e ? fs::file_time_type{} : time, it->path(), size});
    }
    std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
        return x.time != y.time ? x.time < y.time : x.path < y.path;
    });
    for (const Found& f : found) {
        b.copies.emplace_back(f.path, f.size);
        b.copy_bytes += f.size;
    }
}

}  // namespace

bool thpdump::make_room(long long bytes, const char* what) {
    FolderBudget& b = folder_budget();
    int dropped = 0;
    long long freed = 0;
    long long used = 0;
    long long budget = 0;
    bool fits = false;
    bool log_refusal = false;
    {
        thp::MutexGuard guard(&b.mutex);
        if (!b.listed) list_folder_locked(b);
        // The frame's own call (nothing asked for) with no copy to drop and no refusal to end:
        // nothing to look at, so the frame loop does not look at the files at all.
        if (bytes == 0 && b.copies.empty() && !b.refusing) return true;
        const long long live = live_bytes();
        while (!b.copies.empty() && live + b.copy_bytes + b.held + bytes > b.budget) {
            std::error_code ec;
            fs::remove(b.copies.front().first, ec);
            b.copy_bytes -= b.copies.front().second;
            freed += b.copies.front().second;
            b.copies.pop_front();
            ++dropped;
        }
        used = live + b.copy_bytes + b.held;
        budget = b.budget;
        fits = used + bytes <= b.budget;
        if (fits) {
            b.held += bytes;
            b.refusing = false;
        } else if (what != nullptr && !b.refusing) {
            b.refusing = true;
            log_refusal = true;
        }
    }
    if (dropped > 0)
        thp_dae_log(THP_LOG_STATE,
                    "%s:dump folder at its budget of %lld bytes: dropped %d oldest copies (%lld "
                    "bytes)",
                    "dump_folder_make_room", budget, dropped, freed);
    if (log_refusal)
        thp_dae_log(THP_LOG_ERR, "%s:err dump folder full (%lld of %lld bytes): %s not saved",
                    "dump_folder_make_room", used, budget, what);
    return fits;
}

void thpdump::copy_written(long long held, const char* const* paths, int count) {
    FolderBudget& b = folder_budget();
    thp::MutexGuard guard(&b.mutex);
    b.held = std::max(0LL, b.held - held);
    for (int i = 0; i < count; ++i) {
        const std::string host = host_path(paths[i]);
        std::error_code ec;
        if (host.empty() || !fs::is_regular_file(host, ec)) continue;
        const long long size = file_size(host);
        b.copies.emplace_back(host, size);
        b.copy_bytes += size;
    }
}

bool thpdump::history_last_frame(hw_project_info** info, int64_t* time) {
    thp_history_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    *info = st.last_info;
    *time = st.last_time;
    return st.any_frame && *info != nullptr;
}

void thpdump::breakline_save(touch_param* param) {
    thp_history_state& st = state();
    const bool on = [param] {
        CmdLock cmd;
        return param->breakline_mode != 0;
    }();
    hw_project_info* info = nullptr;
    int64_t time = 0;
    {
        thp::MutexGuard guard(&st.mutex);
        if (!on || st.history == nullptr || !st.any_frame) return;
        info = st.last_info;
        time = st.last_time;
    }

    thp_date d;
    thp_utc_date(time / 1000000000, &d);
    const int ms = static_cast<int>(time / 1000000 - (time / 1000000000) * 1000);
    char raw_name[50];
    char diff_name[50];
    const int a = std::snprintf(raw_name, sizeof raw_name,
                                "%d-%02d-%02d_%02d-%02d-%02d_%03d_break_raw.dat", d.year, d.month,
                                d.day, d.hour, d.minute, d.second, ms);
    const int b = std::snprintf(diff_name, sizeof diff_name,
                                "%d-%02d-%02d_%02d-%02d-%02d_%03d_break_diff.dat", d.year, d.month,
                                d.day, d.hour, d.minute, d.second, ms);
    if (a <= 0 || b <= 0 || a >= static_cast<int>(sizeof raw_name) ||
        b >= static_cast<int>(sizeof diff_name))
        return;
    char raw_path[100];
    char diff_path[100];
    std::snprintf(raw_path, sizeof raw_path, "%s%s", THP_DUMP_DIR, raw_name);
    std::snprintf(diff_path, sizeof diff_path, "%s%s", THP_DUMP_DIR, diff_name);
    thp_history_save_files(info, THP_BREAKLINE_FRAMES, raw_path, diff_path);
}

extern "C" {

int thp_history_alloc(int frames) {
    thp_history_state& st = state();
    if (frames <= 0) return -1;
    FrameHistory* h = make_history(frames);
    if (h == nullptr) return -1;
    thp::MutexGuard guard(&st.mutex);
    retire_locked(st.history);
    st.history = h;
    return 0;
}

void thp_history_free(void) {
    thp_history_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    retire_locked(st.history);
    st.history = nullptr;
}

int thp_history_capacity(void) {
    thp::MutexGuard guard(&state().mutex);
    return history_capacity_locked();
}

int thp_history_recorded(void) {
    thp_history_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    return st.history == nullptr ? 0
           : st.history->wrapped ? st.history->capacity
                                 : st.history->position;
}

void thp_history_record_frame(struct hw_project_info* info, struct touch_param* param,
                              struct FRAME_DATA* frame, struct point_report* report) {
    // The last dump step of a frame: the files being written have grown by this frame's records,
    // and the oldest copies make way for them.
    make_room(0, nullptr);
    if (info == nullptr || param == nullptr || frame == nullptr) return;
    const Panel p = panel_of(info);
    thp_history_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    st.last_info = info;
    st.last_frame = frame;
    st.last_time = frame->time;
    st.any_frame = true;
    FrameHistory* h = st.history;
    if (h != nullptr && h != st.saving) {
        if (p.fits() && p.nodes <= h->nodes && p.lines <= h->lines) {
            record_locked(h, p, param, frame, report);
        } else if (!st.refused_panel) {
            st.refused_panel = true;
            thp_dae_log(THP_LOG_ERR, "%s:err panel of %d x %d nodes is beyond the history",
                        "thp_history_record_frame", p.rows, p.columns);
        }
    }
}

int thp_history_save_files(struct hw_project_info* info, int count, const char* raw_path,
                           const char* diff_path) {
    if (info == nullptr || count <= 0) return -1;
    SaveSnapshot snap;
    take_snapshot(info, &snap);
    thp_history_state& st = state();

    FrameHistory* h = nullptr;
    int position = 0;
    bool wrapped = false;
    {
        thp::MutexGuard guard(&st.mutex);
        while (st.saving != nullptr) pthread_cond_wait(&st.idle, &st.mutex);
        h = st.history;
        if (h == nullptr) return -1;
        st.saving = h;
        position = h->position;
        wrapped = h->wrapped;
    }

    FILE* raw = nullptr;
    FILE* diff = nullptr;
    Write w = Write::error;
    // At most this much: the header and the frames written of both files.
    const Panel p = panel_of(info);
    const int frames = std::min(count, wrapped ? h->capacity : position);
    const long long bytes =
            thp_dump_header_size(p.rows, p.columns, p.freq_num, p.normalize ? 1 : 0) +
            static_cast<long long>(frames) *
                    (thp_dump_raw_record_size(p.rows, p.columns) +
                     thp_dump_diff_record_size(p.rows, p.columns));
    const bool room = make_room(bytes, raw_path);
    if (room && thp_create_raw_file(raw_path, &raw) == 0 &&
        thp_create_diff_file(diff_path, &diff) == 0)
        w = write_slots(h, position, wrapped, count, snap, raw_path, raw, diff_path, diff);
    close_stream(raw);
    close_stream(diff);
    if (room) {
        const char* const written[] = {raw_path, diff_path};
        copy_written(bytes, written, 2);
    }
    if (room && w != Write::ok)
        thp_dae_log(THP_LOG_ERR, "%s:err dump to %s incomplete", "thp_history_save_files",
                    raw_path);

    thp::MutexGuard guard(&st.mutex);
    if (st.free_after_save) free_history(st.saving);
    st.free_after_save = false;
    st.saving = nullptr;
    pthread_cond_broadcast(&st.idle);
    return w == Write::ok ? 0 : -1;
}

// Runs on the command path (under the command lock).
void thp_breakline_alloc_memory(struct touch_param* param) {
    if (param->dump_mode.dump_frame_cnt > 0) return;  // the key-triggered dump owns the history
    const int capacity = thp_history_capacity();
    if (param->breakline_mode == 1 && capacity == 0) {
        if (thp_history_alloc(THP_BREAKLINE_FRAMES) != 0) {
            thp_history_free();
            param->breakline_mode = 0;
            thp_dae_log(THP_LOG_STATE, "%s:fail alloc memory, exit", "thp_breakline_alloc_memory");
        }
    } else if (param->breakline_mode == 0 && capacity > 0) {
        thp_history_free();
    }
}

// SET 1080 runs under the command lock, which the frame loop takes for every frame: the files
// (13 MB for 1000 frames of 18 x 40) are written by a thread of their own.
void thp_breakline_dump(struct touch_param* param) {
    // The mode is judged when the request comes, not when the writer thread gets to run.
    {
        CmdLock cmd;
        if (param == nullptr || param->breakline_mode == 0) return;
    }
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int r = pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                prctl(PR_SET_NAME, "touch-line-dump", 0, 0, 0);
                breakline_save(static_cast<touch_param*>(arg));
                return nullptr;
            },
            param);
    pthread_attr_destroy(&attr);
    if (r != 0) breakline_save(param);
}

void thp_dump_set_folder_budget_for_test(long long bytes) {
    FolderBudget& b = folder_budget();
    thp::MutexGuard guard(&b.mutex);
    b.budget = bytes > 0 ? bytes : THP_DUMP_FOLDER_BUDGET;
    b.listed = false;
    b.refusing = false;
}

}  // extern "C"
