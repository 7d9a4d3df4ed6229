// touchsim as a separate process: this test process is the second process that reaches its
// nodes through the device seam.
#include "touchsim/frame_layouts.h"
#include "touchsim/records.h"
#include "touchsim/touch_driver.h"

#include "child_process.h"
#include "device_seam.h"
#include "temp_device_root.h"

#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace touchsim {
namespace {

// 18 * 40 mutual nodes, and 18 + 40 self lines.
constexpr size_t kN = 720, kS = 58;

// Carries a plain number in the pointer argument of an ioctl.
void* value(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

// The path must be a socket. Mere existence is not enough, since that does not show a server
// behind it.
bool served(const testsupport::TempDeviceRoot& root, const char* path) {
    struct stat st;
    return stat(root.host(path).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int count_lines(const std::string& text) {
    int n = 0;
    // Counts newlines, so a last line without one is not counted.
    for (char c : text) n += c == '\n';
    return n;
}

struct Played {
    // The counter stored in each frame, in the order taken; it shows lost or repeated frames.
    std::vector<uint64_t> counts;
    // Frames whose checks did not come out right.
    int bad_checks = 0;
    int touched = 0;  // frames with a finger on the panel
    // Copies of the frames, which stay valid after the region is unmapped.
    std::vector<std::vector<uint8_t>> frames;
};

// Maps the frame region as the daemon does and takes the frames until `expected` arrived (no more:
// a stream without an end goes on) or nothing more comes.
Played take_frames(FrameLayout layout, size_t expected) {
    Played out;
    int fd = devseam::dev_open(kTouchNodePath, O_RDWR);
    EXPECT_GE(fd, 0);
    if (fd < 0) return out;
    // Binds to touch id 0 before anything else, as a client of the node does.
    EXPECT_EQ(devseam::dev_ioctl(fd, kReqBind, value(0)), 0);
    uint8_t hw[kHwInfoSize] = {};
    EXPECT_EQ(devseam::dev_ioctl(fd, kReqHwInfo, hw), 0);
    // Byte 9 of the hardware info is the size of a buffer in units of 4096 bytes and byte 10 the
    // number of buffers. With 1 and 16 a buffer has 4096 bytes and the mapping 65536. Taking the
    // sizes from the answer keeps the test in step with the simulator.
    const size_t buffer = size_t{hw[9]} * 4096, length = buffer * hw[10];
    // The selection decides what the next mapping shows, so it has to come first.
    EXPECT_EQ(devseam::dev_ioctl(fd, kReqSelectRegion, value(kFrameRegion)), 0);
    auto* base = static_cast<const uint8_t*>(
            devseam::dev_mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0));
    EXPECT_NE(base, MAP_FAILED);
    if (base == MAP_FAILED) return out;
    // A frame fills just part of its buffer. Its size follows from the layout and the number of
    // values in each section, so an empty-valued shape with the right lengths is enough to compute
    // it. Layout B carries a third section of 240 values.
    FrameFields shape;
    shape.raw.resize(kN);
    shape.self.resize(kS);
    shape.third.resize(layout == FrameLayout::B ? 240 : 0);
    const size_t size = frame_size(layout, shape);
    while (out.counts.size() < expected) {
        pollfd p{fd, POLLPRI, 0};
        // Three seconds without a frame end the loop. The caller notices this by a count below the
        // expected one.
        if (devseam::dev_poll(&p, 1, 3000) <= 0 || !(p.revents & POLLPRI)) break;
        // One wake-up may stand for several frames, so they are taken until the request gives -1.
        // The count is tested before the request, because the request itself takes a frame: the
        // other way round, one frame too many would be consumed.
        for (int index; out.counts.size() < expected &&
                        (index = devseam::dev_ioctl(fd, kReqReadyFrame, nullptr)) >= 0;) {
            std::vector<uint8_t> frame(base + static_cast<size_t>(index) * buffer,
                                       base + static_cast<size_t>(index) * buffer + size);
            // The frame counter is the 64-bit value at byte 8.
            out.counts.push_back(get_u64(frame.data(), 8));
            out.bad_checks += frame_checks_out(layout, frame, kN, kS) ? 0 : 1;
            const size_t raw = raw_offset(layout);
            // Starts at the largest value of its type, so the first node replaces it or equals it.
            int16_t lowest = 32767;
            for (size_t i = 0; i < kN; ++i)
                lowest = std::min<int16_t>(
                        lowest, static_cast<int16_t>(get_u16(frame.data(), raw + 2 * i)));
            // A finger lowers raw values. The idle level is about 3000, so 2600 is far below noise
            // and still well above the bottom of a touch.
            out.touched += lowest < 2600 ? 1 : 0;
            out.frames.push_back(std::move(frame));
        }
    }
    // The whole region is released here; the frames returned are copies and unaffected.
    devseam::dev_munmap(const_cast<uint8_t*>(base), length);
    devseam::dev_close(fd);
    return out;
}

TEST(Touchsim, SwipeFramesReadBackFromAnotherProcess) {
    testsupport::TempDeviceRoot root;
    testsupport::ChildProcess sim;
    // Lockstep ties the stream to the frames taken, so a slow test machine cannot make the ring
    // overflow.
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--gesture", "swipe", "--rate", "240", "--frames", "96", "--wait-bind",
                           "--lockstep"}));
    // The process needs time to create its socket, and opening the node earlier would fail. On a
    // timeout its error output is shown.
    ASSERT_TRUE(testsupport::wait_until([&] { return served(root, kTouchNodePath); }, 5000))
            << sim.stderr_text();

