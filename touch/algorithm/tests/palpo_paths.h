// Reading what a real palpo reported on touchsim: the drawn finger paths, the reported points
// per tracking id, and distances between them (panel pixels).
#pragma once

#include "palpo_rig.h"
#include "temp_device_root.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace palpo_paths {

struct Pt {
    double x, y;
};

struct Drawn {
    long long frame;
    int finger;
    Pt p;
};

// finger_paths.csv: frame,time_ns,finger,x,y (panel pixels).
std::vector<Drawn> drawn_points(const std::string& text) {
    std::vector<Drawn> out;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        Drawn d{};
        unsigned long long t;
        if (std::sscanf(line.c_str(), "%lld,%llu,%d,%lf,%lf", &d.frame, &t, &d.finger, &d.p.x,
                        &d.p.y) == 5)
            out.push_back(d);
    }
    return out;
}

// Drawn strokes: one finger over consecutive frames.
std::vector<std::vector<Pt>> strokes(const std::vector<Drawn>& drawn) {
    std::vector<std::vector<Pt>> out;
    std::map<int, std::pair<long long, size_t>> open;  // finger -> last frame, stroke index
    for (const Drawn& d : drawn) {
        auto it = open.find(d.finger);
        if (it == open.end() || it->second.first != d.frame - 1) {
            out.push_back({});
            open[d.finger] = {d.frame, out.size() - 1};
        } else {
            it->second.first = d.frame;
        }
        out[open[d.finger].second].push_back(d.p);
    }
    return out;
}

// reported_points.csv: report,time_us,slot,tracking_id,x,y (super-resolution units), as
// panel-pixel paths per tracking id in report order.
std::map<int, std::vector<Pt>> reported_paths(const std::string& text,
                                              std::map<int, std::set<int>>* reports_of) {
    std::map<int, std::vector<Pt>> out;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        int report, slot, id, x, y;
        long long t;
        if (std::sscanf(line.c_str(), "%d,%lld,%d,%d,%d,%d", &report, &t, &slot, &id, &x, &y) != 6)
            continue;
        out[id].push_back({x / 10.0, y / 10.0});
        if (reports_of) (*reports_of)[report].insert(id);
    }
    return out;
}

double segment_distance(Pt p, Pt a, Pt b) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double len2 = vx * vx + vy * vy;
    double t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return std::hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

double path_distance(Pt p, const std::vector<Pt>& path) {
    double best = 1e18;
    for (size_t i = 0; i < path.size(); ++i)
        best = std::min(best, segment_distance(p, path[i], path[i + 1 < path.size() ? i + 1 : i]));
    return best;
}

// The drawn stroke that starts nearest to a reported path's first point.
const std::vector<Pt>& stroke_for(const std::vector<std::vector<Pt>>& all,
                                  const std::vector<Pt>& reported) {
    size_t best = 0;
    double d = 1e18;
    for (size_t i = 0; i < all.size(); ++i) {
        const double e = std::hypot(all[i][0].x - reported[0].x, all[i][0].y - reported[0].y);
        if (e < d) {
            d = e;
            best = i;
        }
    }
    return all[best];
}

// The farthest a reported path strays from the drawn stroke that starts nearest to it.
inline double worst_distance(const std::vector<Pt>& reported,
                             const std::vector<std::vector<Pt>>& drawn) {
    const std::vector<Pt>& stroke = stroke_for(drawn, reported);
    double worst = 0;
    for (const Pt& p : reported) worst = std::max(worst, path_distance(p, stroke));
    return worst;
}

// Downs and ups per tracking id from the evtest text.
void count_downs_ups(const std::string& text, std::map<int, int>* downs, std::map<int, int>* ups) {
    std::istringstream in(text);
    std::string line;
    int slot = 0;
    std::map<int, int> held;  // slot -> tracking id
    while (std::getline(in, line)) {
        int value = 0;
        const size_t v = line.find("value ");
        if (v == std::string::npos) continue;
        value = std::atoi(line.c_str() + v + 6);
        if (line.find("(ABS_MT_SLOT)") != std::string::npos) {
            slot = value;
        } else if (line.find("(ABS_MT_TRACKING_ID)") != std::string::npos) {
            auto it = held.find(slot);
            if (value >= 0 && (it == held.end() || it->second != value)) {
                (*downs)[value] += 1;
                held[slot] = value;
            } else if (value < 0 && it != held.end() && it->second >= 0) {
                (*ups)[it->second] += 1;
                it->second = -1;
            }
        }
    }
}

// What a played scene left under the root: the drawn strokes, the reported paths per tracking id
// (with the reports each id appears in), and the downs and ups per id.
struct PlayedScene {
    std::vector<std::vector<Pt>> drawn;
    std::map<int, std::vector<Pt>> paths;
    std::map<int, std::set<int>> reports;
    std::map<int, int> downs, ups;
};

inline PlayedScene read_scene(const testsupport::TempDeviceRoot& root) {
    PlayedScene s;
    s.drawn = strokes(drawn_points(root.read_file("/data/touchsim/finger_paths.csv")));
    s.paths = reported_paths(root.read_file("/data/touchsim/reported_points.csv"), &s.reports);
    count_downs_ups(root.read_file("/data/touchsim/input_events.txt"), &s.downs, &s.ups);
    return s;
}

// Plays a gesture script at 240 Hz (layout C, frame by frame) through touchsim into a real palpo
// under the root and stops palpo; returns an empty text, or what went wrong with both programs'
// error output. With `palpo_log`, palpo's error output (its log) is kept there.
inline std::string play(const testsupport::TempDeviceRoot& root, const std::string& script,
                        int frames, const std::vector<std::string>& extra = {},
                        std::string* palpo_log = nullptr) {
    root.write_file("/data/scene.txt", script);
    std::vector<std::string> args = {"--rate",   "240",
                                     "--layout", "C",
                                     "--script", root.host("/data/scene.txt"),
                                     "--frames", std::to_string(frames)};
    args.insert(args.end(), extra.begin(), extra.end());
    touchrig::PalpoOnTouchsim rig(root);
    std::string failure = rig.start(args);
    // A guard against a hang only: in lockstep the frames wait for palpo, so a loaded machine
    // plays a long scene well below its rate (allow 20 ms a frame, at least 30 s).
    if (failure.empty()) failure = rig.finish(std::max(30000, frames * 20));
    if (palpo_log) *palpo_log = rig.palpo().stderr_text();
    return failure;
}

}  // namespace palpo_paths
