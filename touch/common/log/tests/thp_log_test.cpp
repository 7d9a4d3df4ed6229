/*
 * Checks the module loggers through a sink that captures their Android log output. One
 * table-driven test runs the same calls on four loggers with different levels; the other checks
 * how a byte dump is split into lines. Levels are globals, so both tests set them back.
 */
#include "thp_log.h"

#include "log_sink.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct LoggerCase {
    const char* tag;
    void (*log)(int, const char*, ...);
    void (*set_level)(int);
};

// One row for a logger: its tag and its two functions.
const LoggerCase kLoggers[] = {
        {"[THP-HAL]", thp_hal_log, thp_hal_log_set_level},
        {"[THP-DAE]", thp_dae_log, thp_dae_log_set_level},
        {"[THP-APP]", thp_app_log, thp_app_log_set_level},
        {"[THP-ALG]", thp_alg_log, thp_alg_log_set_level},
};

TEST(ModuleLogger, LevelFilteringBeforeAndAfterStartupLevel) {
    LogSink sink;
    for (const auto& c : kLoggers) {
        sink.clear();
        c.set_level(4);  // initial level
        c.log(4, "%s:detail %d", "fn", 1);
        c.log(5, "%s:trace", "fn");
        c.set_level(3);  // start-up level
        c.log(4, "%s:detail %d", "fn", 2);
        c.log(3, "%s:state", "fn");
        c.log(0, "%s:always", "fn");
        auto lines = sink.lines();
        // Five calls, three lines: 5 is above level 4, and the second 4 is above level 3.
        ASSERT_EQ(lines.size(), 3u) << c.tag;
        EXPECT_EQ(lines[0].text, "fn:detail 1\n");
        EXPECT_EQ(lines[1].text, "fn:state\n");
        EXPECT_EQ(lines[2].text, "fn:always\n");
        for (const auto& l : lines) {
            EXPECT_EQ(l.tag, c.tag);
            EXPECT_EQ(l.prio, ANDROID_LOG_INFO);
        }
        c.set_level(4);
    }
}

TEST(ModuleLogger, HexDumpSixteenBytesPerLine) {
    LogSink sink;
    thp_hal_log_set_level(THP_LOG_STATE);
    uint8_t bytes[18];
    // The last two values wrap to 00 and 01.
    for (int i = 0; i < 18; ++i) bytes[i] = static_cast<uint8_t>(0xf0 + i);
    hal_log_array(bytes, 18);
    // A count of 0 logs nothing.
    hal_log_array(bytes, 0);
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "hal_log_array:f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff \n");
    // The remainder line carries its own newline besides the logger's.
    EXPECT_EQ(lines[1].text, "hal_log_array:00 01 \n\n");
    thp_hal_log_set_level(THP_LOG_DETAIL);
}

}  // namespace