    Played played = take_frames(FrameLayout::C, 96);
    ASSERT_EQ(played.counts.size(), 96u);
    // Counters start at 1 and rise by one, so a lost, repeated or swapped frame would break the
    // comparison.
    for (size_t i = 0; i < played.counts.size(); ++i) EXPECT_EQ(played.counts[i], i + 1);
    EXPECT_EQ(played.bad_checks, 0);
    EXPECT_EQ(played.touched, 96);  // the swipe lasts 400 ms: 96 frames at 240 Hz
    EXPECT_EQ(sim.wait(10000), 0);
    EXPECT_NE(sim.stderr_text().find("96 frames played, 96 taken, 0 overflowed"), std::string::npos)
            << sim.stderr_text();
    // One heading line and one line per frame.
    EXPECT_EQ(count_lines(root.read_file("/data/touchsim/finger_paths.csv")), 1 + 96);
    EXPECT_FALSE(served(root, kTouchNodePath));  // the sockets go with the server
}

TEST(Touchsim, EveryLayoutAtEveryRate) {
    // Layout C is played by the swipe test, so the two others are enough here.
    const std::pair<const char*, FrameLayout> layouts[] = {{"A", FrameLayout::A},
                                                           {"B", FrameLayout::B}};
    for (auto [name, layout] : layouts) {
        for (const char* rate : {"120", "480"}) {
            // A fresh root and process for each combination, so that no socket or output file of
            // the previous run is met.
            testsupport::TempDeviceRoot root;
            testsupport::ChildProcess sim;
            ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root",
                                   root.path(), "--gesture", "tap", "--layout", name, "--rate",
                                   rate, "--frames", "20", "--wait-bind", "--lockstep"}));
            ASSERT_TRUE(
                    testsupport::wait_until([&] { return served(root, kTouchNodePath); }, 5000));
            Played played = take_frames(layout, 20);
            EXPECT_EQ(played.counts.size(), 20u) << name << rate;
            EXPECT_EQ(played.bad_checks, 0) << name << rate;
            // A tap need not cover all 20 frames, so one with a finger is enough.
            EXPECT_GT(played.touched, 0) << name << rate;
            EXPECT_EQ(sim.wait(10000), 0);
        }
    }
}

