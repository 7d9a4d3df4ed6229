// The continuous dump writer, the file routines, the UTC date and the test mode's text table.
#include "dump_test_env.h"
#include "log_sink.h"
#include "thp_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

using namespace dumptest;

// Drives the dump routines through their C entry points and compares the files they leave under
// the test root byte by byte. The fixture feeds numbered frames to thp_save_dump_frame, and each
// frame's number is worked into its maps, so a value read back at an offset tells which frame and
// which map it came from. The mode field in the shared touch_param starts and stops the dump.
// Files are read after a stop or an all-lifted frame, because until then records may sit in the
// stream buffers.
std::string raw_host() {
    return env().root.host("/data/vendor/touch/raw.dat");
}
std::string diff_host() {
    return env().root.host("/data/vendor/touch/diff.dat");
}

// The writer keeps its streams in a process-wide object, so a dump left open by one test would go
// on into the next.
class ContinuousDump : public ::testing::Test {
  protected:
    void SetUp() override {
        p = &env().param;
        thp_dump_param_reset(p);
        std::filesystem::remove(raw_host());
        std::filesystem::remove(diff_host());
    }
    void TearDown() override {
        // Mode 0 needs one more call to take effect: the writer closes its streams inside that
        // call and records nothing for the frame.
        p->mode_1076_value = 0;
        Frame f(0);
        thp_save_dump_frame(&env().hw, p, &f.data, &f.report);
    }
    // One call of the writer with frame n; its result.
    int frame(int n, bool all_lifted = false) {
        Frame f(n);
        f.report.release_all_request = all_lifted ? 1 : 0;
        // Must come before the save, which reads the algorithm's maps while it writes the diff
        // record.
        set_alg_maps(n);
        return thp_save_dump_frame(&env().hw, p, &f.data, &f.report);
    }
    touch_param* p = nullptr;
};

TEST(DumpSizes, EighteenByForty) {
    EXPECT_EQ(thp_dump_header_size(kRows, kColumns, 0, 0), kHeader);
    EXPECT_EQ(thp_dump_raw_record_size(kRows, kColumns), kRawRecord);
    // The last check below adds two 4-byte lists per map: 3 maps of 720 nodes make 8 * 720 * 3 =
    // 17280 bytes more.
    EXPECT_EQ(thp_dump_diff_record_size(kRows, kColumns), kDiffRecord);
    // With normalisation, the K and B lists of F maps follow: 424 + 12N + 8S + 8NF.
    EXPECT_EQ(thp_dump_header_size(kRows, kColumns, 3, 1), kHeader + 8L * kNodes * 3);
}

TEST(DumpParamReset, StartUpValues) {
    touch_param p;
    // A non-zero fill shows which fields the reset really writes; mode 1074 is not among them and
    // must keep the pattern.
    std::memset(static_cast<void*>(&p), 0x5A, sizeof p);
    thp_dump_param_reset(&p);
    // The unary plus passes a copy: the field can lie at an unaligned offset (1733 in the record
    // test), and the macro would otherwise bind a reference to it.
    EXPECT_EQ(+p.mode_1076_value, 0);
    EXPECT_EQ(p.mode_1006_flag, 0);
    EXPECT_EQ(+p.mode_1075_value, 0);
    EXPECT_EQ(+p.mode_1073_value, -1);  // test mode off
    EXPECT_EQ(+p.mode_1074_value, 0x5A5A5A5A);
}

