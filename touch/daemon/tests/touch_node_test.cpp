// Node access against the simulated driver: the open sequence, the copy-raw buffer image, the
// report writers and the controller commands.
#include "cmd_channel.h"
#include "thp_alg.h"
#include "thp_daemon.h"
#include "touch_hal.h"
#include "thp_param.h"

#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include "driver_fixture.h"
#include "log_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using touchsim::IoctlCall;

// Drives the daemon's node functions against a simulated driver and compares what that driver
// recorded: ioctl calls, buffer bytes, command records and file writes. Each test builds a
// DriverFixture before hal_open and ends with hal_close, since the open node, its mappings and the
// current raw index live in one shared hal_context. The copy tests feed model input through
// file-level vectors and a KeyInfo whose maps carry recognisable values, then look for those
// values at computed offsets.
struct Call {
    unsigned long request;
    uintptr_t value;
};

TEST(TouchNode, OpenSequenceAsTheDriverSawIt) {
    DriverFixture fx;
    fx.driver->complete_copy_raw();  // buffers 0 and 1 completed before the daemon starts
    fx.driver->complete_copy_raw();
    hw_project_info info{};
    ASSERT_EQ(hal_open(&info), 0);
    const std::vector<Call> expected = {
            {touchsim::kReqBind, 0},         {touchsim::kReqHwInfo, 0},
            {touchsim::kReqSelectRegion, 1}, {touchsim::kReqSelectRegion, 2},
            {touchsim::kReqCopyRawDone, 0},  {touchsim::kReqCopyRawTake, 0},
            {touchsim::kReqCopyRawTake, 0},
    };
    auto calls = fx.driver->ioctl_calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].request, expected[i].request) << i;
        // The argument is compared for the region selects alone, where the table holds region 1 or
        // 2; the zeros in its other rows are not checked.
        if (calls[i].request == touchsim::kReqSelectRegion) {
            EXPECT_EQ(calls[i].value, expected[i].value);
        }
    }
    // Buffers 0 and 1 were completed before; the open completes buffer 2, so the next copy
    // wraps to buffer 0.
    EXPECT_EQ(calls[5].result, 2);
    // The first take returned buffer 2, and the negative result of the second shows that nothing
    // completed is left to take.
    EXPECT_LT(calls.back().result, 0);
    hal_context* ctx = hal_get_context();
    EXPECT_EQ(ctx->raw_index, 0u);
    EXPECT_EQ(ctx->frame_buf_num, 16u);
    EXPECT_EQ(ctx->frame_map_len, 16u * 4096u);
    // Three buffers of three pages each, 36864 bytes, while the frame region above has sixteen
    // buffers of one page.
    EXPECT_EQ(ctx->raw_map_len, 3u * 3u * 4096u);
    EXPECT_EQ(ctx->frame_buf[1] - ctx->frame_buf[0], 4096);
    EXPECT_EQ(ctx->raw_buf[2] - ctx->raw_buf[0], 2 * 3 * 4096);
    EXPECT_EQ(info.info.rx_num, 18);
    EXPECT_EQ(info.info.tx_num, 40);
    EXPECT_EQ(std::string(info.info.config_file_name), "korvan_touch_18x40.cfg");
    // The frame region is mapped read-only: the daemon cannot write into the driver's frames.
    // (A sanitizer build reports the fault and exits instead of dying by the signal.)
    EXPECT_EXIT({ ctx->frame_buf[0][0] = 1; },
                [](int status) {
                    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
                           (WIFEXITED(status) && WEXITSTATUS(status) != 0);
                },
                "");
    hal_close();
}

TEST(TouchNode, OpenFailuresReturnSix) {
    // Fails each ioctl that the open depends on in turn. The status is 6 whichever one fails, so
    // the logged command number is what tells the cases apart.
    for (unsigned nr : {3u, 1u, 2u}) {
        DriverFixture fx;
        fx.driver->fail_ioctl(nr, EIO);
        LogSink sink;
        hw_project_info info{};
        EXPECT_EQ(hal_open(&info), 6) << nr;
        EXPECT_EQ(sink.count_containing("err korvan-touch ioctl cmd " + std::to_string(nr)), 1);
        hal_close();
    }
}

