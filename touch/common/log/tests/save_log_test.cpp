/*
 * Tests the save log against a temporary device root, so real files, folders and links are checked
 * on disk. The fixture tests run without the writer thread: they set the running flag by hand,
 * queue lines through thp_log_callback and call save_log_write_pending themselves, which makes the
 * moment of writing exact. The SaveLogWriter tests start the real thread and end the process they
 * run in. Queue, file and clock are globals of the process, so the fixture resets them before and
 * after a test.
 */
#include "save_log.h"
#include "thp_log.h"

#include "log_sink.h"
#include "child_process.h"
#include "temp_device_root.h"
#include "thp_param.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SaveLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        save_log_reset();
        save_log_set_running(0);
        fs::create_directories(root.host(SAVE_LOG_DIR));
    }
    // The flag is cleared first, so a line logged during the clean-up is not queued after the
    // reset. The null arguments bring back the real clock and sleep.
    void TearDown() override {
        save_log_set_running(0);
        save_log_reset();
        save_log_set_clock(nullptr, nullptr);
    }
    // Names of the directories directly under the log directory, in no fixed order; plain files
    // are left out.
    std::vector<std::string> folders() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(root.host(SAVE_LOG_DIR)))
            if (e.is_directory()) out.push_back(e.path().filename().string());
        return out;
    }
    std::string read_host(const std::string& system_path) { return root.read_file(system_path); }

    testsupport::TempDeviceRoot root{false};
    LogSink sink;
};

TEST_F(SaveLogTest, LinesAreQueuedOnlyWhileTheWriterRuns) {
    thp_log_callback("before");
    EXPECT_EQ(save_log_pending_count(), 0);
    save_log_set_running(1);
    thp_log_callback("after");
    // A null line is ignored even while lines are accepted, so the count stays at 1.
    thp_log_callback(nullptr);
    EXPECT_EQ(save_log_pending_count(), 1);
}

TEST_F(SaveLogTest, HundredthLineQueuedHundredFirstDropped) {
    ASSERT_EQ(open_log_file(), 1);
    save_log_set_running(1);
    for (int i = 0; i < 101; ++i) thp_log_callback(("line " + std::to_string(i)).c_str());
    EXPECT_EQ(save_log_pending_count(), 100);
    save_log_write_pending();
    EXPECT_EQ(save_log_pending_count(), 0);
    std::string text = read_host(save_log_current_path());
    EXPECT_NE(text.find("line 99\n"), std::string::npos);
    // The newline in the searched text marks the end of the message, so a longer number cannot
    // match by its first digits.
    EXPECT_EQ(text.find("line 100\n"), std::string::npos);
    // After the batch the queue takes lines again and the slots are reused in order.
    thp_log_callback("line after batch");
    // After 100 lines both indexes are back at 0, so this line takes the first slot again.
    save_log_write_pending();
    text = read_host(save_log_current_path());
    EXPECT_NE(text.find("line after batch\n"), std::string::npos);
}

TEST_F(SaveLogTest, SavedLineFormatAndCutAt255) {
    ASSERT_EQ(open_log_file(), 1);
    save_log_set_running(1);
    thp_dae_log(THP_LOG_ALWAYS, "%s:short",
                "fn");  // through the module logger; the tag is not saved
    // Far longer than a slot, so it is cut and loses its newline.
    thp_log_callback(std::string(400, 'y').c_str());
    save_log_write_pending();
    std::string text = read_host(save_log_current_path());
    auto first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    std::string first = text.substr(0, first_end + 1);
    // "[%8ld.%06ld] MM-DD hh:mm:ss.mmm fn:short\n"
    ASSERT_GE(first.size(), 18u);
    // The bracket is at 0, eight places of seconds at 1 to 8, the point at 9, six digits of
    // microseconds at 10 to 15 and the closing bracket at 16. This holds while the monotonic clock
    // has at most eight digits of seconds.
    EXPECT_EQ(first[0], '[');
    EXPECT_EQ(first[9], '.');
    EXPECT_EQ(first[16], ']');
    // The expected ending is 10 characters long, counting the space and the newline.
    EXPECT_EQ(first.substr(first.size() - 10), " fn:short\n");
    EXPECT_EQ(first.find("[THP-DAE]"), std::string::npos);
    std::string second = text.substr(first_end + 1);
    // Slots have 256 bytes, one of them for the terminating zero.
    EXPECT_EQ(second.size(), 255u);
    EXPECT_EQ(second.back(), 'y');
}