TEST(Touchsim, ServesInputCommandsFilesAndCopyRawUntilTerminated) {
    testsupport::TempDeviceRoot root;
    testsupport::ChildProcess sim;
    // Without a frame limit the simulator runs on until the signal below, which leaves time for
    // all the steps.
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--gesture", "tap", "--print-events"}));
    // event1 is the last node to be served, so once it is there the others can be opened too.
    ASSERT_TRUE(testsupport::wait_until([&] { return served(root, "/dev/input/event1"); }, 5000));

    // The touch screen: what the daemon asks, then one finger down and a report.
    int input = devseam::dev_open("/dev/input/event0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(input, 0);
    char name[80] = {};
    EXPECT_GT(devseam::dev_ioctl(input, EVIOCGNAME(sizeof name - 1), name), 0);
    EXPECT_STREQ(name, "korvan-touchscreen");
    input_absinfo x{};
    EXPECT_EQ(devseam::dev_ioctl(input, EVIOCGABS(ABS_MT_POSITION_X), &x), 0);
    EXPECT_EQ(x.maximum, 14399);
    int clock = CLOCK_MONOTONIC;
    EXPECT_EQ(devseam::dev_ioctl(input, EVIOCSCLOCKID, &clock), 0);
    // Zero initialisation also completes the last event: code and value 0 with EV_SYN are a
    // SYN_REPORT.
    input_event evs[3] = {};
    evs[0].type = EV_ABS;
    evs[0].code = ABS_MT_POSITION_X;
    evs[0].value = 7000;
    evs[1].type = EV_KEY;
    evs[1].code = BTN_TOUCH;
    evs[1].value = 1;
    evs[2].type = EV_SYN;
    // All three events go out in a single write and must be accepted whole.
    EXPECT_EQ(devseam::dev_write(input, evs, sizeof evs), static_cast<ssize_t>(sizeof evs));
    devseam::dev_close(input);

    // Controller commands and an exchange, the driver's files, copy-raw buffers per reader.
    int daemon = devseam::dev_open(kTouchNodePath, O_RDWR);
    int tool = devseam::dev_open(kTouchNodePath, O_RDWR);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(tool, 0);
    CommandRecord c;
    c.mode = 1004;
    c.size = 1;
    c.value[0] = 1;
    EXPECT_EQ(devseam::dev_ioctl(daemon, kReqCommandWrite, &c), 0);
    // The record is reused, so the size and value of the first command go along with the exchange.
    c.cmd = 9;
    c.mode = 3001;
    EXPECT_EQ(devseam::dev_ioctl(tool, kReqCommandExchange, &c), 0);
    EXPECT_EQ(c.mode, 3001);  // comes back (unchanged without a scripted answer)
    uint8_t hw[kHwInfoSize] = {};
    EXPECT_EQ(devseam::dev_ioctl(tool, kReqHwInfoTool, hw),
              0);  // the tool's write-coded request fills it
    EXPECT_STREQ(reinterpret_cast<char*>(hw + 21), "korvan_touch_18x40.cfg");

    EXPECT_EQ(devseam::dev_ioctl(tool, kReqSelectRegionTool, value(kCopyRawRegion)), 0);
    // Both open files choose the copy-raw region, one by the tool's coding and one by the
    // daemon's, and must reach the same memory.
    EXPECT_EQ(devseam::dev_ioctl(daemon, kReqSelectRegion, value(kCopyRawRegion)), 0);
    const size_t raw_len = HwInfo{}.raw_region_size();
    // The daemon maps the region for writing and the tool for reading. What is written through w
    // must become visible through r, although the two mappings come from different open files.
    auto* w = static_cast<uint8_t*>(
            devseam::dev_mmap(nullptr, raw_len, PROT_READ | PROT_WRITE, MAP_SHARED, daemon, 0));
    auto* r = static_cast<const uint8_t*>(
            devseam::dev_mmap(nullptr, raw_len, PROT_READ, MAP_SHARED, tool, 0));
    ASSERT_NE(w, MAP_FAILED);
    ASSERT_NE(r, MAP_FAILED);
    // The 11 bytes include the terminator, which the string comparison through the other mapping
    // needs. The data is written before the completion is announced, since a reader may look at
    // the buffer as soon as it is told.
    std::memcpy(w, "copy raw 0", 11);
    EXPECT_EQ(devseam::dev_ioctl(daemon, kReqCopyRawDone, nullptr), 0);
    pollfd p{tool, POLLRDBAND, 0};
    EXPECT_EQ(devseam::dev_poll(&p, 1, 3000), 1);
    EXPECT_EQ(p.revents, POLLRDBAND);  // the tool's poll mask 128
    // The result is buffer 0, so the text is at the very start of the mapping.
    EXPECT_EQ(devseam::dev_ioctl(tool, kReqCopyRawTake, nullptr), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r), "copy raw 0");
    EXPECT_EQ(devseam::dev_ioctl(tool, kReqCopyRawTake, nullptr), -1);
    EXPECT_EQ(devseam::dev_ioctl(daemon, kReqCopyRawTake, nullptr), 0);  // its own queue
    devseam::dev_munmap(w, raw_len);
    devseam::dev_munmap(const_cast<uint8_t*>(r), raw_len);

    int status = devseam::dev_open(kFingerStatusPath, O_RDWR);
    EXPECT_EQ(devseam::dev_write(status, "1", 1), 1);
    devseam::dev_close(status);
    devseam::dev_close(daemon);
    devseam::dev_close(tool);

    sim.signal(SIGTERM);
    // The output files are read after the process has ended, when nothing more can be added to
    // them.
    EXPECT_EQ(sim.wait(10000), 0);
    const std::string events = root.read_file("/data/touchsim/input_events.txt");
    EXPECT_NE(events.find("type 3 (EV_ABS), code 53 (ABS_MT_POSITION_X), value 7000\n"),
              std::string::npos)
            << events;
    EXPECT_NE(events.find("-------------- SYN_REPORT ------------\n"), std::string::npos);
    EXPECT_NE(sim.stdout_text().find("code 330 (BTN_TOUCH), value 1"), std::string::npos);
    const std::string commands = root.read_file("/data/touchsim/controller_commands.txt");
    // The daemon file was never bound in this test, so its command is listed under touch id 0.
    EXPECT_NE(commands.find("touch_id 0 write cmd 0 mode 1004 size 1 values 1\n"),
              std::string::npos)
            << commands;
    EXPECT_NE(commands.find("exchange cmd 9 mode 3001"), std::string::npos);
    EXPECT_NE(root.read_file("/data/touchsim/driver_files.txt").find("touch_finger_status 1\n"),
              std::string::npos);
    EXPECT_NE(sim.stderr_text().find("stopped by a signal"), std::string::npos);
}