// A tp_key_debug_infor marked complete, with its map pointers set to distinct arrays.
struct KeyInfo {
    tp_key_debug_infor info{};
    std::vector<int32_t> maps[6];
    // Even maps hold one value per node and odd maps one per line. Map m is filled with (m + 1) *
    // 1000, so a word of 1000 to 6000 found in the image names its source. The pointers in info
    // refer to this object's own vectors: a KeyInfo has to outlive the copy that reads it, and a
    // copied KeyInfo would still point at the first one's maps.
    explicit KeyInfo(int nodes, int lines, int scan_type) {
        for (int m = 0; m < 6; ++m) maps[m].assign(m % 2 == 0 ? nodes : lines, (m + 1) * 1000);
        info.open_marker = TP_KEY_DEBUG_OPEN_MARKER;
        info.close_marker = TP_KEY_DEBUG_CLOSE_MARKER;
        info.finger_num = 2;
        info.frame_summary[0] = 5;
        info.frame_summary[10] = 900;
        info.frame_summary[11] = -40;
        info.point_num = 2;
        std::snprintf(info.version_id, sizeof info.version_id, "version-id");
        info.raw_map = maps[0].data();
        info.sc_raw = maps[1].data();
        info.raw_diff_map = maps[2].data();
        info.sc_raw_diff2 = maps[3].data();
        info.diff_map = maps[4].data();
        info.sc_diff = maps[5].data();
        // The scan type is set by its 32-bit word index in the structure, so this line depends on
        // the layout of tp_key_debug_infor.
        reinterpret_cast<int32_t*>(&info)[TP_KEY_DEBUG_SCAN_TYPE_WORD] = scan_type;
    }
};

// The copy function takes its model input as plain function pointers without a context argument,
// so the data has to sit at file level. A test fills both vectors before it calls the copy.
std::vector<int32_t> g_model_raw, g_model_self;
int32_t* model_raw() {
    return g_model_raw.data();
}
int32_t* model_self() {
    return g_model_self.data();
}
int32_t* no_data() {
    return nullptr;
}

// Takes a byte offset, not a word index; memcpy keeps the read valid at any alignment.
int32_t word_at(const uint8_t* buf, size_t offset) {
    int32_t v;
    std::memcpy(&v, buf + offset, 4);
    return v;
}

