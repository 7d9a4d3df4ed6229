/*
 * Runs the parameter loader on generated configuration files and checks what reaches the parameter
 * block, the hardware record, the coordinate mapping and the log. config_text turns key paths into
 * a file text, LoaderTest::load writes it below a temporary device root and calls
 * hal_get_param_from_h, and the key table kConfigKeys then says where a value must be found. Block
 * and record live as long as the fixture, so a test that loads repeatedly starts each load from
 * what the last one left, unless it resets them. Lookup and default counts are taken as the change
 * since the last load began.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config_keys.h"
#include "config_text.h"
#include "temp_device_root.h"
#include "test_support.h"
#include "thp_param_loader.h"

namespace {

// Configuration text from (dotted path, value text) entries: sections are written once, in the
// order of their first key, nested four spaces a level.
std::string config_text(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> sections;
    std::map<std::string, std::vector<std::string>> lines;
    for (const auto& [path, value] : entries) {
        // The last dot parts section and key: a.b.c becomes key c in section a.b. A path needs a
        // dot; without one the whole path would serve as both section and key.
        const size_t dot = path.rfind('.');
        const std::string section = path.substr(0, dot);
        if (!lines.count(section)) sections.push_back(section);
        lines[section].push_back(path.substr(dot + 1) + " = " + value);
    }
    // Group sections under their top-level section so that no section is opened twice.
    std::vector<std::string> ordered;
    // The parser refuses a section that appears twice, so relatives are moved together: a, b, a.c
    // becomes a, a.c, b.
    for (const auto& s : sections) {
        const std::string top = s.substr(0, s.find('.'));
        bool seen = false;
        for (const auto& o : ordered) seen = seen || o.substr(0, o.find('.')) == top;
        if (seen) continue;
        for (const auto& t : sections)
            if (t.substr(0, t.find('.')) == top) ordered.push_back(t);
    }
    std::string out;
    std::vector<std::string> open;
    for (const auto& s : ordered) {
        std::vector<std::string> parts;
        // The last part ends at the string's end, which pushes p past the size and stops the loop:
        // for a.b, p is 0, then 2, then 4.
        for (size_t p = 0, q; p <= s.size(); p = q + 1) {
            q = s.find('.', p);
            if (q == std::string::npos) q = s.size();
            parts.push_back(s.substr(p, q - p));
        }
        // Only headings that differ from the previous section's chain are written. After a.b, the
        // section a.c shares a and adds just the line c, indented by four.
        size_t common = 0;
        while (common < open.size() && common < parts.size() && open[common] == parts[common])
            ++common;
        for (size_t i = common; i < parts.size(); ++i)
            out += std::string(4 * i, ' ') + parts[i] + "\n";
        open = parts;
        for (const auto& l : lines[s]) out += std::string(4 * parts.size(), ' ') + l + "\n";
    }
    return out;
}

std::string array_text(const std::vector<int>& values) {
    std::string s = "{";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
    return s + "}";
}

// Copied as bytes, because an offset in the packed block need not be aligned for a direct 32-bit
// read.
int32_t at32(const touch_param& p, int off) {
    int32_t v;
    std::memcpy(&v, p.bytes + off, sizeof v);
    return v;
}

// The block holds a pointer at off, not the table itself. The pointer is copied out for the same
// alignment reason.
const int32_t* table_at(const touch_param& p, int off) {
    const int32_t* t;
    std::memcpy(&t, p.bytes + off, sizeof t);
    return t;
}

// A wrong path marks the test as failed but lets it go on; the first key is returned because a
// reference has to refer to something.
const config_key& key(const char* path) {
    for (const config_key& k : kConfigKeys)
        if (std::strcmp(k.path, path) == 0) return k;
    ADD_FAILURE() << "no key " << path;
    return kConfigKeys[0];
}

// Loads configuration text as "/odm/firmware/test.cfg" for an 18 x 40 panel driver.
class LoaderTest : public ::testing::Test {
  protected:
    // The list of selected layouts is global, so it is emptied here to hold only what this test's
    // loads add.
    LoaderTest() : root_(false) {
        param_ = std::make_unique<touch_param>();
        reset_driver_record();
        g_selected_layouts.clear();
    }

    // A fresh hw_project_info holding only the driver's record of an 18 x 40 panel.
    void reset_driver_record() {
        // Tests that loop over cases can call this again, so that a valid flag from one case isn't
        // mistaken for the next one's result.
        hw_ = std::make_unique<hw_project_info>();
        hw_->info.x_resolution = 1440;
        hw_->info.y_resolution = 3200;
        hw_->info.rx_num = 18;
        hw_->info.tx_num = 40;
        hw_->info.super_resolution_factor = 10;
        set_name("test.cfg");
    }

    void set_name(const std::string& name) {
        // The name may fill all 64 bytes without a terminator. Clearing the field first removes
        // the rest of a longer name.
        std::memset(hw_->info.config_file_name, 0, sizeof hw_->info.config_file_name);
        std::memcpy(hw_->info.config_file_name, name.data(), std::min(name.size(), size_t{64}));
    }

    // The file is called test.cfg whatever the record says, so the record has to carry that name,
    // as it does after reset_driver_record.
    void load(const std::string& text, const char* dir = "/odm/firmware/") {
        root_.write_file(std::string(dir) + "test.cfg", text);
        load_only();
    }

    void load_only() {
        // Taken just before the load, so that defaults_used and lookups_made describe this load
        // alone.
        defaults_before_ = config_default_count();
        lookups_before_ = config_lookup_count();
        hal_get_param_from_h(param_.get(), hw_.get());
    }

    int defaults_used() const { return config_default_count() - defaults_before_; }
    int lookups_made() const { return config_lookup_count() - lookups_before_; }
    // Fields of the packed block are read by value (+p().field): a reference to one may be
    // misaligned.
    const touch_param& p() const { return *param_; }

    static std::pair<int32_t*, int32_t*> mapping() {
        int32_t* x = nullptr;
        int32_t* y = nullptr;
        hal_get_mapping(&x, &y);
        return {x, y};
    }

    testsupport::TempDeviceRoot root_;
    std::unique_ptr<hw_project_info> hw_;
    std::unique_ptr<touch_param> param_;
    LogSink log_;
    int32_t defaults_before_ = 0;
    int32_t lookups_before_ = 0;
};

// The value a KEY_VALUE key stores at destination i.
int64_t stored(const config_key& k, int i, int64_t value, int sr) {
    // Scaling comes before narrowing. With a factor of 10, 30 becomes 300 if the flag for this
    // destination is set. An unscaled 1000 in a one-byte field keeps its low eight bits, 232, and
    // a boolean turns anything but 0 into 1.
    int64_t v = value;
    if (k.flags & (i == 0 ? KEY_SR_FIRST : KEY_SR_SECOND)) v *= sr;
    if (k.width == 1) return (k.flags & KEY_BOOL) ? (v != 0) : static_cast<uint8_t>(v);
    return static_cast<int32_t>(v);
}

int64_t read_dest(const touch_param& p, const config_key& k, int i) {
    return k.width == 1 ? p.bytes[k.dest[i]] : at32(p, k.dest[i]);
}

TEST_F(LoaderTest, EmptyFileGivesEveryDefault) {
    load("# every key left out\n");
    // The load makes 352 lookups, and with nothing in the file each one falls back to its default.
    EXPECT_EQ(defaults_used(), 352);
    EXPECT_EQ(lookups_made(), 352);
    EXPECT_EQ(hw_->hw_info_valid, 1);
    const int sr = 10;
    for (const config_key& k : kConfigKeys) {
        // Hardware keys are checked here only if they also have a place in the block; a negative
        // dest means none.
        if (k.kind != KEY_VALUE && !(k.kind == KEY_HW && k.dest[0] >= 0)) continue;
        // Some keys default to the resolution factor itself, so k.def doesn't apply to them.
        const int32_t def = (k.flags & KEY_DEFAULT_SR) ? sr : k.def;
        for (int i = 0; i < 2; ++i)
            if (k.dest[i] >= 0) {
                EXPECT_EQ(read_dest(p(), k, i), stored(k, i, def, sr)) << k.path << " dest " << i;
            }
    }
    EXPECT_EQ(+p().jitter.first_jitter_lock_dis, 300);
    EXPECT_EQ(+p().threshold1.mc_neg_peak_thd, -220);
    EXPECT_EQ(+p().hw.cpu_mask, 14);
    for (const config_key& k : kConfigKeys) {
        if (k.kind != KEY_TABLE) continue;
        const int32_t* t = table_at(p(), k.dest[0]);
        ASSERT_NE(t, nullptr) << k.path;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(t[i], k.def) << k.path;
    }
    // A step is (max - min) / (step count - 1). The default count is 5, hence the 4; the jitter
    // limits appear here already multiplied by the factor.
    EXPECT_EQ(+p().touch_up_threshold_step, (400 - 200) / 4);
    EXPECT_EQ(+p().alpha_angle_step, (200 - 20) / 4);
    EXPECT_EQ(+p().first_jitter_lock_dis_step, (500 - 100) / 4);
    EXPECT_EQ(+p().move_jitter_lock_dis_step, (120 - 20) / 4);
    EXPECT_EQ(+p().point_filter.alpha_filter.alpha_angle_const_cfg, 90);
    EXPECT_EQ(+p().jitter.first_jitter_lock_dis_cfg, 300);
    EXPECT_EQ(+p().super_report_interval_us, 4166);
    EXPECT_STREQ(hw_->config_version, "2023-06-14-88880");
    EXPECT_EQ(g_selected_layouts, std::vector<int>{2});

    auto [mx, my] = mapping();
    ASSERT_NE(mx, nullptr);
    ASSERT_NE(my, nullptr);
    // The built-in grid runs 40 points along y before x moves on, 80 units apart and starting at
    // 40. Index 39 gives (40, 3160), index 40 gives (120, 40) and index 719 gives (1400, 3160), so
    // both sides of a turn are covered.
    for (int i : {0, 39, 40, 719}) {
        EXPECT_EQ(mx[i], 40 + 80 * (i / 40)) << i;
        EXPECT_EQ(my[i], 40 + 80 * (i % 40)) << i;
    }
    EXPECT_TRUE(log_.contains("hal_get_param_from_h:err get mapping x failed, use default!"));
    EXPECT_TRUE(log_.contains(
            "open_and_decode_config_file:******** err: use INI file, use default_param_cnt: "));
    EXPECT_TRUE(
            log_.contains("hal_get_param_from_h:***ini_version: 2023-06-14-88880  vendor_id 5***"));
    EXPECT_TRUE(log_.contains("hal_get_param_from_h:use config file is: /odm/firmware/test.cfg"));
}

// Every key with a value of its own, checked at every destination the key table names.
TEST_F(LoaderTest, EveryKeyReachesItsDestinations) {
    // Differs from the driver's factor of 10, so a value scaled by the wrong one is noticed and
    // the mismatch gets logged.
    const int sr = 7;
    const int step_num = 3;
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, int> values;
    // Counting up gives each plain key its own number, so a value that lands in another key's
    // 32-bit field is found out.
    int next = 1000;
    for (const config_key& k : kConfigKeys) {
        std::string v;
        switch (k.kind) {
            case KEY_STEP_NUM:
                v = std::to_string(step_num);
                break;
            case KEY_SUPER_RES:
                v = std::to_string(sr);
                break;
            case KEY_VERSION:
                v = "{2024, 1, 2, 3}";
                break;
            case KEY_FRAME_TYPE:
                v = "1";
                break;
            // With 0 the loader would skip three threshold keys, and the lookup count below would
            // be short by three.
            case KEY_SELF_SCAN:
                v = "1";
                break;
            case KEY_MAPPING: {
                std::vector<int> m(720);
                // x starts at 1000 and y at 3000, so swapped arrays show. 720 four-digit numbers
                // make 4320 characters of array text, which keeps the line below the parser's
                // limit of 5119 bytes.
                for (int i = 0; i < 720; ++i) m[i] = (std::strstr(k.path, "_x") ? 1000 : 3000) + i;
                v = array_text(m);
                break;
            }
            case KEY_TABLE: {
                std::vector<int> t(10);
                for (int i = 0; i < 10; ++i) t[i] = next++;
                v = array_text(t);
                break;
            }
            // Running numbers would not make an acceptable panel geometry, so these keys are
            // skipped here and added with fixed values further down.
            case KEY_HW:
                break;
            default:
                values[k.path] = next;
                v = std::to_string(next++);
        }
        if (k.kind == KEY_HW) continue;
        entries.emplace_back(k.path, v);
    }
    // The running numbers are far above the factor 7, to which the loader clamps
    // normal_super_resolution. These smaller values arrive unchanged; the loop below puts them
    // into the text already stored in entries.
    values["super_resolution.normal_super_resolution"] = 5;
    values["super_resolution.game_super_resolution_0"] = 6;
    values["super_resolution.game_super_resolution_1"] = 4;
    for (auto& [path, v] : entries)
        if (values.count(path) && path.rfind("super_resolution.", 0) == 0)
            v = std::to_string(values[path]);
    // 18 rows and 40 columns match the driver's record, so no tx mismatch is logged, while 1080 x
    // 2400 differs from its 1440 x 3200 and logs both sizes. x_flip 3 and kb_raw_normalize 2 must
    // both end up as 1.
    const std::vector<std::pair<std::string, std::string>> hw = {
            {"hw.hal_col_num", "40"},
            {"hw.hal_row_num", "18"},
            {"hw.hal_node_num", "720"},
            {"hw.hal_snode_num", "58"},
            {"hw.hal_nnode_num", "300"},
            {"hw.display_x_resolution", "1080"},
            {"hw.display_y_resolution", "2400"},
            {"hw.x_flip", "3"},
            {"hw.y_flip", "0"},
            {"hw.xy_flip", "1"},
            {"hw.scan_freq_num", "5"},
            {"hw.kb_raw_normalize", "2"},
            {"hw.cpu_mask", "9"}};
    entries.insert(entries.end(), hw.begin(), hw.end());
    load(config_text(entries));

    ASSERT_EQ(hw_->hw_info_valid, 1) << log_.text();
    EXPECT_EQ(defaults_used(), 0);
    EXPECT_EQ(lookups_made(), 352);
    EXPECT_TRUE(log_.contains("err super_resolution_factory in hwinfo is not equal to ini file"));
    for (const config_key& k : kConfigKeys) {
        if (k.kind != KEY_VALUE) continue;
        for (int i = 0; i < 2; ++i)
            if (k.dest[i] >= 0) {
                EXPECT_EQ(read_dest(p(), k, i), stored(k, i, values.at(k.path), sr))
                        << k.path << " dest " << i;
            }
    }
    // A few destinations named outright, scaled and unscaled.
    EXPECT_EQ(+p().threshold1.filter_noise, values["threshold1.filter_noise"]);
    EXPECT_EQ(+p().jitter.first_jitter_lock_dis, values["jitter.first_jitter_lock_dis"] * sr);
    EXPECT_EQ(+p().point_filter.alpha_filter.alpha_angle_const,
              values["point_filter.alpha_filter.alpha_angle_const"]);
    EXPECT_EQ(+p().point_filter.alpha_filter.alpha_angle_const_sr,
              values["point_filter.alpha_filter.alpha_angle_const"] * sr);
    EXPECT_EQ(+p().cur_super_resolution, 5);
    EXPECT_EQ(+p().project_infor.use_diff_frame, 1);
    EXPECT_EQ(+p().threshold1.need_kinora_ctrl, 1);
    EXPECT_EQ(+p().kinora_ctrl_active, 1);
    EXPECT_EQ(+p().project_infor.ic_frame_data_check_log_num,
              static_cast<uint8_t>(values["project_infor.ic_frame_data_check_log_num"]));
    EXPECT_EQ(+p().hw.cpu_mask, 9);

    int table_value = 0;
    for (const config_key& k : kConfigKeys) {
        if (k.kind != KEY_TABLE) continue;
        const int32_t* t = table_at(p(), k.dest[0]);
        ASSERT_NE(t, nullptr);
        // Tables were numbered in key order, each right after the keys before it.
        for (const auto& [path, v] : entries)
            if (path == k.path) table_value = std::stoi(v.substr(1));
        for (int i = 0; i < 10; ++i) EXPECT_EQ(t[i], table_value + i) << k.path;
    }
    auto v = [&](const char* path) { return values.at(path); };
    EXPECT_EQ(+p().touch_up_threshold_step,
              (v("threshold3.touch_up_threshold_max") - v("threshold3.touch_up_threshold_min")) /
                      (step_num - 1));
    EXPECT_EQ(+p().alpha_angle_step, (v("point_filter.alpha_filter.alpha_angle_const_max") -
                                      v("point_filter.alpha_filter.alpha_angle_const_min")) /
                                             (step_num - 1));
    // The difference is multiplied by the factor before the division, which keeps precision: a
    // difference of 1 gives 1 * 7 / 2 = 3, but 0 if divided first.
    EXPECT_EQ(+p().first_jitter_lock_dis_step,
              (v("jitter.first_jitter_lock_dis_max") - v("jitter.first_jitter_lock_dis_min")) * sr /
                      (step_num - 1));
    EXPECT_EQ(+p().move_jitter_lock_dis_step,
              (v("jitter.move_jitter_lock_dis_max") - v("jitter.move_jitter_lock_dis_min")) * sr /
                      (step_num - 1));
    EXPECT_EQ(+p().point_filter.alpha_filter.alpha_angle_const_cfg,
              v("point_filter.alpha_filter.alpha_angle_const"));
    EXPECT_EQ(+p().jitter.first_jitter_lock_dis_cfg, v("jitter.first_jitter_lock_dis") * sr);
    EXPECT_EQ(+p().super_report_active, 0);
    // Both rates are distinct running numbers from 1000 upwards, so their product exceeds 1000000
    // and the interval is 0 here. ReportInterval covers results above zero.
    EXPECT_EQ(
            +p().super_report_interval_us,
            1000000 / (int64_t{v("report_rate.super_report_rate")} * v("report_rate.rate_normal")));

    EXPECT_EQ(hw_->hw.hal_row_num, 18);
    EXPECT_EQ(hw_->hw.hal_col_num, 40);
    EXPECT_EQ(hw_->hw.hal_node_num, 720);
    EXPECT_EQ(hw_->hw.hal_snode_num, 58);
    EXPECT_EQ(hw_->hw.hal_nnode_num, 300);
    EXPECT_EQ(hw_->x_res, 1080 * sr);
    EXPECT_EQ(hw_->y_res, 2400 * sr);
    EXPECT_EQ(hw_->max_res, 2400 * sr);
    EXPECT_EQ(hw_->min_res, 1080 * sr);
    EXPECT_EQ(hw_->super_resolution, sr);
    EXPECT_EQ(hw_->hw.x_flip, 1);
    EXPECT_EQ(hw_->hw.y_flip, 0);
    EXPECT_EQ(hw_->hw.xy_flip, 1);
    EXPECT_EQ(hw_->hw.scan_freq_num, 5);
    EXPECT_EQ(hw_->hw.kb_raw_normalize, 1);
    // The second and third numbers are padded to two digits and the fourth to three.
    EXPECT_STREQ(hw_->config_version, "2024-01-02-003");
    EXPECT_TRUE(log_.contains("err x_res in hwinfo is not equal to ini file"));
    EXPECT_TRUE(log_.contains("err y_res in hwinfo is not equal to ini file"));
    EXPECT_FALSE(log_.contains("err tx num in hwinfo"));
    EXPECT_EQ(g_selected_layouts, std::vector<int>{1});

    auto [mx, my] = mapping();
    ASSERT_NE(mx, nullptr);
    EXPECT_EQ(mx[0], 1000);
    EXPECT_EQ(mx[719], 1719);
    EXPECT_EQ(my[5], 3005);
}

TEST_F(LoaderTest, SampleConfigurationLoadsWithoutDefaults) {
    // The sample file isn't written by the test, so this root has to be in force when load_only
    // runs.
    testsupport::TempDeviceRoot device;  // the build's device root
    set_name("korvan_touch_18x40.cfg");
    load_only();
    ASSERT_EQ(hw_->hw_info_valid, 1) << log_.text();
    EXPECT_EQ(defaults_used(), 0);
    EXPECT_EQ(hw_->hw.hal_row_num, 18);
    EXPECT_EQ(hw_->hw.hal_col_num, 40);
    EXPECT_EQ(hw_->x_res, 14400);
    EXPECT_EQ(hw_->y_res, 32000);
    EXPECT_EQ(g_selected_layouts, std::vector<int>{2});
    EXPECT_EQ(+p().jitter.first_jitter_lock_dis, 300);
    auto [mx, my] = mapping();
    EXPECT_EQ(mx[719], 1400);
    EXPECT_EQ(my[719], 3160);
    EXPECT_FALSE(log_.contains(":err "));
}

TEST_F(LoaderTest, HardwareOnlyConfigurationLoads) {
    testsupport::TempDeviceRoot device;
    set_name("korvan_touch_hw_only.cfg");
    load_only();
    ASSERT_EQ(hw_->hw_info_valid, 1) << log_.text();
    // The file supplies the 13 hardware keys; the other 339 values are defaulted.
    EXPECT_EQ(defaults_used(), 352 - 13);
    EXPECT_EQ(+p().threshold1.filter_noise, 100);
}

TEST_F(LoaderTest, MappingXMissingYPresent) {
    std::vector<int> y(720);
    for (int i = 0; i < 720; ++i) y[i] = 7 * i;
    load(config_text({{"mapping.default_mapping_y", array_text(y)}}));
    auto [mx, my] = mapping();
    // Each axis falls back by itself: x comes from the built-in grid, 40 + 80 * 1, while y is the
    // configured 7 * 41.
    EXPECT_EQ(mx[41], 120);
    EXPECT_EQ(my[41], 287);
    EXPECT_TRUE(log_.contains("err get mapping x failed, use default!"));
    EXPECT_FALSE(log_.contains("err get mapping y failed"));
}

TEST_F(LoaderTest, MappingOfTheWrongLengthFallsBack) {
    load(config_text({{"mapping.default_mapping_x", "{1, 2, 3}"}}));
    int32_t* mx = mapping().first;
    // A short array is dropped whole; its first element, 1, is not used for index 0.
    EXPECT_EQ(mx[0], 40);
    EXPECT_EQ(mx[719], 1400);
}

TEST_F(LoaderTest, StepCountSetsTheStepValues) {
    struct Case {
        int steps;
        int touch_up_step;
        int alpha_step;
    };
    // max 400 / min 200 and 200 / 20 by default; one step divides nothing.
    for (const Case& c : {Case{1, 0, 0}, Case{0, 200 - 400, 20 - 200}, Case{2, 200, 180},
                          Case{-1, -100, -90}, Case{5, 50, 45}}) {
        // The divisor is the count less one, and its sign is kept: 0 steps divide 200 by -1, and
        // -1 steps divide it by -2, giving -100. With 1 the divisor would be 0, so the step
        // becomes 0 instead.
        load(config_text({{"threshold3.game_mode_step_num", std::to_string(c.steps)}}));
        EXPECT_EQ(+p().touch_up_threshold_step, c.touch_up_step) << c.steps;
        EXPECT_EQ(+p().alpha_angle_step, c.alpha_step) << c.steps;
        if (c.steps == 1) {
            EXPECT_EQ(+p().first_jitter_lock_dis_step, 0);
            EXPECT_EQ(+p().move_jitter_lock_dis_step, 0);
        }
    }
}

TEST_F(LoaderTest, SuperResolutionFactor) {
    struct Case {
        int driver;
        const char* configured;  // nullptr: key left out (10)
        int sr;
        const char* message;
    };
    // A value within 1..255 from the file wins over the driver's. Outside that range the driver's
    // factor is used, and if that is 0 as well, 1. A missing key means 10 whatever the driver
    // says, so 8 still ends as 10. A null message leaves the log unchecked.
    const Case cases[] = {
            {10, "20", 20, "err super_resolution_factory in hwinfo is not equal to ini file"},
            {10, nullptr, 10, nullptr},
            {8, nullptr, 10, "err super_resolution_factory in hwinfo is not equal to ini file"},
            {10, "0", 10, "err super_resolution 0 in ini file out of range 1..255, use 10"},
            {12, "256", 12, "err super_resolution 256 in ini file out of range 1..255, use 12"},
            {0, "-3", 1, "err super_resolution -3 in ini file out of range 1..255, use 1"},
            {10, "255", 255, nullptr},
    };
    for (const Case& c : cases) {
        hw_->info.super_resolution_factor = static_cast<uint8_t>(c.driver);
        LogSink log;
        load(c.configured ? config_text({{"project_infor.super_resolution", c.configured}}) : "\n");
        EXPECT_EQ(hw_->super_resolution, c.sr) << c.configured;
        EXPECT_EQ(+p().jitter.first_jitter_lock_dis, 30 * c.sr) << c.configured;
        EXPECT_EQ(+p().super_resolution.normal_super_resolution, c.sr);
        EXPECT_EQ(hw_->x_res, 1440 * c.sr);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
    }
}

TEST_F(LoaderTest, NormalSuperResolutionIsClampedToTheFactor) {
    for (auto [configured, expected] : {std::pair{"0", 1}, std::pair{"-4", 1}, std::pair{"11", 10},
                                        std::pair{"3", 3}, std::pair{"10", 10}}) {
        LogSink log;
        load(config_text({{"super_resolution.normal_super_resolution", configured}}));
        EXPECT_EQ(+p().super_resolution.normal_super_resolution, expected) << configured;
        EXPECT_EQ(+p().cur_super_resolution, expected) << configured;
        // Only a changed value is logged: 11 becomes 10 with a message, 3 stays 3 without one.
        EXPECT_EQ(log.contains("err normal_super_resolution"),
                  std::string(configured) != std::to_string(expected));
    }
}

TEST_F(LoaderTest, ReportInterval) {
    for (auto [rate, normal, interval] : {std::tuple{2, 120, 4166}, std::tuple{0, 120, 0},
                                          std::tuple{3, 0, 0}, std::tuple{4, 240, 1041}}) {
        // Set before each load so that the 0 below shows that the load clears it.
        param_->super_report_active = 1;
        load(config_text({{"report_rate.super_report_rate", std::to_string(rate)},
                          {"report_rate.rate_normal", std::to_string(normal)}}));
        // The interval is 1000000 / (rate * normal), cut to a whole number: 4 * 240 gives 1041. A
        // zero in either rate yields 0 instead of a division by zero.
        EXPECT_EQ(+p().super_report_interval_us, interval) << rate << " x " << normal;
        EXPECT_EQ(+p().super_report_active, 0);
    }
}

TEST_F(LoaderTest, GeometryMustFitTheDaemonsRecords) {
    struct Case {
        int rows, cols, node_num, scan_freq;
        bool valid;
    };
    // 2500 nodes and 8 scan frequencies are accepted, 2501 and 9 are not. The node count alone
    // doesn't decide: 50 + 50 and 51 + 49 lines pass with a sum of 100, while 2 + 99 is refused
    // although it has only 198 nodes. Zero rows, zero nodes and a negative frequency count are
    // refused as well.
    const Case cases[] = {
            {18, 40, 720, 3, true},   {50, 50, 2500, 8, true}, {51, 49, 2499, 3, true},
            {60, 50, 720, 3, false},  {2, 99, 198, 3, false},  {18, 40, 720, 9, false},
            {18, 40, 720, -1, false}, {0, 40, 720, 3, false},  {18, 40, 0, 3, false},
            {18, 40, 2501, 3, false},
    };
    for (const Case& c : cases) {
        reset_driver_record();
        LogSink log;
        load(config_text({{"hw.hal_row_num", std::to_string(c.rows)},
                          {"hw.hal_col_num", std::to_string(c.cols)},
                          {"hw.hal_node_num", std::to_string(c.node_num)},
                          {"hw.scan_freq_num", std::to_string(c.scan_freq)}}));
        EXPECT_EQ(hw_->hw_info_valid, c.valid ? 1 : 0)
                << c.rows << "x" << c.cols << " f" << c.scan_freq;
        EXPECT_EQ(log.contains("err panel geometry not supported"), !c.valid);
        if (c.valid) {
            EXPECT_EQ(hw_->hw.hal_row_num, c.rows);
            EXPECT_EQ(hw_->hw.hal_col_num, c.cols);
            auto [mx, my] = mapping();
            const int last = c.node_num - 1;
            // The built-in grid keeps its run of 40 whatever column count is configured: for 50 x
            // 50 the last index, 2499, gives 40 + 80 * 62 = 5000.
            EXPECT_EQ(mx[last], 40 + 80 * (last / 40));
            EXPECT_EQ(my[last], 40 + 80 * (last % 40));
        }
    }
}

TEST_F(LoaderTest, DriverCountsAreReplacedByTheConfiguration) {
    // Different from the defaults 18 and 40, which apply when the file leaves the counts out.
    // Those defaults win, and both mismatches are logged.
    hw_->info.rx_num = 16;
    hw_->info.tx_num = 36;
    load("\n");
    EXPECT_EQ(hw_->hw.hal_row_num, 18);
    EXPECT_EQ(hw_->hw.hal_col_num, 40);
    EXPECT_TRUE(
            log_.contains("hal_get_param_from_h:err tx num in hwinfo is not equal to ini file"));
    EXPECT_TRUE(
            log_.contains("hal_get_param_from_h:err rx num in hwinfo is not equal to ini file"));
}

TEST_F(LoaderTest, ConfigFileNameIsBoundedAndConfinedToTheFirmwareFolders) {
    const std::string long_name(64, 'c');  // fills the field, no terminator
    root_.write_file("/odm/firmware/" + long_name, "\n");
    set_name(long_name);
    // Non-zero, so a reader that runs on past the 64 bytes would get a longer name and miss the
    // file.
    hw_->info.driver_version[0] = 'X';  // the byte after the name field
    load_only();
    EXPECT_EQ(hw_->hw_info_valid, 1) << log_.text();

    root_.write_file("/odm/secret.cfg", "\n");
    // secret.cfg exists one folder above the firmware folder, so its refusal comes from the name
    // and not from a missing file. The record is replaced for each name, because the load above
    // left its valid flag at 1.
    for (const char* bad : {"../secret.cfg", "sub/x.cfg", "..", ""}) {
        *hw_ = hw_project_info{};
        set_name(bad);
        LogSink log;
        load_only();
        EXPECT_EQ(hw_->hw_info_valid, 0) << bad;
        EXPECT_TRUE(log.contains("hal_get_param_from_h:err invalid config file name: ")) << bad;
        EXPECT_TRUE(log.contains("hal_get_param_from_h:err can't open config file")) << bad;
    }
}

TEST_F(LoaderTest, VendorFolderIsTheFallback) {
    load("s\n    a = 1\n", "/vendor/firmware/");
    EXPECT_EQ(hw_->hw_info_valid, 1);
    EXPECT_TRUE(log_.contains("use config file is: /vendor/firmware/test.cfg"));

    // A file that does not parse counts as missing.
    root_.write_file("/odm/firmware/test.cfg", "s\n  a = 1\n");
    load_only();
    EXPECT_TRUE(log_.contains("err error indent in line 2"));
    // log_ spans both loads, and each of them ended at the vendor file, hence two lines.
    EXPECT_EQ(log_.count_containing("use config file is: /vendor/firmware/test.cfg"), 2u);
}

TEST_F(LoaderTest, MissingFileWritesNothing) {
    load_only();
    EXPECT_TRUE(log_.contains("hal_get_param_from_h:err can't open config file"));
    EXPECT_EQ(hw_->hw_info_valid, 0);
    const touch_param zero{};
    // Compares the whole block at once, so even a single byte changed before the file is found
    // missing would show.
    EXPECT_EQ(std::memcmp(param_.get(), &zero, sizeof zero), 0);
    EXPECT_TRUE(g_selected_layouts.empty());
}

TEST_F(LoaderTest, NegativeIdleTimesAreNotConfigured) {
    load(config_text({{"idle_time.idle_normal", "-5"},
                      {"idle_time.idle_game", "-1"},
                      {"idle_time.idle_scan_time", "12"},
                      {"idle_baseline_time.idle_baseline_time_game", "-100"}}));
    // The corrected value also reaches the two copies of idle_normal; none of the three keeps -5.
    EXPECT_EQ(+p().idle_time.idle_normal, 1000);
    EXPECT_EQ(+p().idle_time_active, 1000);
    EXPECT_EQ(+p().idle_time.idle_normal_cfg, 1000);
    EXPECT_EQ(+p().idle_time.idle_game, 30000);
    EXPECT_EQ(+p().idle_time.idle_scan_time, 12);
    EXPECT_EQ(+p().idle_baseline_time.idle_baseline_time_game, 0);
    EXPECT_TRUE(log_.contains("err idle_time.idle_normal = -5 is negative, use default 1000"));
    EXPECT_TRUE(log_.contains(
            "err idle_baseline_time.idle_baseline_time_game = -100 is negative, use default 0"));
}

TEST_F(LoaderTest, SelfScanThresholdsNeedSelfScanSupport) {
    load(config_text(
            {{"threshold1.config_self_scan_support", "0"}, {"threshold1.sc_touch_thd", "5"}}));
    // The configured 5 is ignored: with support off the three thresholds stay 0 and aren't looked
    // up, which takes 3 off the lookup count.
    EXPECT_EQ(+p().threshold1.sc_touch_thd, 0);
    EXPECT_EQ(+p().threshold1.sc_rx_peak_thd, 0);
    EXPECT_EQ(+p().threshold1.sc_tx_peak_thd, 0);
    EXPECT_EQ(lookups_made(), 352 - 3);
}

TEST_F(LoaderTest, ExpertTableOfTheWrongLengthKeepsItsDefaults) {
    // A short and a long array are both refused, as exactly ten elements are needed. The two
    // tables left out of the text log the same kind of line, so the log doesn't tell a missing
    // table from one of the wrong length.
    load(config_text(
            {{"threshold3.touch_up_threshold_expert", "{1, 2, 3}"},
             {"jitter.touch_move_jitter_lock_dis", "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}"}}));
    const int32_t* up = table_at(p(), key("threshold3.touch_up_threshold_expert").dest[0]);
    const int32_t* move = table_at(p(), key("jitter.touch_move_jitter_lock_dis").dest[0]);
    EXPECT_EQ(up[0], 220);
    EXPECT_EQ(up[9], 220);
    EXPECT_EQ(move[0], 2);
    EXPECT_TRUE(log_.contains(
            "hal_get_param_from_h:err get touch_up_threshold_expert failed, use default!"));
    EXPECT_TRUE(log_.contains(
            "hal_get_param_from_h:err get touch_move_jitter_lock_dis failed, use default!"));
    EXPECT_TRUE(
            log_.contains("hal_get_param_from_h:err get touch_first_jitter_lock_dis_expert failed, "
                          "use default!"));
    EXPECT_TRUE(log_.contains(
            "hal_get_param_from_h:err get touch_smooth_threshold_expert failed, use default!"));
}

TEST_F(LoaderTest, RuntimeFieldsClearedAtLoad) {
    // Set to non-zero so that clearing can be seen. The load resets the first two and leaves
    // suspended as it was.
    param_->mode_1028_value = 7;
    param_->replay_mode = 1;
    param_->suspended = 1;
    load(config_text({{"project_infor.ini_file_version", "{1, 2}"}}));
    EXPECT_EQ(+p().mode_1028_value, 0);
    EXPECT_EQ(+p().replay_mode, 0);
    EXPECT_EQ(+p().suspended, 1);
    // Two numbers instead of four are not used in part; the whole default version is taken.
    EXPECT_STREQ(hw_->config_version, "2023-06-14-88880");
    EXPECT_TRUE(log_.contains("err get ini file version failed, use default!"));
}

}  // namespace