TEST(Touchsim, PlaysAFrameListAndVolumeKeys) {
    testsupport::TempDeviceRoot root;
    std::ostringstream list;
    list << "# two frames\n";
    // Frame f holds 1000 * f + i at position i, 778 values in a line. A value read back thus tells
    // both its frame and its position, and the largest, 1777, fits in 16 bits.
    for (int f = 0; f < 2; ++f) {
        for (size_t i = 0; i < kN + kS; ++i)
            list << (i ? "," : "") << static_cast<int>(1000 * f + i);
        list << "\n";
    }
    root.write_file("/frames.txt", list.str());
    testsupport::ChildProcess sim;
    // The simulator opens the list as an ordinary file, so it gets the host path and not the one
    // under the root.
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--frame-list", root.host("/frames.txt"), "--wait-bind", "--lockstep",
                           "--keys", "up,down", "--rate", "60"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return served(root, "/dev/input/event1"); }, 5000));
    int keys = devseam::dev_open("/dev/input/event1", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keys, 0);

    // One frame more than the list holds, to see what follows it.
    Played played = take_frames(FrameLayout::C, 3);
    ASSERT_EQ(played.frames.size(), 3u);
    EXPECT_EQ(played.bad_checks, 0);
    // Raw values start at byte 88 in layout C with two bytes each, so node 5 of the first frame
    // must read 5.
    EXPECT_EQ(static_cast<int16_t>(get_u16(played.frames[0].data(), 88 + 2 * 5)), 5);
    // The self values follow the 720 raw ones directly. Position 723 of the second frame is 1000 +
    // 723 = 1723.
    EXPECT_EQ(static_cast<int16_t>(get_u16(played.frames[1].data(), 88 + 2 * (kN + 3))),
              1000 + 720 + 3);
    EXPECT_NEAR(static_cast<int16_t>(get_u16(played.frames[2].data(), 88)), 3000,
                30);  // idle panel after the list

    // The presses are due 200 and 400 ms into the stream, whose clock runs with the frames taken:
    // frames are taken on until both came. touchsim plays until it is stopped, so that a client
    // that comes late to the presses still finds them.
    std::vector<input_event> got;
    int node = devseam::dev_open(kTouchNodePath, O_RDWR);
    ASSERT_GE(node, 0);
    // Two presses of four events each make 8. The limit of 200 wake-ups keeps the test from
    // running forever if they never come.
    for (int wakes = 0; wakes < 200 && got.size() < 8; ++wakes) {
        pollfd p{node, POLLPRI, 0};
        if (devseam::dev_poll(&p, 1, 10000) <= 0) break;
        // The frames themselves are of no interest here; taking them is what moves the stream on.
        while (devseam::dev_ioctl(node, kReqReadyFrame, nullptr) >= 0) {
        }
        input_event ev[8];
        // A read may return several events at once, so the number of bytes tells how many are
        // valid. The loop ends when nothing is left.
        for (ssize_t n; (n = devseam::dev_read(keys, ev, sizeof ev)) > 0;)
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i)
                got.push_back(ev[i]);
    }
    devseam::dev_close(node);
    devseam::dev_close(keys);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0].code, KEY_VOLUMEUP);
    EXPECT_EQ(got[0].value, 1);
    EXPECT_EQ(got[2].value, 0);
    // The second press starts at index 4, after the four events of the first one.
    EXPECT_EQ(got[4].code, KEY_VOLUMEDOWN);
    EXPECT_EQ(got[7].type, EV_SYN);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(10000), 0);
}