TEST(TouchNode, CopyRawImageFor18x40) {
    DriverFixture fx;
    hw_project_info info{};
    ASSERT_EQ(hal_open(&info), 0);
    // Sizes in bytes: m is one node map, 720 * 4 = 2880, and s is one line map, 58 * 4 = 232. The
    // whole image is 3m + 3s + 864 = 10200, where 864 is the 120-byte information block plus 744
    // bytes that begin with the open marker.
    const int rows = 18, cols = 40, m = rows * cols * 4, s = (rows + cols) * 4;
    ASSERT_EQ(hal_copy_raw_all_size(cols, rows), 10200);
    g_model_raw.assign(rows * cols, 0);
    // Each node holds its own index, so a shifted or shortened map shows up at its first and last
    // words.
    for (int i = 0; i < rows * cols; ++i) g_model_raw[i] = i;
    g_model_self.assign(rows + cols, -7);
    KeyInfo key(rows * cols, rows + cols, 11);
    FRAME_DATA frame{};
    frame.time = 987654321;
    frame.frame_cnt = 55;
    frame.ic_cnt = 66;
    frame.ic_head_cnt = 77;
    frame.key_debug_infor = &key.info;
    fx.driver->clear_records();
    const uint32_t first = hal_get_context()->raw_index;  // buffer 0 was completed at open
    ASSERT_EQ(first, 1u);

    // No model input: nothing is copied, nothing is notified.
    hal_copy_raw_data_and_notify(no_data, model_self, cols, rows, &frame);
    EXPECT_TRUE(fx.driver->ioctl_calls().empty());

    hal_copy_raw_data_and_notify(model_raw, model_self, cols, rows, &frame);
    const uint8_t* buf = fx.driver->copy_raw_buffer(first);
    EXPECT_EQ(word_at(buf, 0), 1);  // scan type 11: the copy counter replaces the first word
    // The second word still holds the model's value 1, so the counter has replaced one word and
    // not shifted the map.
    EXPECT_EQ(word_at(buf, 4), 1);
    EXPECT_EQ(word_at(buf, m - 4), rows * cols - 1);
    EXPECT_EQ(word_at(buf, m), -7);
    touch_frame_key_infor k;
    std::memcpy(&k, buf + m + s, sizeof k);
    EXPECT_EQ(k.time, 987654321);
    EXPECT_EQ(k.frame_cnt, 55);
    EXPECT_EQ(k.ic_frame_cnt, 66);
    EXPECT_EQ(k.ic_head_cnt, 77);
    EXPECT_EQ(k.point_num, 2);
    // The peak count and the two difference limits come from frame_summary words 0, 10 and 11,
    // which KeyInfo set to 5, 900 and -40.
    EXPECT_EQ(k.mc_peak_num, 5);
    EXPECT_EQ(k.mc_diff_max, 900);
    EXPECT_EQ(k.mc_diff_min, -40);
    EXPECT_EQ(k.hal_test_debug_cnt, 1);
    EXPECT_EQ(k.raw_data_size, 10200);
    EXPECT_EQ(k.raw_data_size_max, 3 * 4096);
    EXPECT_EQ(std::memcmp(k.debug_words, "version-id", 10), 0);
    EXPECT_EQ(k.report_point_num, 2);
    // The remaining maps follow the information block, node map and line map in turn. With m =
    // 2880 and s = 232 this one starts at byte 3232 and the next at 6112.
    EXPECT_EQ(word_at(buf, m + s + 120), 1000);          // raw map 2: raw_map
    EXPECT_EQ(word_at(buf, 2 * m + s + 120), 2000);      // self 2: sc_raw
    EXPECT_EQ(word_at(buf, 2 * m + 2 * s + 120), 3000);  // raw map 3: raw_diff_map
    EXPECT_EQ(word_at(buf, 3 * m + 2 * s + 120), 4000);  // self 3: the second sc_raw_diff
    EXPECT_EQ(word_at(buf, 3 * m + 3 * s + 120), TP_KEY_DEBUG_OPEN_MARKER);
    EXPECT_EQ(word_at(buf, 3 * m + 3 * s + 124), TP_KEY_DEBUG_CLOSE_MARKER);
    // The copy filled buffer 1 and moved the index on to 2. The earlier call without model input
    // had left it at 1, otherwise this image would have gone to another buffer.
    EXPECT_EQ(hal_get_context()->raw_index, 2u);
    auto calls = fx.driver->ioctl_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request, touchsim::kReqCopyRawDone);

    // Scan type 10 takes the difference maps.
    KeyInfo diff(rows * cols, rows + cols, 10);
    frame.key_debug_infor = &diff.info;
    hal_copy_raw_data_and_notify(model_raw, model_self, cols, rows, &frame);
    buf = fx.driver->copy_raw_buffer(2);
    // The model's own first value 0 is still there: with scan type 10 the copy counter does not
    // overwrite it.
    EXPECT_EQ(word_at(buf, 0), 0);
    EXPECT_EQ(word_at(buf, m + s + 120), 5000);
    EXPECT_EQ(word_at(buf, 2 * m + s + 120), 6000);
    hal_close();
}

TEST(TouchNode, CopyRawBufferTooSmallAndExactFit) {
    {
        touchsim::HwInfo hw;
        hw.raw_data_page_size = 2;  // 8192 bytes: no room for the information block
        DriverFixture fx(hw);
        hw_project_info info{};
        ASSERT_EQ(hal_open(&info), 0);
        g_model_raw.assign(720, 3);
        g_model_self.assign(58, 4);
        KeyInfo key(720, 58, 0);
        FRAME_DATA frame{};
        frame.key_debug_infor = &key.info;
        LogSink sink;
        // The index is read before the copy, because the copy moves it to the next buffer.
        const int index = static_cast<int>(hal_get_context()->raw_index);
        hal_copy_raw_data_and_notify(model_raw, model_self, 40, 18, &frame);
        const uint8_t* buf = fx.driver->copy_raw_buffer(index);
        // Byte 3232 is the start of raw_map, the first map behind the information block; it is
        // written although the full image does not fit.
        EXPECT_EQ(word_at(buf, 2880 + 232 + 120), 1000);  // earlier pieces are there
        touch_frame_key_infor k;
        std::memcpy(&k, buf + 2880 + 232, sizeof k);
        // The block records the size needed, 10200, beside the size available, 8192, so a reader
        // of the buffer can tell that the image is incomplete.
        EXPECT_EQ(k.raw_data_size, 10200);
        EXPECT_EQ(k.raw_data_size_max, 8192);
        EXPECT_EQ(sink.count_containing("err all_size 10200  all_size_limit 8192"), 1);
        hal_close();
    }
    {
        // 24 x 160 nodes: 3M + 3S + 864 = 49152 bytes, exactly 12 pages.
        touchsim::HwInfo hw;
        hw.raw_data_page_size = 12;
        DriverFixture fx(hw);
        hw_project_info info{};
        ASSERT_EQ(hal_open(&info), 0);
        ASSERT_EQ(hal_copy_raw_all_size(160, 24), 12 * 4096);
        g_model_raw.assign(24 * 160, 3);
        g_model_self.assign(24 + 160, 4);
        KeyInfo key(24 * 160, 24 + 160, 0);
        FRAME_DATA frame{};
        frame.key_debug_infor = &key.info;
        LogSink sink;
        const int index = static_cast<int>(hal_get_context()->raw_index);
        hal_copy_raw_data_and_notify(model_raw, model_self, 160, 24, &frame);
        const uint8_t* buf = fx.driver->copy_raw_buffer(index);
        // The last 744 bytes begin with the open marker, here at 49152 - 744 = 48408. Finding it
        // there shows that an image which fills the buffer to its last byte is written to the end
        // and not refused.
        EXPECT_EQ(word_at(buf, 12 * 4096 - 744), TP_KEY_DEBUG_OPEN_MARKER);
        EXPECT_EQ(sink.count_containing("err all_size"), 0);
        hal_close();
    }
}

