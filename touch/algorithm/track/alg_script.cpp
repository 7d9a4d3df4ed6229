// Scripted point paths for the tracking stand-in (see alg_script.h).
#include "alg_script.h"

#include "alg_context.h"
#include "thp_log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

alg_script g_script;
// Index of the frame the next step plays; it equals the script's size once all frames are played,
// while g_active stays true for one more step.
size_t g_next = 0;
bool g_active = false;

// The history is a ring: count keeps running past ALG_HISTORY_LEN and its remainder picks the
// entry to overwrite, so newest is valid only after a push.
void push_output_point(output_slot& out, const track_point& point) {
    out.history.newest = out.history.count % ALG_HISTORY_LEN;
    out.history.entries[out.history.newest] = point;
    out.history.count += 1;
}

// Each frame lists all fingers that are on the panel: a slot missing from points is lifted, not
// left where it was.
void apply(alg_context* ctx, const std::vector<alg_script_point>& points) {
    bool present[ALG_FINGER_SLOTS] = {};
    for (const alg_script_point& sp : points) {
        // A slot outside the table is skipped, and of two points for one slot the first wins.
        if (sp.slot < 0 || sp.slot >= ALG_FINGER_SLOTS || present[sp.slot]) continue;
        present[sp.slot] = true;
        finger_slot& finger = ctx->finger_slots[sp.slot];
        output_slot& out = ctx->output_slots[sp.slot];
        // Must be read before finger.state is overwritten below; it tells a landing from a move.
        const bool down = finger.state == SLOT_UP;
        track_point point{};
        point.time = alg_get_frame_time_us();
        point.id = sp.slot;
        point.x = sp.x;
        point.y = sp.y;
        point.pos_count = 1;
        // A landing restarts the history, so no distance is counted from where the slot's previous
        // stroke ended.
        if (down) {
            out.history.count = 0;
            out.history.newest = 0;
        } else {
            // Read before the push below replaces newest. A move from (100, 100) to (103, 104)
            // gives move_dis 5, added to the running move_sum.
            const track_point& last = out.history.entries[out.history.newest];
            point.move_dis = std::hypot(static_cast<float>(sp.x - last.x),
                                        static_cast<float>(sp.y - last.y));
            point.move_sum = last.move_sum + point.move_dis;
        }
        finger.state = down ? SLOT_DOWN : SLOT_MOVE;
        finger.raw_x = sp.x;
        finger.raw_y = sp.y;
        finger.out_x = sp.x;
        finger.out_y = sp.y;
        push_output_point(out, point);
        out.state = finger.state;
        out.changed = 1;
    }
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& finger = ctx->finger_slots[s];
        // Slots already up are passed over, so a lift sets changed in one frame only.
        if (present[s] || finger.state == SLOT_UP) continue;
        finger.state = SLOT_UP;
        ctx->output_slots[s].state = SLOT_UP;
        ctx->output_slots[s].changed = 1;
    }
    uint64_t mask = 0;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s)
        if (ctx->finger_slots[s].state != SLOT_UP) mask |= uint64_t{1} << s;
    ctx->finger_mask = mask;
}

}  // namespace

void alg_script_set(const alg_script& frames) {
    g_script = frames;
    g_next = 0;
    g_active = true;
}

// One line is one frame of slot:x:y fields: "0:100:200 1:300:400" puts two fingers down. An empty
// line still counts as a frame, one without fingers; fields that don't parse are dropped.
int alg_script_parse(const char* text, alg_script* out) {
    out->clear();
    std::istringstream lines(text != nullptr ? text : "");
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<alg_script_point> frame;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            alg_script_point p{};
            if (std::sscanf(field.c_str(), "%d:%d:%d", &p.slot, &p.x, &p.y) == 3)
                frame.push_back(p);
        }
        out->push_back(std::move(frame));
    }
    return static_cast<int>(out->size());
}

// Returns -1 and keeps the current script when the path is unset, empty or can't be opened. An
// empty file returns 0 but still activates a script.
int alg_script_load_from_env(void) {
    const char* path = std::getenv(ALG_SCRIPT_ENV);
    if (path == nullptr || *path == '\0') return -1;
    std::ifstream in(path);
    if (!in) {
        thp_alg_log(THP_LOG_ERR, "%s:err can't open script %s", "alg_script_load_from_env", path);
        return -1;
    }
    std::stringstream text;
    text << in.rdbuf();
    alg_script frames;
    const int n = alg_script_parse(text.str().c_str(), &frames);
    alg_script_set(frames);
    thp_alg_log(THP_LOG_STATE, "%s:scripted frames:%d", "alg_script_load_from_env", n);
    return n;
}

// Finger and output slots keep their state: a finger that is down gets no lift from here.
void alg_script_clear(void) {
    g_script.clear();
    g_next = 0;
    g_active = false;
}

bool alg_script_active(void) {
    return g_active;
}

void alg_script_step(alg_context* ctx) {
    if (!g_active) return;
    static const std::vector<alg_script_point> kNoFinger;
    if (g_next < g_script.size()) {
        apply(ctx, g_script[g_next]);
        ++g_next;
    } else {
        // Past the end: every finger lifts once, then the script is done.
        apply(ctx, kNoFinger);
        // With three frames, steps one to three play them and the fourth lifts and ends; later
        // steps leave ctx alone.
        g_active = false;
    }
}