// touchsim plays until it is stopped, so that the records wait in the driver for a client that
// comes late to them (with --frames it would end on its own, about a second after its last frame,
// and take them along).
TEST(Touchsim, DriverRecordsReachEveryOpenFile) {
    testsupport::TempDeviceRoot root;
    testsupport::ChildProcess sim;
    // Each --record gives mode, value and time in milliseconds: mode 27 with value 1 at 100, then
    // with value 0 at 200.
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--wait-bind", "--record", "27=1@100", "--record", "27=0@200"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return served(root, kTouchNodePath); }, 5000));
    int daemon = devseam::dev_open(kTouchNodePath, O_RDWR);
    int service = devseam::dev_open(kTouchNodePath, O_RDWR);
    // Only the service binds. The daemon file stays as opened and must get the records all the
    // same.
    ASSERT_EQ(devseam::dev_ioctl(service, kReqBind, value(0)), 0);
    std::vector<int32_t> seen_by_daemon, seen_by_service;
    // Goes on until both files have seen both records, with a limit on the rounds so that a lost
    // record ends in a failed comparison and not in a hang.
    for (int round = 0; round < 50 && (seen_by_daemon.size() < 2 || seen_by_service.size() < 2);
         ++round) {
        // Both files are polled together because a record may reach either of them first.
        pollfd p[2] = {{daemon, POLLRDNORM, 0}, {service, POLLRDNORM, 0}};
        if (devseam::dev_poll(p, 2, 10000) <= 0) break;
        CommandRecord r;
        // Each queue is emptied before the next poll; a result other than 520 bytes means that no
        // record is left. The daemon reads with an offset and the service without, and both must
        // get whole records.
        if (p[0].revents & POLLRDNORM)
            while (devseam::dev_pread(daemon, &r, sizeof r, 0) == 520)
                seen_by_daemon.push_back(r.value[0]);
        if (p[1].revents & POLLRDNORM)
            while (devseam::dev_read(service, &r, sizeof r) == 520) {
                EXPECT_EQ(r.mode, 27);
                seen_by_service.push_back(r.value[0]);
            }
    }
    // Equal lists show that one file's reads took nothing from the other and that the order was
    // kept.
    EXPECT_EQ(seen_by_daemon, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(seen_by_service, (std::vector<int32_t>{1, 0}));
    devseam::dev_close(daemon);
    devseam::dev_close(service);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(10000), 0);
}