TEST(TouchNode, ControllerCommandRecords) {
    DriverFixture fx;
    hw_project_info info{};
    LogSink sink;
    // Node not open yet: every builder fails and nothing reaches the driver.
    EXPECT_EQ(hal_send_ic_cmd(1000, 1), -1);
    EXPECT_EQ(hal_send_pocket_state(1), -1);
    // One line for each of the two refused builders.
    EXPECT_EQ(sink.count_containing("korvan_touch_ioctl:err open /dev/korvan-touch first"), 2);
    ASSERT_EQ(hal_open(&info), 0);
    EXPECT_EQ(hal_send_ic_cmd(1011, 240), 0);
    EXPECT_EQ(hal_send_ic_cmd_3(1000, 1, 20, 30), 0);
    EXPECT_EQ(hal_send_pocket_state(5), 0);
    // Sends a command of its own, mode 1004 with value 1, which is the fourth record expected
    // below.
    thp_daemon_init_ready();
    auto cmds = fx.driver->controller_commands();
    ASSERT_EQ(cmds.size(), 4u);
    struct Expect {
        uint8_t cmd;
        uint16_t mode, size;
        std::vector<int32_t> values;
    };
    const Expect want[] = {
            {0, 1011, 1, {240}}, {0, 1000, 3, {1, 20, 30}}, {11, 26, 1, {5}}, {0, 1004, 1, {1}}};
    for (size_t i = 0; i < 4; ++i) {
        const auto& r = cmds[i].record;
        EXPECT_FALSE(cmds[i].exchange);
        EXPECT_EQ(r.id, 0);
        EXPECT_EQ(r.cmd, want[i].cmd);
        EXPECT_EQ(r.mode, want[i].mode);
        EXPECT_EQ(r.size, want[i].size);
        EXPECT_EQ(r.reserved, 0);
        // All 128 value slots are compared, so a slot beyond the record's size must be zero and
        // not hold a leftover from an earlier command.
        for (int v = 0; v < 128; ++v) {
            int32_t expect = v < static_cast<int>(want[i].values.size()) ? want[i].values[v] : 0;
            ASSERT_EQ(r.value[v], expect) << i << ":" << v;
        }
    }
    hal_close();
}

TEST(TouchNode, DriverFileWriters) {
    DriverFixture fx;
    hw_project_info info{};
    ASSERT_EQ(hal_open(&info), 0);
    hal_write_abnormal_event(1, 2, 3);
    hal_send_kinora_result(5);  // below 100: not reported
    hal_send_kinora_result(301);
    hal_write_finger_status(true);
    hal_write_finger_status(false);
    auto events = fx.driver->abnormal_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::array<uint16_t, 3>{1, 2, 3}));
    // A result of 301 goes through the same abnormal-event file as the triple 1, 1, 301; the
    // result 5 before it left no event.
    EXPECT_EQ(events[1], (std::array<uint16_t, 3>{1, 1, 301}));
    // The driver gathers the status writes in order: 1 for finger down, then 0 for finger up.
    EXPECT_EQ(fx.driver->finger_status(), "10");

    EXPECT_EQ(thp_write_fw_version(std::string(64, 'v').c_str()), 0);
    // 64 characters is the longest version accepted. The 65-character one is refused whole and not
    // cut to fit, so the driver sees a single write.
    EXPECT_EQ(thp_write_fw_version(std::string(65, 'w').c_str()), -1);
    auto versions = fx.driver->fw_version_writes();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0], std::string(64, 'v'));
    hal_close();
}

}  // namespace