TEST(UtcDate, Instants) {
    struct Case {
        int64_t seconds;
        thp_date date;
    };
    // 2000 is a leap year although it ends a century, 951868799 is the last second of that 29
    // February, and -1 fails if the division rounds towards zero instead of down.
    const Case cases[] = {
            {0, {1970, 1, 1, 0, 0, 0}},
            {951782400, {2000, 2, 29, 0, 0, 0}},
            {951868799, {2000, 2, 29, 23, 59, 59}},
            {-1, {1969, 12, 31, 23, 59, 59}},
            {1700000000, {2023, 11, 14, 22, 13, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        thp_date d;
        thp_utc_date(c.seconds, &d);
        EXPECT_EQ(d.year, c.date.year);
        EXPECT_EQ(d.month, c.date.month);
        EXPECT_EQ(d.day, c.date.day);
        EXPECT_EQ(d.hour, c.date.hour);
        EXPECT_EQ(d.minute, c.date.minute);
        EXPECT_EQ(d.second, c.date.second);
    }
}

TEST(SingleFrame, TwoByThreeTables) {
    env();
    const int32_t before[6] = {1, -22, 333, 4444, 55555, -6};
    const int32_t after[6] = {0, 1, 2, 3, 4, 5};
    const std::string before_text =
            "before filter\n"
            "      TX0   TX1   TX2   \n"
            "RX0     1,  -22,  333\n"
            "RX1  4444,55555,   -6\n";
    const std::string after_text =
            "after filter\n"
            "      TX0   TX1   TX2   \n"
            "RX0     0,    1,    2\n"
            "RX1     3,    4,    5\n";
    // Columns come before rows here, unlike in the size functions. A null second map leaves out
    // the whole "after filter" table.
    ASSERT_EQ(thp_save_single_frame(before, nullptr, 3, 2, "only_before.txt"), 0);
    EXPECT_EQ(env().root.read_file("/data/vendor/touch/only_before.txt"), before_text);
    ASSERT_EQ(thp_save_single_frame(before, after, 3, 2, "both.txt"), 0);
    EXPECT_EQ(env().root.read_file("/data/vendor/touch/both.txt"), before_text + after_text);
    // The table of the 18 x 40 panel is 21 + 6C + R(6C + 4) characters.
    std::vector<int32_t> map(kNodes, 7);
    // 21 + 6 * 40 + 18 * (6 * 40 + 4) = 4653.
    ASSERT_EQ(thp_save_single_frame(map.data(), nullptr, kColumns, kRows, "big.txt"), 0);
    EXPECT_EQ(env().root.read_file("/data/vendor/touch/big.txt").size(), 4653u);
    // Values wider than five characters still fit.
    std::vector<int32_t> wide(kNodes, INT32_MIN);
    // INT32_MIN takes 11 characters and its separator one, so a row grows to 12 * 40 + 4 = 484
    // characters.
    ASSERT_EQ(thp_save_single_frame(wide.data(), wide.data(), kColumns, kRows, "wide.txt"), 0);
    // (21 + 6C) + R(12C + 4) before, one less for the shorter heading after.
    EXPECT_EQ(env().root.read_file("/data/vendor/touch/wide.txt").size(), 8973u + 8972u);
}

TEST_F(ContinuousDump, HeaderAndRecordsAtTheirOffsets) {
    p->mode_1076_value = 1;
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(frame(n), 0);
    EXPECT_EQ(p->mode_1006_flag, 1);
    p->mode_1076_value = 0;
    // The fourth frame only closes the files, which also flushes them, so three records are
    // expected.
    ASSERT_EQ(frame(4), 0);
    EXPECT_EQ(p->mode_1006_flag, 0);

    const auto raw = read_bytes(raw_host());
    const auto diff = read_bytes(diff_host());
    ASSERT_EQ(static_cast<long>(raw.size()), kHeader + 3 * kRawRecord);
    ASSERT_EQ(static_cast<long>(diff.size()), 3 * kDiffRecord);
    // Header: version text, hw_project_info, mapping x and y, baselines of the first frame.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data())),
              "2023.11.07-0001-0001 base ini 2023-11-07-001");
    EXPECT_EQ(at<uint8_t>(raw, 64 + 215), kRows);
    EXPECT_EQ(at<uint8_t>(raw, 64 + 216), kColumns);
    // The two mapping lists take 8 bytes per node after the 424 fixed bytes; the node baseline
    // follows, then the two line baselines.
    EXPECT_EQ(at<int32_t>(raw, 424 + 8 * kNodes), 100003);
    EXPECT_EQ(at<int32_t>(raw, 424 + 12 * kNodes), 100004);
    EXPECT_EQ(at<int32_t>(raw, 424 + 12 * kNodes + 4 * kLines), 100005);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const size_t r = static_cast<size_t>(kHeader + k * kRawRecord);
        // touch_param image: the dump byte and the mode field as they were.
        EXPECT_EQ(at<uint8_t>(raw, r + 1731), 1);
        EXPECT_EQ(at<int32_t>(raw, r + 1733), 1);
        EXPECT_EQ(at<int64_t>(raw, r + kParamSize + 8), k + 1);  // frame_cnt
        // The key debug block is copied into the frame before the record is written, so it appears
        // inside the FRAME_DATA image.
        EXPECT_EQ(at<int32_t>(raw, r + kParamSize + 272), 123456);
        EXPECT_EQ(at<int32_t>(raw, r + kParamSize + 272 + 4), 654321);
        EXPECT_EQ(at<int32_t>(raw, r + kParamSize + 272 + 632), k + 1);
        // The node map starts 3360 bytes into the record, followed by the two self-data lists.
        // Node 5 of frame 1 reads 10005.
        EXPECT_EQ(at<int32_t>(raw, r + 3360 + 4 * 5), (k + 1) * 10000 + 5);
        EXPECT_EQ(at<int32_t>(raw, r + 3360 + 4 * kNodes + 4 * 2), (k + 1) * 1000 + 2);
        EXPECT_EQ(at<int32_t>(raw, r + 3360 + 4 * kNodes + 4 * kLines), -((k + 1) * 1000));
        // diff.dat: FRAME_DATA, the unfiltered map, then the working map.
        const size_t d = static_cast<size_t>(k * kDiffRecord);
        EXPECT_EQ(at<int64_t>(diff, d + 8), k + 1);
        EXPECT_EQ(at<int32_t>(diff, d + 1016), (k + 1) * 100000 + 2);
        EXPECT_EQ(at<int32_t>(diff, d + 1016 + 4 * kNodes), (k + 1) * 100000 + 1);
    }
}