// A daemon writes the finger status at every touch for as long as it runs: driver_files.txt holds
// the newest 1024 writes of each file, in order, and counts the older ones, so that neither the
// simulator nor its status line grows with the length of the run.
TEST(Touchsim, DriverFilesHoldTheNewestWritesOfALongRun) {
    testsupport::TempDeviceRoot root;
    testsupport::ChildProcess sim;
    ASSERT_TRUE(sim.start(
            {testsupport::build_path("sim/touch/touchsim"), "--root", root.path(), "--wait-bind"}));
    // The driver's files are served after its node, the input devices last.
    ASSERT_TRUE(testsupport::wait_until([&] { return served(root, "/dev/input/event1"); }, 5000));
    int status = devseam::dev_open(kFingerStatusPath, O_RDWR);
    int version = devseam::dev_open(kFwVersionPath, O_RDWR);
    ASSERT_GE(status, 0);
    ASSERT_GE(version, 0);
    std::string newest;
    for (int i = 0; i < 5000; ++i) {
        // The pattern repeats every 5 writes, so a window shifted by one to four would give
        // another text. A shift by a full period is caught by the count of older writes.
        const char* s = i % 5 == 0 ? "1" : "0";
        ASSERT_EQ(devseam::dev_write(status, s, 1), 1);
        // Writes 3976 to 4999 are the last 1024 and form the expected text.
        if (i >= 5000 - 1024) newest += s;
    }
    const std::string fw = "2023.11.07-0001-0001 base ini v1";
    // Written once, after thousands of writes to the other file, to show that one busy file does
    // not push out another's data.
    EXPECT_EQ(devseam::dev_write(version, fw.data(), fw.size()), static_cast<ssize_t>(fw.size()));
    devseam::dev_close(status);
    devseam::dev_close(version);
    // Stopping the simulator comes before reading driver_files.txt, so that the file is complete.
    sim.signal(SIGTERM);
    ASSERT_EQ(sim.wait(10000), 0) << sim.stderr_text();

    const std::string files = root.read_file("/data/touchsim/driver_files.txt");
    // 5000 - 1024 = 3976 writes were dropped. The note about them stands on its own line just
    // before the kept writes.
    const std::string status_lines =
            "# touch_finger_status: 3976 older writes not kept\ntouch_finger_status " + newest;
    EXPECT_NE(files.find(status_lines + "\n"), std::string::npos) << files;
    EXPECT_NE(files.find("\ntp_fw_version " + fw + "\n"), std::string::npos) << files;
    EXPECT_EQ(files.find("tp_fw_version: "), std::string::npos) << files;  // nothing dropped
}

// In lockstep, records and key presses come at their time in the stream, counted in frames
// played, however slowly the client takes the frames: here at 240 Hz a client that takes a frame
// every 12 ms sees the record due at 100 ms (frame 25) and the key press due at 150 ms (frame
// 37) only after that many frames, not after 100 and 150 ms of its own time.
TEST(Touchsim, RecordsAndKeysFollowTheFramesOfASlowClient) {
    testsupport::TempDeviceRoot root;
    testsupport::ChildProcess sim;
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--gesture", "tap", "--rate", "240", "--frames", "50", "--wait-bind",
                           "--lockstep", "--record", "27=1@100", "--keys", "up@150"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return served(root, "/dev/input/event1"); }, 5000));
    int keys = devseam::dev_open("/dev/input/event1", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keys, 0);
    int fd = devseam::dev_open(kTouchNodePath, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(devseam::dev_ioctl(fd, kReqBind, value(0)), 0);
    // How many frames had been taken when the record and the first key event were seen; -1 means
    // not yet.
    int taken = 0, record_after = -1, key_after = -1;
    while (taken < 50) {
        pollfd p{fd, POLLPRI, 0};
        if (devseam::dev_poll(&p, 1, 30000) <= 0) break;
        while (devseam::dev_ioctl(fd, kReqReadyFrame, nullptr) >= 0) ++taken;
        // At 240 Hz a frame lasts about 4.2 ms, so this client is roughly three times too slow. If
        // events came by wall-clock time, the record would show after about 8 frames and the key
        // after about 12.
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        pollfd r{fd, POLLRDNORM, 0};
        CommandRecord record;
        // Polls without waiting, so that a missing record does not hold up the taking of frames.
        if (record_after < 0 && devseam::dev_poll(&r, 1, 0) == 1 &&
            devseam::dev_read(fd, &record, sizeof record) == 520) {
            EXPECT_EQ(record.mode, 27);
            record_after = taken;
        }
        input_event ev;
        // The first event of the press is enough to mark its time; the rest stay unread.
        if (key_after < 0 && devseam::dev_read(keys, &ev, sizeof ev) == sizeof ev)
            key_after = taken;
    }
    devseam::dev_close(fd);
    devseam::dev_close(keys);
    EXPECT_EQ(taken, 50);
    // 100 ms at 240 Hz are 24 frame times, so the record comes with frame 25. One frame either way
    // is allowed, as the client may look just before or after it arrives.
    EXPECT_GE(record_after, 24);
    EXPECT_LE(record_after, 26);
    // 150 ms are 36 frame times, which gives frame 37 with the same margin.
    EXPECT_GE(key_after, 36);
    EXPECT_LE(key_after, 38);
    EXPECT_EQ(sim.wait(10000), 0);
}