TEST_F(SaveLogTest, NewFolderFileAndModes) {
    ASSERT_EQ(open_log_file(), 1);
    std::string path = save_log_current_path();
    ASSERT_EQ(path.rfind(SAVE_LOG_DIR "/", 0), 0u);
    // The file name with its slash has 10 characters.
    ASSERT_EQ(path.substr(path.size() - 10), "/palpo.log");
    struct stat st;
    ASSERT_EQ(stat(root.host(path).c_str(), &st), 0);
    // The mask leaves the permission bits. The modes match whatever the umask is, because the code
    // sets them again after creating the file and the folder.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(stat(fs::path(root.host(path)).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(folders().size(), 1u);
    // The folder is named by the local time: "YYYY-MM-DD-hh:mm:ss".
    EXPECT_EQ(folders()[0].size(), 19u);
    EXPECT_EQ(folders()[0][10], '-');
}

// The older folder comes first in name order but its file is one byte above the limit, so the
// search moves on to the next.
TEST_F(SaveLogTest, SmallOlderFileIsReusedFullOneIsNot) {
    root.write_file(SAVE_LOG_DIR "/2020-01-01-00:00:00/palpo.log",
                    std::string(SAVE_LOG_FILE_LIMIT + 1, 'a'));
    root.write_file(SAVE_LOG_DIR "/2020-01-02-00:00:00/palpo.log", "old\n");
    ASSERT_EQ(open_log_file(), 1);
    EXPECT_EQ(std::string(save_log_current_path()), SAVE_LOG_DIR "/2020-01-02-00:00:00/palpo.log");
    // The count starts with the four bytes already in the file.
    EXPECT_EQ(save_log_bytes_written(), 4);
}

TEST_F(SaveLogTest, RollsOverWhenTheFileIsFull) {
    root.write_file(SAVE_LOG_DIR "/2020-01-01-00:00:00/palpo.log",
                    std::string(SAVE_LOG_FILE_LIMIT, 'a'));
    ASSERT_EQ(open_log_file(), 1);  // exactly at the limit: still used
    EXPECT_EQ(std::string(save_log_current_path()), SAVE_LOG_DIR "/2020-01-01-00:00:00/palpo.log");
    save_log_set_running(1);
    thp_log_callback("fills it");   // goes into the old file, now above the limit
    thp_log_callback("next file");  // starts a new folder
    save_log_write_pending();
    // The first line still went into the old file, whose size was not above the limit. The second
    // found it above, and the old file was passed over when a folder was chosen.
    EXPECT_NE(std::string(save_log_current_path()), SAVE_LOG_DIR "/2020-01-01-00:00:00/palpo.log");
    EXPECT_EQ(folders().size(), 2u);
    EXPECT_NE(read_host(save_log_current_path()).find("next file"), std::string::npos);
    EXPECT_EQ(sink.count_containing("log full, create new log file!"), 1);
}

TEST_F(SaveLogTest, HistoryCleanupRemovesOnlyRegularFiles) {
    for (int d = 1; d <= 4; ++d)
        fs::create_directories(
                root.host(SAVE_LOG_DIR "/2020-01-0" + std::to_string(d) + "-00:00:00"));
    // The folders have no log file, which counts as size 0, so the first one gets a new file. The
    // count of 4 is above 3, yet there is no regular file to delete.
    ASSERT_EQ(open_log_file(), 1);
    EXPECT_EQ(folders().size(), 4u);  // folders are never removed; the first is reused
    // Closes the file so that the next call starts afresh; the folders on disk remain.
    save_log_reset();

    root.write_file(SAVE_LOG_DIR "/a.txt", "x");
    root.write_file(SAVE_LOG_DIR "/b.txt", "x");
    fs::create_symlink(root.host(SAVE_LOG_DIR "/b.txt"), root.host(SAVE_LOG_DIR "/c.lnk"));
    ASSERT_EQ(open_log_file(), 1);
    // 7 entries: the two regular files go, the link stays (count 5 > 3 still).
    EXPECT_FALSE(fs::exists(root.host(SAVE_LOG_DIR "/a.txt")));
    EXPECT_FALSE(fs::exists(root.host(SAVE_LOG_DIR "/b.txt")));
    EXPECT_TRUE(fs::is_symlink(root.host(SAVE_LOG_DIR "/c.lnk")));
}

