/*
 * Checks that a log line reaches the installed capture callback with its raw priority number, and
 * reaches stderr as priority letter, tag and text. Stderr is captured around both calls so that
 * its bytes can be compared exactly.
 */
#include <android/log.h>
#include <log_capture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
    int prio;
    std::string tag, text;
};

void sink(int prio, const char* tag, const char* text, void* ctx) {
    // Copies both strings into the record, so it does not depend on the logger's buffers.
    static_cast<std::vector<Captured>*>(ctx)->push_back({prio, tag, text});
}

TEST(Log, LineIsCapturedExactlyAndPrintedWithPriorityLetter) {
    std::vector<Captured> lines;
    log_stderr_set_quiet(0);
    log_capture_set(sink, &lines);
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_ERROR, "[THP-HAL]", "%s: err open %d", "hal_open", -1);
    __android_log_write(ANDROID_LOG_VERBOSE, "tag", "plain");
    std::string err = testing::internal::GetCapturedStderr();
    // Detaches the sink before lines is destroyed, as ctx points at it.
    log_capture_set(nullptr, nullptr);

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[0].tag, "[THP-HAL]");
    EXPECT_EQ(lines[0].text, "hal_open: err open -1");
    EXPECT_EQ(err, "E/[THP-HAL]: hal_open: err open -1\nV/tag: plain\n");
}

}  // namespace