TEST(Touchsim, InjectsOpenFailuresAndBadChecksums) {
    testsupport::TempDeviceRoot root;
    testsupport::ChildProcess sim;
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--frames", "6", "--corrupt-every", "3", "--fail-opens", "2",
                           "--wait-bind", "--lockstep"}));
    // The socket exists before the opens below, so their failure comes from the injected fault and
    // not from a server that is not ready.
    ASSERT_TRUE(testsupport::wait_until([&] { return served(root, kTouchNodePath); }, 5000));
    // Uses up both failures; otherwise the open inside take_frames would meet one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(devseam::dev_open(kTouchNodePath, O_RDWR), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    Played played = take_frames(FrameLayout::C, 6);
    EXPECT_EQ(played.counts.size(), 6u);
    // The damaged frames are still delivered and counted, so all 6 arrive while 2 fail their
    // checks.
    EXPECT_EQ(played.bad_checks, 2);  // frames 3 and 6
    EXPECT_EQ(sim.wait(10000), 0);
}

TEST(Touchsim, RefusesBadArgumentsWithExit2AndAMessage) {
    testsupport::TempDeviceRoot root;
    // A script without content and one with just a comment and a blank line must both be refused
    // as holding no gesture.
    root.write_file("/empty.txt", "");
    root.write_file("/comments.txt", "# nothing to play\n\n");
    const std::string r = root.path();
    struct Case {
        std::vector<std::string> args;
        const char* message;  // part of what touchsim says
    };
    // The messages are fragments that name the option or the value at fault. The cases cover
    // missing, unknown, non-numeric, negative, zero and too large values, and files that are
    // missing, empty or a directory.
    const std::vector<Case> bad = {
            {{"--gesture", "swipe"}, "--root is required"},
            {{"--root", r, "--gesture", "wave"}, "unknown gesture wave"},
            {{"--root", r, "--layout", "D"}, "bad value 'D' for --layout"},
            {{"--root", r, "--keys", "up,left"}, "for --keys"},
            {{"--root", r, "--keys", "up@-1"}, "for --keys"},
            {{"--root", r, "--keys", "up@1s"}, "for --keys"},
            {{"--root", r, "--frame-list", "/nonexistent"}, "cannot read /nonexistent"},
            {{"--root", r, "--volume", "3"}, "unknown option --volume"},
            {{"--root", r, "--record", "27=1"}, "for --record"},
            {{"--root", r, "--record", "-1=1@0"}, "for --record"},
            {{"--root", r, "--record", "70000=1@0"}, "for --record"},
            {{"--root", r, "--rate", "99999999999999"}, "for --rate"},
            {{"--root", r, "--rate", "0"}, "for --rate"},
            {{"--root", r, "--rate", "240hz"}, "for --rate"},
            {{"--root", r, "--frames", "1x"}, "for --frames"},
            {{"--root", r, "--frames", ""}, "for --frames"},
            {{"--root", r, "--frames", "0"}, "bad value '0' for --frames"},
            {{"--root", r, "--noise", "nan"}, "for --noise"},
            {{"--root", r, "--noise", "-1"}, "for --noise"},
            {{"--root", r, "--corrupt-every", "-3"}, "for --corrupt-every"},
            {{"--root", r, "--fail-opens", "-1"}, "for --fail-opens"},
            {{"--root", r, "--rate"}, "missing value after --rate"},
            {{"--root", r, "--script", root.host("/empty.txt")}, "holds no gesture"},
            {{"--root", r, "--script", root.host("/comments.txt")}, "holds no gesture"},
            {{"--root", r, "--script", r}, "cannot read"},
    };
    for (auto& c : bad) {
        testsupport::ChildProcess sim;
        std::vector<std::string> argv = {testsupport::build_path("sim/touch/touchsim")};
        // The arguments follow the program's path, which has to come first.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(sim.start(argv));
        // Exit code 2 sets a refusal apart from a normal end, which gives 0. A simulator that
        // accepted the arguments and began to serve would not exit with 2.
        EXPECT_EQ(sim.wait(5000), 2) << c.args.back();
        // The prefix shows that the text comes from the simulator's own error reporting.
        EXPECT_NE(sim.stderr_text().find(std::string("touchsim: ")), std::string::npos);
        EXPECT_NE(sim.stderr_text().find(c.message), std::string::npos)
                << c.args.back() << ": " << sim.stderr_text();
    }
}

}  // namespace
}  // namespace touchsim