TEST_F(ContinuousDump, ControlValuesAndTheModeByte) {
    // 2 does not start a dump, and keeps one running.
    p->mode_1076_value = 2;
    ASSERT_EQ(frame(1), 0);
    EXPECT_EQ(file_size(raw_host()), -1);
    p->mode_1076_value = 1;
    ASSERT_EQ(frame(2), 0);
    p->mode_1076_value = 2;
    ASSERT_EQ(frame(3), 0);
    p->mode_1076_value = 0;
    ASSERT_EQ(frame(4), 0);
    // Only frames 2 and 3 were recorded: frame 1 found no open dump and frame 4 closed it.
    EXPECT_EQ(file_size(raw_host()), kHeader + 2 * kRawRecord);
    // The mode-1006 byte alone opens nothing and closes nothing.
    p->mode_1006_flag = 1;
    ASSERT_EQ(frame(5), 0);
    EXPECT_EQ(file_size(raw_host()), kHeader + 2 * kRawRecord);
    // The writer clears the byte only when a dump was open or a start failed, so an idle call
    // leaves it as set.
    EXPECT_EQ(p->mode_1006_flag, 1);
}

TEST_F(ContinuousDump, FlushedWhenAllFingersLift) {
    p->mode_1076_value = 1;
    ASSERT_EQ(frame(1), 0);
    // Less-than, not an exact size, because stdio may already have passed on part of the data.
    EXPECT_LT(file_size(raw_host()), kHeader + kRawRecord);  // still in the stream's buffer
    ASSERT_EQ(frame(2, true), 0);
    EXPECT_EQ(file_size(raw_host()), kHeader + 2 * kRawRecord);
    EXPECT_EQ(file_size(diff_host()), 2 * kDiffRecord);
}