TEST_F(SaveLogTest, SymlinkedLogFileIsNotFollowed) {
    root.write_file("/victim", "keep");
    fs::create_directories(root.host(SAVE_LOG_DIR "/2020-01-01-00:00:00"));
    fs::create_symlink(root.host("/victim"),
                       root.host(SAVE_LOG_DIR "/2020-01-01-00:00:00/palpo.log"));
    // The link is not a regular file, so its folder is skipped and a new one is created for the
    // log.
    ASSERT_EQ(open_log_file(), 1);
    save_log_set_running(1);
    thp_log_callback("line");
    save_log_write_pending();
    // The file behind the link must keep its content.
    EXPECT_EQ(root.read_file("/victim"), "keep");
    EXPECT_NE(std::string(save_log_current_path()), SAVE_LOG_DIR "/2020-01-01-00:00:00/palpo.log");
}

// A global, because save_log_set_clock takes plain function pointers and a lambda with captures
// does not convert to one.
int g_sleeps = 0;
TEST_F(SaveLogTest, ClockIn1970WaitsAtMostThirtySeconds) {
    g_sleeps = 0;
    // Twelve hours after the epoch is still in 1970 in the time zones in use, also those behind
    // UTC. The fixed clock keeps the date there, so the loop runs to its limit.
    save_log_set_clock([]() -> time_t { return 3600 * 12; }, [](unsigned) { ++g_sleeps; });
    // After the last try the file is opened all the same, under a 1970 folder name.
    EXPECT_EQ(open_log_file(), 1);
    EXPECT_EQ(g_sleeps, 30);
    EXPECT_EQ(sink.count_containing("wait for time ready, sleep 1s, then retry!"), 30);
}

TEST_F(SaveLogTest, MissingDirectoryGivesNoFile) {
    fs::remove_all(root.host(SAVE_LOG_DIR));
    EXPECT_EQ(open_log_file(), 0);
    EXPECT_EQ(save_log_start(1), -1);
    // One message from the direct call and one from save_log_start, which opens the file before it
    // creates a thread.
    EXPECT_EQ(sink.count_containing("can't not access /data/vendor/bsplog/touch"), 2);
    // Mode 0 is turned down before the directory is looked at.
    EXPECT_EQ(save_log_start(0), -1);
    EXPECT_EQ(sink.count_containing("save_log_init:close save log mode"), 1);
}

}  // namespace

namespace {

// A full queue must wake the writer: lines queued before it starts, a full queue while it writes
// (a burst from several threads) and the dropped lines after it all end in a write, not in a wait
// for the 300-second time-out.
TEST(SaveLogWriter, AFullQueueIsWrittenWithoutWaitingForTheTimeOut) {
    // The body runs in a child process, so its writer thread cannot disturb other tests. Exit code
    // 2 means a wrong queue count, 3 a failed start and 1 that the lines were not written in time.
    EXPECT_EXIT(
            {
                testsupport::TempDeviceRoot root(false);
                std::filesystem::create_directories(root.host(SAVE_LOG_DIR));
                save_log_set_running(1);
                for (int i = 0; i < SAVE_LOG_QUEUE_SLOTS + 20; ++i)
                    thp_log_callback(("burst " + std::to_string(i)).c_str());
                if (save_log_pending_count() != 100) testsupport::end_test_process(2);
                if (save_log_start(1) != 0) testsupport::end_test_process(3);
                const std::string path = save_log_current_path();
                const bool written = testsupport::wait_until(
                        [&] {
                            // The last line that fitted: of 120 lines, 0 to 99 were kept and 20
                            // dropped. The queue was full before the thread existed, so the writer
                            // has to notice it without a signal.
                            return root.read_file(path).find("burst 99\n") != std::string::npos;
                        },
                        3000);
                testsupport::end_test_process(written ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
}

TEST(SaveLogWriter, WakesForEveryThirtyPendingLines) {
    testsupport::TempDeviceRoot root(false);
    std::filesystem::create_directories(root.host(SAVE_LOG_DIR));
    LogSink sink;
    touch_param param{};
    param.save_log_mode.save_log_mode = 1;
    save_log_init(&param);
    ASSERT_TRUE(testsupport::wait_until(
            [] {
                // The thread itself sets the running flag, and lines before that are ignored; the
                // probe is repeated until one is queued.
                thp_log_callback("probe");
                return save_log_pending_count() > 0;
            },
            3000));
    // The probe is pending; the 29 lines below make 30, and the 30th wakes the writer.
    for (int i = 0; i < 29; ++i) thp_log_callback(("line " + std::to_string(i)).c_str());
    // Copied into a string, as the returned pointer refers to a buffer that the writer may change.
    const std::string path = save_log_current_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(testsupport::wait_until(
            [&] { return root.read_file(path).find("line 28\n") != std::string::npos; }, 3000));
    // The writer thread runs for the life of the process: leave without destructors under it.
    testsupport::end_test_process(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
