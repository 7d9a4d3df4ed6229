/*
 * Exercises the simulated touch driver inside one process: opens go through the device seam, while
 * the test holds the driver object and plays the hardware's side with calls such as push_frame,
 * push_record and complete_copy_raw. Frames sit in one ring shared by the open files, whereas
 * records and copy-raw completions are queued separately for each open file. The touch id bound to
 * a file decides which records it receives. A region must be selected before it is mapped, and the
 * mapping then shows the driver's buffers directly. Other tests inject faults, check which pollers
 * wake and read back what was written to the driver's files.
 */
#include "touchsim/touch_driver.h"

#include "device_seam.h"
#include "temp_device_root.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace touchsim {
namespace {

using devseam::dev_ioctl;

// Some requests take a plain number where ioctl has a pointer argument; this carries the number in
// the pointer and nothing dereferences it here.
void* value(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

class TouchDriverTest : public testing::Test {
  protected:
    void SetUp() override {
        driver_ = TouchDriver::create();
        driver_->install();
    }
    // Files are closed while the driver is still installed, and it is uninstalled afterwards.
    void TearDown() override {
        for (int fd : fds_) devseam::dev_close(fd);
        driver_->uninstall();
    }
    int open_node() {
        int fd = devseam::dev_open(kTouchNodePath, O_RDWR);
        // Only successful opens are remembered for TearDown; a failed one is passed back for the
        // test to check.
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    short poll_once(int fd, short events) {
        pollfd p{fd, events, 0};
        // The timeout is 0, so this asks for the present state and never waits. Nothing ready and
        // a failed poll both give 0.
        return devseam::dev_poll(&p, 1, 0) > 0 ? p.revents : 0;
    }

    // Declared before the driver so that it is destroyed after it: the driver's files live under
    // this root.
    testsupport::TempDeviceRoot root_;
    std::shared_ptr<TouchDriver> driver_;
    std::vector<int> fds_;
};

TEST_F(TouchDriverTest, HwInfoBytesAtTheirOffsets) {
    HwInfo hw;
    hw.lockdown_info = "ABCDEFGHIJ";  // longer than its 8 bytes: cut
    auto b = encode_hw_info(hw);
    EXPECT_EQ(get_u16(b.data(), 0), 1440);
    EXPECT_EQ(get_u16(b.data(), 2), 3200);
    EXPECT_EQ(get_u16(b.data(), 4), 18);
    EXPECT_EQ(get_u16(b.data(), 6), 40);
    const uint8_t bytes[] = {10, 1, 16, 3, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b[8 + i], bytes[i]) << i;
    // The cut text fills its 8 bytes without a terminator and the next field starts at 21, so the
    // length has to be given here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[13]), 8), "ABCDEFGH");
    EXPECT_STREQ(reinterpret_cast<char*>(&b[21]), "korvan_touch_18x40.cfg");
    EXPECT_STREQ(reinterpret_cast<char*>(&b[85]), hw.driver_version.c_str());
    EXPECT_STREQ(reinterpret_cast<char*>(&b[149]), hw.fw_version.c_str());
    // The text starts at 149 and has 64 bytes, up to 212. With 100 characters given, byte 213 must
    // still be 0.
    hw.fw_version = std::string(100, 'v');
    EXPECT_EQ(encode_hw_info(hw)[213], 0);  // the last text stays terminated
    EXPECT_EQ(lockdown_text("KVTP0001"), "0x4b,0x56,0x54,0x50,0x30,0x30,0x30,0x31");
}

TEST_F(TouchDriverTest, HwInfoAndRegionSelectionInEveryCoding) {
    int fd = open_node();
    ASSERT_GE(fd, 0);
    for (unsigned long req : {kReqHwInfo, kReqHwInfoTool}) {
        uint8_t buf[kHwInfoSize] = {};
        EXPECT_EQ(dev_ioctl(fd, req, buf), 0);
        EXPECT_EQ(std::memcmp(buf, encode_hw_info(HwInfo{}).data(), kHwInfoSize), 0);
    }
    // Regions 1 and 2 and touch ids 0 and 1 are accepted, the next higher number is refused in
    // both cases, and so is an unknown request. The order matters: region 2 is the last one
    // accepted, and the refused 3 after it must not change the selection.
    struct {
        unsigned long request;
        uintptr_t arg;
        int result;
    } cases[] = {
            {kReqSelectRegion, 2, 0},  {kReqSelectRegion, 1, 0}, {kReqSelectRegionTool, 2, 0},
            {kReqSelectRegion, 3, -1}, {kReqBind, 0, 0},         {kReqBind, 1, 0},
            {kReqBind, 2, -1},         {0x40005406, 0, -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(dev_ioctl(fd, c.request, value(c.arg)), c.result) << std::hex << c.request;
    auto calls = driver_->ioctl_calls();
    // Two hardware info requests and eight cases make ten. Refused calls are recorded too, with
    // their errno, so index 2 is the first case and index 9 the last.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[2].nr, 2u);
    EXPECT_EQ(calls[2].value, 2u);
    EXPECT_EQ(calls[9].error, ENOTTY);
    // The region chosen last (2, by the tool's coding) backs the next mapping.
    const size_t raw_len = HwInfo{}.raw_region_size();
    auto* p = static_cast<uint8_t*>(
            devseam::dev_mmap(nullptr, raw_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    // A raw buffer is 12288 bytes long, so this is byte 5 of the second buffer. The driver sees
    // the write without any further call because the memory is shared.
    p[12288 + 5] = 0x5A;
    EXPECT_EQ(driver_->copy_raw_buffer(1)[5], 0x5A);
    devseam::dev_munmap(p, raw_len);
    // A mapping longer than the region is refused as a whole, not shortened.
    EXPECT_EQ(devseam::dev_mmap(nullptr, raw_len + 4096, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
}

TEST_F(TouchDriverTest, FramesReadyInOrderThroughSharedMapping) {
    int a = open_node(), b = open_node();
    ASSERT_EQ(dev_ioctl(a, kReqSelectRegion, value(1)), 0);
    const size_t len = HwInfo{}.frame_region_size();
    // Mapped once, before any frame exists; the frames pushed later must appear in it.
    auto* m = static_cast<const uint8_t*>(
            devseam::dev_mmap(nullptr, len, PROT_READ, MAP_SHARED, a, 0));
    ASSERT_NE(m, MAP_FAILED);

    EXPECT_EQ(dev_ioctl(a, kReqReadyFrame, nullptr), -1);  // none yet
    EXPECT_EQ(poll_once(b, POLLPRI), 0);
    // push_frame returns the index of the buffer it filled, and the ready request hands out the
    // same index later.
    EXPECT_EQ(driver_->push_frame({1, 2, 3}), 0);
    EXPECT_EQ(driver_->push_frame({4, 5, 6}), 1);
    // Records were asked for as well, but none is queued, so the frame bit comes back alone.
    EXPECT_EQ(poll_once(b, POLLPRI | POLLRDNORM), POLLPRI);
    EXPECT_EQ(dev_ioctl(a, kReqReadyFrame, nullptr), 0);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(dev_ioctl(b, kReqReadyFrame, nullptr), 1);  // the ready list is the driver's own
    // Buffer 1 begins one 4096-byte buffer into the mapping.
    EXPECT_EQ(m[4096], 4);
    EXPECT_EQ(dev_ioctl(a, kReqReadyFrame, nullptr), -1);
    EXPECT_EQ(poll_once(a, POLLPRI), 0);
    // The two requests that found no frame do not count as taken.
    EXPECT_EQ(driver_->frames_taken(), 2u);
    EXPECT_EQ(driver_->push_frame(std::vector<uint8_t>(4097)), -1);  // larger than a buffer
    devseam::dev_munmap(const_cast<uint8_t*>(m), len);
}

TEST_F(TouchDriverTest, RingOverflowDropsTheOldestUntakenFrames) {
    int fd = open_node();
    // The ring has 16 buffers. Frames 0 to 15 fill it and frame 16 lands in buffer 16 % 16 = 0,
    // over a frame nobody took. That leaves 16 ready frames, the oldest of them in buffer 1.
    for (int i = 0; i < 17; ++i) driver_->push_frame({static_cast<uint8_t>(i)});
    EXPECT_EQ(driver_->overflows(), 1u);
    EXPECT_EQ(driver_->ready_frames(), 16);
    EXPECT_EQ(dev_ioctl(fd, kReqReadyFrame, nullptr), 1);  // buffer 0 was rewritten by frame 16
    EXPECT_EQ(driver_->frame_buffer(0)[0], 16);
}

TEST_F(TouchDriverTest, RecordsAreQueuedPerOpenFileAndTouchId) {
    int daemon = open_node(), service0 = open_node(), service1 = open_node();
    // The bind has to come before the pushes, because a record is put in the queues of matching
    // files when it is pushed.
    ASSERT_EQ(dev_ioctl(service1, kReqBind, value(1)), 0);
    CommandRecord r;
    r.mode = 27;
    r.value[0] = 1;
    // Without a touch id the record goes to all three files. The next one, for touch id 1, goes to
    // service1 alone.
    driver_->push_record(r);
    r.mode = 26;
    driver_->push_record(r, 1);

    EXPECT_EQ(poll_once(daemon, POLLRDNORM), POLLRDNORM);
    CommandRecord got;
    // The daemon's positioned read and the service's plain read take from their own queues.
    EXPECT_EQ(devseam::dev_pread(daemon, &got, sizeof got, 0), 520);
    EXPECT_EQ(got.mode, 27);
    // The same offset gives nothing the second time: it does not address a record, and an empty
    // queue reads as 0 bytes, not as an error.
    EXPECT_EQ(devseam::dev_pread(daemon, &got, sizeof got, 0), 0);
    EXPECT_EQ(poll_once(daemon, POLLRDNORM), 0);
    EXPECT_EQ(devseam::dev_read(service0, &got, sizeof got), 520);
    EXPECT_EQ(devseam::dev_read(service0, &got, sizeof got), 0);
    EXPECT_EQ(devseam::dev_read(service1, &got, sizeof got), 520);
    EXPECT_EQ(devseam::dev_read(service1, &got, sizeof got), 520);
    // service1 got both records, oldest first, so the second read leaves mode 26 here.
    EXPECT_EQ(got.mode, 26);
    // The queue is empty by now, yet this fails where a full-sized read would give 0: the size is
    // checked first.
    EXPECT_EQ(devseam::dev_read(service1, &got, 100), -1);  // shorter than a record
}

TEST_F(TouchDriverTest, CopyRawCompletionsAreTakenPerReader) {
    int daemon = open_node(), tool = open_node();
    // The daemon's start: one completion, then takes completions until none is left.
    EXPECT_EQ(dev_ioctl(daemon, kReqCopyRawDone, nullptr), 0);
    // The result is the index of the finished buffer, and -1 means that none is left for this
    // reader.
    EXPECT_EQ(dev_ioctl(daemon, kReqCopyRawTake, nullptr), 0);
    EXPECT_EQ(dev_ioctl(daemon, kReqCopyRawTake, nullptr), -1);
    EXPECT_EQ(poll_once(tool, POLLRDBAND), POLLRDBAND);
    EXPECT_EQ(dev_ioctl(daemon, kReqCopyRawDone, nullptr), 0);
    EXPECT_EQ(dev_ioctl(daemon, kReqCopyRawDone, nullptr), 0);
    // Three completions so far moved the index from 0 to 1, 2 and back to 0.
    EXPECT_EQ(driver_->copy_raw_writer_index(), 0);  // wrapped at three buffers
    // The tool sees every completion; the daemon's takes did not consume them.
    EXPECT_EQ(dev_ioctl(tool, kReqCopyRawTake, nullptr), 0);
    EXPECT_EQ(dev_ioctl(tool, kReqCopyRawTake, nullptr), 1);
    EXPECT_EQ(dev_ioctl(tool, kReqCopyRawTake, nullptr), 2);
    EXPECT_EQ(dev_ioctl(tool, kReqCopyRawTake, nullptr), -1);
    EXPECT_EQ(poll_once(tool, POLLRDBAND), 0);
    // A reader that never takes keeps at most one entry per buffer, the newest.
    for (int i = 0; i < 5; ++i) driver_->complete_copy_raw();
    // The five completions are for buffers 0, 1, 2, 0 and 1. With three entries kept, the queue
    // holds 2, 0, 1, so the first take gives 2.
    EXPECT_EQ(dev_ioctl(tool, kReqCopyRawTake, nullptr), 2);
}

TEST_F(TouchDriverTest, ControllerCommandsAndExchangeAnswers) {
    int fd = open_node();
    ASSERT_EQ(dev_ioctl(fd, kReqBind, value(1)), 0);
    // A negative result of the handler becomes the ioctl's own result, as -5 below, instead of the
    // usual -1 with errno. On success the changed record is copied back to the caller.
    driver_->set_exchange_handler([](CommandRecord& r) {
        if (r.mode != 3005) return -5;
        std::strcpy(reinterpret_cast<char*>(r.value), "answer");
        r.size = 6;
        return 0;
    });
    CommandRecord c;
    c.mode = 1004;
    c.size = 1;
    c.value[0] = 1;
    EXPECT_EQ(dev_ioctl(fd, kReqCommandWrite, &c), 0);
    CommandRecord q;
    q.cmd = 9;
    q.mode = 3005;
    EXPECT_EQ(dev_ioctl(fd, kReqCommandExchange, &q), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(q.value), "answer");
    q.mode = 1;
    EXPECT_EQ(dev_ioctl(fd, kReqCommandExchange, &q), -5);
    EXPECT_EQ(dev_ioctl(fd, kReqCommandWrite, nullptr), -1);

    auto cmds = driver_->controller_commands();
    // One write and two exchanges. The exchange the handler refused is among them; the call with a
    // null record is not.
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].record.mode, 1004);
    EXPECT_FALSE(cmds[0].exchange);
    // The touch id comes from the bind of the open file, not from the record.
    EXPECT_EQ(cmds[0].touch_id, 1);
    EXPECT_TRUE(cmds[1].exchange);
    EXPECT_EQ(cmds[1].record.size, 0);  // recorded as it came in, before the answer
    auto calls = driver_->ioctl_calls();
    // This list also holds the bind and the null call, so its indexes are one ahead of the
    // commands.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1].data.size(), 520u);
    EXPECT_EQ(calls[3].result, -5);
    EXPECT_EQ(calls[4].error, EFAULT);
    // The take returns the three commands and leaves the list empty.
    EXPECT_EQ(driver_->take_controller_commands().size(), 3u);
    EXPECT_TRUE(driver_->controller_commands().empty());
    // Lowering the limit trims what is already stored: of five calls the last two remain, and
    // index 1 is the null call.
    driver_->set_ioctl_record_limit(2);
    EXPECT_EQ(driver_->ioctl_calls().size(), 2u);
    EXPECT_EQ(driver_->ioctl_calls()[1].error, EFAULT);  // the newest are kept
}

TEST_F(TouchDriverTest, InjectedFaults) {
    // The count is used up by the two opens that follow, so the third one works.
    driver_->fail_opens(2, EBUSY);
    EXPECT_EQ(devseam::dev_open(kTouchNodePath, O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(devseam::dev_open(kTouchNodePath, O_RDWR), -1);
    int fd = open_node();
    ASSERT_GE(fd, 0);

    // The first argument is the request's number, 3 for the bind. The fault hits one call and is
    // then gone.
    driver_->fail_ioctl(3, EIO, 1);
    EXPECT_EQ(dev_ioctl(fd, kReqBind, value(0)), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(dev_ioctl(fd, kReqBind, value(0)), 0);
    // With -1 the fault does not wear off; repeated calls keep failing.
    driver_->fail_ioctl(1, EINVAL, -1);
    uint8_t hw[kHwInfoSize];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dev_ioctl(fd, kReqHwInfo, hw), -1);

    driver_->set_poll_fault(POLLERR | POLLHUP);
    pollfd p{fd, POLLPRI, 0};
    EXPECT_EQ(devseam::dev_poll(&p, 1, 0), 1);
    // Error bits are reported even though the caller asked for POLLPRI alone, as poll does with
    // real files.
    EXPECT_EQ(p.revents, POLLERR | POLLHUP);
    driver_->set_poll_fault(0);
    EXPECT_EQ(devseam::dev_poll(&p, 1, 0), 0);

    driver_->attribute(kAbnormalEventPath)->fail_opens(1);
    EXPECT_EQ(devseam::dev_open(kAbnormalEventPath, O_RDWR), -1);
}

TEST_F(TouchDriverTest, PollWakesWhenAFrameArrivesFromAnotherThread) {
    int fd = open_node();
    std::thread producer([&] {
        // The pause gives the main thread time to block in poll, so that a wake-up is tested and
        // not just a frame that is already there.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        driver_->push_frame({9});
    });
    pollfd p{fd, POLLPRI, 0};
    EXPECT_EQ(devseam::dev_poll(&p, 1, 5000), 1);
    EXPECT_EQ(p.revents, POLLPRI);
    // The thread uses the fixture's driver and must end before TearDown; destroying it unjoined
    // would end the process.
    producer.join();
}

// A frame wakes only the pollers waiting for frames, a record only those waiting for records of
// the files it was queued for, a copy-raw completion only those waiting for completions: the
// command reader sleeps through the frames. A poll fault wakes every one.
TEST_F(TouchDriverTest, EachChangeWakesOnlyThePollersWaitingForIt) {
    // The daemon file stays unbound and the service is bound to touch id 1, so a record for id 1
    // tells them apart.
    int daemon = open_node(), service = open_node();
    ASSERT_EQ(dev_ioctl(service, kReqBind, value(1)), 0);
    // Added to each waiter's mask so that a poll fault reaches it whatever it waits for.
    constexpr short kErrors = POLLERR | POLLHUP | POLLNVAL;
    const short masks[] = {POLLPRI, POLLRDNORM, POLLRDBAND};  // what each waiter polls for
    struct Waiter {
        int fd;
        int efd;
    };
    // Positions 0 to 2 belong to the daemon and 3 to 5 to the service, in the order of the masks.
    std::vector<Waiter> waiters;  // per file, one waiter per mask
    for (int fd : {daemon, service})
        for (short mask : masks) {
            const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            ASSERT_GE(efd, 0);
            devseam::file_of(fd)->add_waiter(efd, static_cast<short>(mask | kErrors));
            waiters.push_back({fd, efd});
        }
    // Which waiters a change woke, as "daemon: frames records copy-raw | service: …" bits.
    auto woken = [&] {
        std::string out;
        for (size_t i = 0; i < waiters.size(); ++i) {
            uint64_t n = 0;
            // A read resets the eventfd to 0, so each case starts with no wake-up pending. If
            // nothing was signalled, the non-blocking read fails and gives a 0.
            out += read(waiters[i].efd, &n, sizeof n) == sizeof n ? '1' : '0';
            if (i == 2) out += '|';
        }
        return out;
    };
    CommandRecord r;
    r.mode = 27;
    struct Case {
        const char* change;
        std::function<void()> make;
        const char* woken;
    } cases[] = {
            {"frame", [&] { driver_->push_frame({1}); }, "100|100"},
            {"record for all", [&] { driver_->push_record(r); }, "010|010"},
            {"record for touch id 1", [&] { driver_->push_record(r, 1); }, "000|010"},
            {"copy-raw by the driver", [&] { driver_->complete_copy_raw(); }, "001|001"},
            {"copy-raw by a request",
             [&] { EXPECT_EQ(dev_ioctl(daemon, kReqCopyRawDone, nullptr), 0); }, "001|001"},
            {"frame taken", [&] { EXPECT_GE(dev_ioctl(daemon, kReqReadyFrame, nullptr), 0); },
             "000|000"},
            {"poll fault", [&] { driver_->set_poll_fault(POLLERR); }, "111|111"},
    };
    // The order counts: taking a frame needs the one pushed in the first case, and the poll fault
    // comes last because it stays set.
    for (const Case& c : cases) {
        c.make();
        EXPECT_EQ(woken(), c.woken) << c.change;
    }
    for (const Waiter& w : waiters) {
        // The waiter is removed before its descriptor is closed; otherwise a later change could
        // signal a number that is in use for something else.
        devseam::file_of(w.fd)->remove_waiter(w.efd);
        close(w.efd);
    }
}

TEST_F(TouchDriverTest, DriverFilesKeepWhatIsWritten) {
    // Placeholders make the node and its files visible to existence checks under the root.
    struct stat st;
    EXPECT_EQ(stat(root_.host(kTouchNodePath).c_str(), &st), 0);
    EXPECT_EQ(stat(root_.host(kFingerStatusPath).c_str(), &st), 0);

    auto write_to = [](const char* path, const void* data, size_t n) {
        int fd = devseam::dev_open(path, O_RDWR);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(devseam::dev_write(fd, data, n), static_cast<ssize_t>(n));
        devseam::dev_close(fd);
    };
    CommandRecord answer;
    answer.cmd = 9;
    answer.mode = 1008;
    write_to(kIcCmdDataPath, &answer, sizeof answer);
    const uint16_t ev[6] = {1, 1, 300, 2, 5, 7};
    write_to(kAbnormalEventPath, ev, 6);
    // Three 16-bit numbers make one 6-byte event, so the array holds two events written one by
    // one.
    write_to(kAbnormalEventPath, ev + 3, 6);
    write_to(kFingerStatusPath, "1", 1);
    write_to(kFingerStatusPath, "0", 1);
    write_to(kFwVersionPath, "2023.11.07-0001-0001 base ini v1", 32);

    ASSERT_EQ(driver_->ic_cmd_data_writes().size(), 1u);
    EXPECT_EQ(driver_->ic_cmd_data_writes()[0].mode, 1008);
    auto events = driver_->abnormal_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::array<uint16_t, 3>{1, 1, 300}));
    EXPECT_EQ(events[1], (std::array<uint16_t, 3>{2, 5, 7}));
    // Writes are joined in order without a separator.
    EXPECT_EQ(driver_->finger_status(), "10");
    EXPECT_EQ(driver_->fw_version_writes().at(0), "2023.11.07-0001-0001 base ini v1");

    driver_->set_lockdown_text("0x53,0x42,0x32,0x03,0x4d,0x31,0x32,0x01");
    int fd = devseam::dev_open(kLockdownPath, O_RDONLY);
    char buf[65] = {};
    // Eight groups of 4 characters and 7 commas make 39. Reading at most 64 of the 65 bytes keeps
    // the text terminated.
    EXPECT_EQ(devseam::dev_read(fd, buf, 64), 39);
    EXPECT_STREQ(buf, "0x53,0x42,0x32,0x03,0x4d,0x31,0x32,0x01");
    devseam::dev_close(fd);

    // TearDown calls this a second time, so uninstalling twice has to be harmless.
    driver_->uninstall();
    EXPECT_NE(stat(root_.host(kTouchNodePath).c_str(), &st), 0);
}

// A long run keeps only the newest writes of each file: what it holds stays bounded however
// often the daemon writes, and the newest writes stay in order.
TEST_F(TouchDriverTest, DriverFilesKeepOnlyTheNewestWritesUnderALimit) {
    // The limit applies to each file separately: both files written below keep three.
    driver_->set_file_write_limit(3);
    int status = devseam::dev_open(kFingerStatusPath, O_RDWR);
    int events = devseam::dev_open(kAbnormalEventPath, O_RDWR);
    ASSERT_GE(status, 0);
    ASSERT_GE(events, 0);
    for (uint16_t i = 0; i < 5000; ++i) {
        EXPECT_EQ(devseam::dev_write(status, i % 3 == 0 ? "1" : "0", 1), 1);
        const uint16_t ev[3] = {1, 1, i};
        // The loop number is stored in the event, so the kept events show which writes survived.
        EXPECT_EQ(devseam::dev_write(events, ev, 6), 6);
    }
    devseam::dev_close(status);
    devseam::dev_close(events);

    auto finger = driver_->attribute(kFingerStatusPath);
    EXPECT_EQ(finger->writes().size(), 3u);
    // 5000 writes less the 3 kept. The files are closed by now, so the records do not depend on an
    // open file.
    EXPECT_EQ(finger->dropped_writes(), 4997u);
    // 4998 is divisible by 3 and its neighbours are not, which gives 0, 1, 0.
    EXPECT_EQ(driver_->finger_status(), "010");  // writes 4997, 4998 and 4999
    auto kept = driver_->abnormal_events();
    ASSERT_EQ(kept.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(kept[k][2], 4997 + k);

    // Clearing forgets the kept writes and the count.
    driver_->clear_records();
    EXPECT_EQ(finger->dropped_writes(), 0u);
    EXPECT_EQ(driver_->finger_status(), "");
}

}  // namespace
}  // namespace touchsim