TEST_F(ContinuousDump, SizeLimitRestartsTheFiles) {
    p->mode_1076_value = 1;
    // The flush puts the whole first record on disk before the file is stretched from outside.
    ASSERT_EQ(frame(1, true), 0);
    // Exactly 1 GiB (sparse) is still written to.
    ASSERT_EQ(truncate(raw_host().c_str(), THP_DUMP_SIZE_LIMIT), 0);
    ASSERT_EQ(frame(2, true), 0);
    EXPECT_EQ(p->mode_1006_flag, 1);
    // The stream writes at its own position, just after the first record and inside the stretched
    // part, so the size stays the same.
    EXPECT_EQ(file_size(raw_host()), THP_DUMP_SIZE_LIMIT);
    EXPECT_EQ(file_size(diff_host()), 2 * kDiffRecord);
    // One byte more: the file is re-created empty and the dump stops ...
    ASSERT_EQ(truncate(raw_host().c_str(), THP_DUMP_SIZE_LIMIT + 1), 0);
    ASSERT_EQ(frame(3, true), 0);
    EXPECT_EQ(p->mode_1006_flag, 0);
    // Reaching the limit counts as a stop, not a failure, so the request stays set and the next
    // frame can reopen the dump.
    EXPECT_EQ(+p->mode_1076_value, 1);
    EXPECT_EQ(file_size(raw_host()), 0);
    // ... and starts again at the next frame with a new header.
    ASSERT_EQ(frame(4, true), 0);
    EXPECT_EQ(file_size(raw_host()), kHeader + kRawRecord);
    EXPECT_EQ(file_size(diff_host()), kDiffRecord);
    // The first record holds frame 4: frame 3 was given up when the limit was met.
    EXPECT_EQ(at<int64_t>(read_bytes(raw_host()), kHeader + kParamSize + 8), 4);
}

TEST_F(ContinuousDump, UncreatableFileEndsTheDumpWithALogLine) {
    LogSink log;
    thp_dae_log_set_level(3);
    const std::string dir = env().root.host("/data/vendor/touch");
    std::filesystem::rename(dir, dir + ".away");
    p->mode_1076_value = 1;
    // EXPECT rather than ASSERT, so that a failure here still reaches the rename that puts the
    // directory back.
    EXPECT_EQ(frame(1), -1);
    std::filesystem::rename(dir + ".away", dir);
    // The failed call withdraws the request itself; otherwise every later frame would try again
    // and log again.
    EXPECT_EQ(+p->mode_1076_value, 0);
    EXPECT_EQ(p->mode_1006_flag, 0);
    EXPECT_EQ(log.count_containing("thp_create_raw_file:can't create raw file"), 1) << log.text();
    // Nothing more happens until the dump is asked for again.
    EXPECT_EQ(frame(2), 0);
    EXPECT_EQ(file_size(raw_host()), -1);
}

TEST_F(ContinuousDump, NoReportAndNoDebugBlock) {
    p->mode_1076_value = 1;
    Frame f(1);
    f.data.key_debug_infor = nullptr;
    f.data.self_data1 = nullptr;
    // Called directly because the fixture's helper passes a report each time. Without a report the
    // flush is skipped, so the stop below is what brings the data to disk.
    ASSERT_EQ(thp_save_dump_frame(&env().hw, p, &f.data, nullptr), 0);
    p->mode_1076_value = 0;
    ASSERT_EQ(frame(2), 0);
    const auto raw = read_bytes(raw_host());
    // Absent blocks are written as zeros rather than left out, so the record keeps its length and
    // later offsets still hold.
    ASSERT_EQ(static_cast<long>(raw.size()), kHeader + kRawRecord);
    EXPECT_EQ(at<int32_t>(raw, kHeader + kParamSize + 272), 0);
    EXPECT_EQ(at<int32_t>(raw, kHeader + 3360 + 4 * kNodes + 4 * kLines), 0);
}

}  // namespace
