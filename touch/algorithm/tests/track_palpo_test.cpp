// A real palpo against touchsim: a tap, a swipe, a pinch, a ten-finger hold and a lift with a
// re-touch come out of the touch screen as the right multi-touch events, on the drawn paths.
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Largest distance in panel pixels between a reported point and the drawn path.
constexpr double kTolerancePx = 12.0;

bool is_socket(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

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

TEST(TrackPalpo, GesturesBecomeTrackedFingersOnTheirPaths) {
    testsupport::TempDeviceRoot root;
    root.write_file("/data/scene.txt",
                    "idle 100\n"
                    "tap 720 1600 100\n"
                    "idle 100\n"
                    "swipe 430 640 1010 2560 400\n"
                    "idle 100\n"
                    "pinch 720 1600 800 256 400\n"
                    "idle 100\n"
                    "hold10 200\n"
                    "idle 100\n"
                    "tap 400 900 100\n"
                    "idle 60\n"
                    "tap 400 900 100\n"
                    "idle 100\n");
    testsupport::ChildProcess sim;
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--rate", "240", "--layout", "C", "--wait-bind", "--lockstep",
                           "--script", root.host("/data/scene.txt"), "--frames", "480"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return is_socket(root.host("/dev/korvan-touch")); },
                                        5000))
            << sim.stderr_text();
    testsupport::ChildProcess palpo;
    ASSERT_TRUE(palpo.start({testsupport::build_path("touch/daemon/tools/palpo")},
                            {"DEVICE_ROOT=" + root.path(), "KV_NO_SCHED_FIFO=1"}));
    ASSERT_EQ(sim.wait(30000), 0) << sim.stderr_text() << palpo.stderr_text();
    ASSERT_TRUE(palpo.running()) << palpo.stderr_text();
    palpo.signal(SIGINT);
    EXPECT_EQ(palpo.wait(5000), 0);

    const auto drawn = strokes(drawn_points(root.read_file("/data/touchsim/finger_paths.csv")));
    std::map<int, std::set<int>> reports;
    const auto paths =
            reported_paths(root.read_file("/data/touchsim/reported_points.csv"), &reports);
    std::map<int, int> downs, ups;
    count_downs_ups(root.read_file("/data/touchsim/input_events.txt"), &downs, &ups);

    // Tap 1, swipe 1, pinch 2, hold 10, two taps: 16 touches, ids from 1000 in order.
    ASSERT_EQ(paths.size(), 16u) << palpo.stderr_text();
    int expected_id = 1000;
    for (const auto& [id, path] : paths) {
        EXPECT_EQ(id, expected_id++);
        EXPECT_EQ(downs[id], 1) << "id " << id;
        EXPECT_EQ(ups[id], 1) << "id " << id;
        const auto& stroke = stroke_for(drawn, path);
        double worst = 0;
        for (const Pt& p : path) worst = std::max(worst, path_distance(p, stroke));
        EXPECT_LE(worst, kTolerancePx) << "id " << id;
    }

    // The swipe: one id from the start of the stroke to its end, a move every frame.
    const auto& swipe = paths.at(1001);
    EXPECT_GE(swipe.size(), 90u);
    EXPECT_LE(std::hypot(swipe.front().x - 430, swipe.front().y - 640), kTolerancePx);
    EXPECT_LE(std::hypot(swipe.back().x - 1010, swipe.back().y - 2560), kTolerancePx);

    // The pinch: two ids that keep their sides of the centre while closing in.
    const auto& upper = paths.at(1002);
    const auto& lower = paths.at(1003);
    for (const Pt& p : upper) EXPECT_LT(p.y, 1600);
    for (const Pt& p : lower) EXPECT_GT(p.y, 1600);
    EXPECT_LT(lower.back().y - upper.back().y, 0.5 * (lower.front().y - upper.front().y));

    // The hold: ten ids down at once.
    size_t most = 0;
    for (const auto& [report, ids] : reports) most = std::max(most, ids.size());
    EXPECT_EQ(most, 10u);

    // Lift and re-touch at the same place: a new id.
    const auto& first = paths.at(1014);
    const auto& again = paths.at(1015);
    EXPECT_LE(std::hypot(first.front().x - again.front().x, first.front().y - again.front().y),
              kTolerancePx);
}

}  // namespace
