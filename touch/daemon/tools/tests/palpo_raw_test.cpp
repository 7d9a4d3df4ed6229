// palpo raw on dumps written here byte by byte (not by the dump writer): a 2 x 3 panel with two
// frames, checked against the text the conversion must give.
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds raw.dat and diff.dat in memory, runs palpo on them as a child process and compares its
// output, exit status and csv files with fixed text. Bytes collects the content, frame_image fills
// one frame and write_dump lays out both files, which the tests then convert whole, cut, patched
// or removed. raw.dat opens with a 536-byte header followed by 3424 bytes a frame; diff.dat is
// frames of 1064 bytes with no header. The expected texts follow from the numbers in write_dump,
// so a change there must be carried into them and into the offsets patched later.
struct Bytes {
    std::vector<uint8_t> b;
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void i32(int32_t v) { put(&v, 4); }
    void put(const void* p, size_t n) {
        auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    // Overwrites bytes that are already there and does not grow the buffer, so zeros() must have
    // made room first. The width written is sizeof(T): callers name T because a plain 2 would be
    // an int and at 215 would run over 216 to 218 too.
    template <typename T>
    void at(size_t offset, T v) {
        std::memcpy(b.data() + offset, &v, sizeof v);
    }
};

// FRAME_DATA image (1016 bytes) with the fields the converter prints.
Bytes frame_image(int64_t time_ns, int64_t frame_cnt, int points) {
    Bytes f;
    f.zeros(1016);
    f.at<int64_t>(0, time_ns);
    f.at<int64_t>(8, frame_cnt);
    // Frame 1 gives 101 and frame 2 gives 102, so each record is recognisable in the text.
    f.at<uint16_t>(16, static_cast<uint16_t>(frame_cnt + 100));  // ic_cnt
    f.at<uint16_t>(18, 7);                                         // ic_head_cnt
    f.at<uint16_t>(226, static_cast<uint16_t>(500 + frame_cnt));   // ic_ms_time
    f.at<uint32_t>(268, static_cast<uint32_t>(frame_cnt));         // fm_cnt
    f.at<int16_t>(126, -3);                                        // first water word
    f.at<int32_t>(272 + 0, 123456);                                // key debug: marker
    f.at<int32_t>(272 + 8, points);                                // finger count
    f.at<int32_t>(272 + 632, points);                              // point count
    // Slot 0 starts at 272 + 12. Slot 1 is left zero, which is why the id 1 line expects
    // need_report:0 and abs_x 0.
    f.at<int32_t>(272 + 12 + 12, 1);                               // slot 0 need_report
    f.at<int32_t>(272 + 12 + 24, 150);                             // slot 0 abs_x
    return f;
}

void write_dump(const std::string& dir) {
    Bytes raw;
    // The literal is shorter than the array and the rest is zero-filled, so all 64 bytes can be
    // copied; the converted text must stop at the first zero.
    char version[64] = "2023.11.07-0001-0001 base ini test";
    raw.put(version, 64);
    Bytes hw;
    hw.zeros(360);
    hw.at<uint8_t>(215, 2);  // rows
    hw.at<uint8_t>(216, 3);  // columns
    raw.put(hw.b.data(), 360);
    // Each table has its own tens: 0 to 5, 10 to 15, 20 to 25. A table read from the wrong place
    // therefore shows, as mapping_y[0]:10 or the Base rows 20 to 25 would differ.
    for (int table = 0; table < 3; ++table)
        for (int i = 0; i < 6; ++i) raw.i32(table * 10 + i);  // mapping x, mapping y, base
    for (int i = 0; i < 10; ++i) raw.i32(0);                  // self baselines
    Bytes diff;
    // The 1500000 ns appear as .001500; the second frame is 4000000 ns later, hence .005500 and
    // the "time_ms  4" of its diff record.
    const int64_t t0 = 951782400LL * 1000000000LL + 1500000;  // 2000-02-29 00:00:00.001500
    for (int k = 0; k < 2; ++k) {
        // In raw.dat 2344 bytes stand before the frame image, in diff.dat none. One raw record is
        // 2344 + 1016 + 24 + 20 + 20 = 3424 bytes.
        raw.zeros(2344);
        // The points go from 0 to 2, so the second diff record has a change to report:
        // change_flg:1 and point_change_cnt:1.
        Bytes f = frame_image(t0 + k * 4000000, k + 1, k == 0 ? 0 : 2);
        raw.put(f.b.data(), f.b.size());
        for (int i = 0; i < 6; ++i) raw.i32(1000 * (k + 1) + i);
        // Two row values come first, then three column values: 0, -1 become the scap RX line and
        // -2, -3, -4 the scap TX line.
        for (int i = 0; i < 5; ++i) raw.i32(-i);
        for (int i = 0; i < 5; ++i) raw.i32(0);
        diff.put(f.b.data(), f.b.size());
        for (int i = 0; i < 6; ++i) diff.i32(i);
        for (int i = 0; i < 6; ++i) diff.i32(-i);
    }
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // palpo starts. Opening it truncates, so calling write_dump again restores a damaged file.
    std::ofstream(dir + "/raw.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(raw.b.data()), static_cast<long>(raw.b.size()));
    std::ofstream(dir + "/diff.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(diff.b.data()), static_cast<long>(diff.b.size()));
}

// A file that can't be opened reads as an empty string, so a missing csv shows up as a failed
// comparison.
std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Palpo {
    int status;
    std::string out;
};
// The first entry of args becomes argv[1], the command word main compares. The output is fetched
// after the wait so that it covers the whole run.
Palpo palpo(const std::vector<std::string>& args) {
    testsupport::ChildProcess p;
    std::vector<std::string> argv = {testsupport::build_path("touch/daemon/tools/palpo")};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(p.start(argv));
    const int status = p.wait(10000);
    return {status, p.stdout_text()};
}

const char* const kRawCsv =
        "alg version:2023.11.07-0001-0001 base ini test\n"
        "tx:3, rx:2, scan_freq_num:0\n"
        "mapping_x[0]:0\n"
        "mapping_y[0]:10\n"
        "Base\n"
        ",TX0  ,TX1  ,TX2  \n"
        "RX0 ,    20,    21,    22\n"
        "RX1 ,    23,    24,    25\n"
        "sc_base_data0\n"
        "sc_base_data1\n"
        "\n"
        "raw time[2000-02-29 00:00:00.001500], frame_cnt:1, ic_cnt:101, ic_head_cnt:7, "
        "ic_drop_frame_no:0, ic_ms_time:501, crc_err_cnt:0, head_tail_dif:0, head:0, tail:0, "
        "frm_lose_cnt:0, fm_cnt:1, noise_M:0, scan_mode:0, scan_rate_index:0, scan_freq:0, "
        "noise_r0:0, noise_r1:0, noise_r2:0, noise_r3:0\n"
        ",TX0  ,TX1  ,TX2  \n"
        "RX0 ,  1000,  1001,  1002\n"
        "RX1 ,  1003,  1004,  1005\n"
        "scap RX,     0,    -1,\n"
        "scap TX,    -2,    -3,    -4,\n"
        "\n"
        "raw time[2000-02-29 00:00:00.005500], frame_cnt:2, ic_cnt:102, ic_head_cnt:7, "
        "ic_drop_frame_no:0, ic_ms_time:502, crc_err_cnt:0, head_tail_dif:0, head:0, tail:0, "
        "frm_lose_cnt:0, fm_cnt:2, noise_M:0, scan_mode:0, scan_rate_index:0, scan_freq:0, "
        "noise_r0:0, noise_r1:0, noise_r2:0, noise_r3:0\n"
        ",TX0  ,TX1  ,TX2  \n"
        "RX0 ,  2000,  2001,  2002\n"
        "RX1 ,  2003,  2004,  2005\n"
        "scap RX,     0,    -1,\n"
        "scap TX,    -2,    -3,    -4,\n";

TEST(PalpoRaw, ConvertsATinyDump) {
    testsupport::TempDeviceRoot root(false);
    write_dump(root.path());
    Palpo r = palpo({"raw", root.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "raw data save in " + root.path() + "/raw.dat.csv\ndiff data save in " +
                             root.path() + "/diff.dat.csv\n");
    EXPECT_EQ(read(root.path() + "/raw.dat.csv"), kRawCsv);
    const std::string diff = read(root.path() + "/diff.dat.csv");
    // The second record is checked because it has a predecessor to differ from: ic_ms 502 follows
    // 501, hence the 1 after it.
    const std::string second_record =
            "\n\n\ntp_key_debug_infor0 raw time[2000-02-29 00:00:00.005500]frame_cnt:2, "
            "ic_frame_cnt:102 ic_head_cnt:7 point_num:2, mc_peak_num: 0 mc_diff_max:0 "
            "mc_diff_min:0 active_keep_en:0 \n"
            "tp_key_debug_infor1  raw time[2000-02-29 00:00:00.005500]frame_cnt:2, "
            "ic_frame_cnt:102 ic_head_cnt:7 flg0:123456 point_num:2 active_keep_en:0 "
            "change_flg:1 point_change_cnt:1 \n"
            "id 0 input_point_num:2 need_report:1 point_cnt:   0 touch_status:0 abs_x:  150 "
            "abs_y:    0 peak:   0 x_res:0 y_res:0 \n"
            "id 1 input_point_num:2 need_report:0 point_cnt:   0 touch_status:0 abs_x:    0 "
            "abs_y:    0 peak:   0 x_res:0 y_res:0 \n"
            "thp run     2 frame_cnt 2 time_ms  4 time_ns  4000000 all_time s  0 frame_index   "
            "102   100 head_count     7     5 ic_ms   502  1 \n"
            "water_bit  water_bit_size 100\n";
    EXPECT_NE(diff.find(second_record), std::string::npos) << diff;
    // The raw-time line of each record stands after an empty line, as in the raw conversion.
    EXPECT_NE(diff.find("\n\nraw time[2000-02-29 00:00:00.001500], frame_cnt:1, ic_cnt:101, "),
              std::string::npos)
            << diff;
    EXPECT_NE(diff.find("\n\nraw time[2000-02-29 00:00:00.005500], frame_cnt:2, ic_cnt:102, "),
              std::string::npos)
            << diff;
    // The record ends with the first map as "before filter" and the second as "after filter".
    const std::string tail =
            "before filter\n,TX0  ,TX1  ,TX2  \nRX0 ,     0,     1,     2\n"
            "RX1 ,     3,     4,     5\nafter filter\n,TX0  ,TX1  ,TX2  \n"
            "RX0 ,     0,    -1,    -2\nRX1 ,    -3,    -4,    -5\n";
    // Must stop the test here: with a shorter text the subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(diff.size(), tail.size());
    EXPECT_EQ(diff.substr(diff.size() - tail.size()), tail);
    // rfind with position 0 matches only at the start. The version is stored in raw.dat alone, so
    // the diff conversion depends on that file's header.
    EXPECT_EQ(diff.rfind("alg version:2023.11.07-0001-0001 base ini test\nDiff\n", 0), 0u);
    // Twice the same.
    Palpo again = palpo({"raw", root.path()});
    // A second run must replace the csv files; appending to them would fail here.
    EXPECT_EQ(read(root.path() + "/raw.dat.csv"), kRawCsv);
    EXPECT_EQ(read(root.path() + "/diff.dat.csv"), diff);
}

TEST(PalpoRaw, HelpMissingAndDamagedFiles) {
    Palpo help = palpo({"raw", "-h"});
    EXPECT_EQ(help.out,
              "raw 用于将指定目录下的dump数据（raw.dat和diff.dat）转换成对应的csv文件\n"
              "raw [path]\n"
              "    path    dump数据所在目录，如果留空，则表示当前目录\n");
    testsupport::TempDeviceRoot root(false);
    Palpo none = palpo({"raw", root.path()});
    EXPECT_EQ(none.out, "can't open file " + root.path() + "/raw.dat\nCan't open raw file");
    // An exit status holds eight bits, so a -1 returned from main would also arrive as 255.
    EXPECT_EQ(none.status, 255);
    // Without diff.dat the raw conversion is written and the missing file named.
    write_dump(root.path());
    fs::remove(root.path() + "/diff.dat");
    Palpo no_diff = palpo({"raw", root.path()});
    EXPECT_EQ(read(root.path() + "/raw.dat.csv"), kRawCsv);
    EXPECT_NE(no_diff.out.find("can't open file " + root.path() + "/diff.dat\n"),
              std::string::npos);
    EXPECT_EQ(no_diff.status, 255);
    // A file cut inside its last record: the whole records before it are converted, and the
    // other file too.
    write_dump(root.path());
    Palpo whole = palpo({"raw", root.path()});
    // The texts expected below are cut from this run's diff csv, so going on after a failure would
    // compare against nothing useful.
    ASSERT_EQ(whole.status, 0);
    const std::string whole_diff = read(root.path() + "/diff.dat.csv");
    const std::string raw_whole = kRawCsv;
    // The empty line before a record belongs to that record, so the cut falls before it and the
    // first record keeps its own line end.
    const std::string raw_one = raw_whole.substr(0, raw_whole.rfind("\nraw time["));
    const std::string diff_one =
            whole_diff.substr(0, whole_diff.rfind("\n\n\ntp_key_debug_infor0"));
    for (const char* file : {"raw", "diff"}) {
        SCOPED_TRACE(file);
        // Rewriting both files undoes the previous round's cut, so just one file is damaged at a
        // time.
        write_dump(root.path());
        const std::string path = root.path() + "/" + file + ".dat";
        // One byte less leaves 3423 of 3424 bytes in the last raw record, or 1063 of 1064 in the
        // last diff record: the smallest cut that must drop it.
        fs::resize_file(path, fs::file_size(path) - 1);
        Palpo cut = palpo({"raw", root.path()});
        EXPECT_NE(cut.out.find(std::string(file) + " file ends inside a record\n"),
                  std::string::npos)
                << cut.out;
        EXPECT_NE(cut.out.find("diff data save in "), std::string::npos) << cut.out;
        // Unlike a missing file, a cut one still ends with 0.
        EXPECT_EQ(cut.status, 0);
        EXPECT_EQ(read(root.path() + "/raw.dat.csv"), file[0] == 'r' ? raw_one : kRawCsv);
        EXPECT_EQ(read(root.path() + "/diff.dat.csv"), file[0] == 'd' ? diff_one : whole_diff);
    }
    // A panel beyond the algorithm's capacity is refused.
    write_dump(root.path());
    {
        // Opening for both reading and writing keeps the other bytes; an output stream alone would
        // empty the file.
        std::fstream f(root.path() + "/raw.dat", std::ios::in | std::ios::out | std::ios::binary);
        // The hardware block follows the 64 version bytes, so this is the row count at 279, with
        // the column count right behind it.
        f.seekp(64 + 215);
        // As a signed byte 200 would read as -56, so the message also proves that the counts are
        // taken as unsigned.
        const char big[2] = {static_cast<char>(200), static_cast<char>(200)};
        f.write(big, 2);
    }
    Palpo huge = palpo({"raw", root.path()});
    EXPECT_NE(huge.out.find("unsupported panel: tx 200, rx 200"), std::string::npos) << huge.out;
    EXPECT_EQ(huge.status, 255);
}

// Recorded times are whatever the file holds: from the earliest to the latest stamp the difference
// wraps (here to -2 ns) instead of overflowing.
TEST(PalpoRaw, ExtremeTimesWrap) {
    testsupport::TempDeviceRoot root(false);
    write_dump(root.path());
    {
        std::fstream f(root.path() + "/diff.dat", std::ios::in | std::ios::out | std::ios::binary);
        // INT64_MAX - (INT64_MIN + 1) is 2^64 - 2, which is -2 in 64 bits. Divided down to
        // milliseconds and seconds it gives 0.
        const int64_t times[2] = {INT64_MIN + 1, INT64_MAX};
        for (int k = 0; k < 2; ++k) {
            // A record is 1016 + 2 maps x 6 values x 4 bytes = 1064 bytes, and the time is its
            // first field, so the stamps lie at 0 and 1064.
            f.seekp(k * (1016 + 8 * 6));
            f.write(reinterpret_cast<const char*>(&times[k]), 8);
        }
    }
    Palpo r = palpo({"raw", root.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(read(root.path() + "/diff.dat.csv").find("time_ms  0 time_ns       -2 all_time s  0"),
              std::string::npos);
}

// The command line's own texts, and the replay's help for too many arguments.
TEST(PalpoHelp, ExactTexts) {
    // Must match palpo_print_help byte for byte; change both together.
    const std::string help =
            "palpo 是THP的主程序，包含各种测试程序\n"
            "使用方法: palpo [function] [param]\n"
            "可使用以下 [function]:\n"
            "    palpo    (如无function参数，默认为此function)THP主程序\n"
            "    raw             用于解析原始dump数据并生成对应的csv文件\n"
            "    touch_raw       实时显示当前的原始数据\n"
            "    test_read       将dump数据解析并在手机上模拟报点复现\n"
            "    socket          通过socket与palpo报点进程进行通信\n"
            "[param] 参数见各自 [function] 的 -h 命令\n";
    const std::string replay_help =
            "功能：读取 /data/vendor/touch/指定文件 数据并模拟报点\n"
            "操作：读取文件成功并开始模拟后\n"
            "    单击 Enter 按键逐帧模拟\n"
            "    输入小于0的数字，连续模拟，直至完成\n"
            "    输入大于0的数字，连续模拟之后的指定帧数（相对位置）\n"
            "    输入 kn 运行到第一次报 n 个点的帧位置，例如 k3 表示运行到第一次报 3 个点的帧位置，然后暂停\n"
            "    输入 tn 模拟至指定帧数位置（绝对位置）\n"
            "    输入 p1 打印 raw data\n"
            "    输入 p0 不打印 raw data（默认）\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // "Raw" shows that command words are case-sensitive. Every case needs at least one argument,
    // as the trace below prints args[0].
    const Case cases[] = {
            {{"-h"}, help},
            {{"foo"}, "unknow function!\n" + help},
            {{"Raw"}, "unknow function!\n" + help},
            {{"test_read", "a.dat", "b.dat"}, replay_help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Palpo r = palpo(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
