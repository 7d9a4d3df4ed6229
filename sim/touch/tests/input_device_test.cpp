/*
 * Drives InputDevice through the device seam with the ioctls, reads, writes and polls that a
 * client would use on a Linux event device, and then compares the answers with what the device
 * object itself has recorded. A device is created from a config, attached at a path under the
 * fixture's temporary root, and can be opened from then until it is detached. Events written by
 * one open file are stamped, kept in the device and handed on to another open file. Scripted key
 * presses reach readers by the same read call. The last test checks the text form of events and
 * needs no device.
 */
#include "touchsim/evtest.h"
#include "touchsim/input_device.h"

#include "device_seam.h"
#include "temp_device_root.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace touchsim {
namespace {

// Bit n sits in byte n / 8 at position n % 8, as in the kernel's event bitmaps: code 53 is bit 5
// of byte 6. There is no bounds check, so the array must cover the code; 8 bytes reach code 63.
bool test_bit(const uint8_t* bits, int bit) {
    return (bits[bit / 8] >> (bit % 8)) & 1;
}

input_event event(uint16_t type, uint16_t code, int32_t value) {
    // Zero initialisation leaves the time at 0, so a later nonzero stamp must come from the
    // device.
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return ev;
}

class InputDeviceTest : public testing::Test {
  protected:
    testsupport::TempDeviceRoot root_;
};

TEST_F(InputDeviceTest, TouchscreenAnswersWhatTheDaemonAsks) {
    auto dev = InputDevice::create(InputDeviceConfig::touchscreen(14399, 31999));
    dev->attach("/dev/input/event0");
    int fd = devseam::dev_open("/dev/input/event0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);

    // The extra byte for keys makes room for the bit of KEY_MAX itself.
    uint8_t types[8] = {}, abs[8] = {}, keys[KEY_MAX / 8 + 1] = {};
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGBIT(0, sizeof types), types), 8);
    EXPECT_TRUE(test_bit(types, EV_ABS));
    EXPECT_TRUE(test_bit(types, EV_KEY));
    EXPECT_FALSE(test_bit(types, EV_REL));
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs), 8);
    for (int axis : {ABS_MT_SLOT, ABS_MT_POSITION_X, ABS_MT_POSITION_Y, ABS_MT_TRACKING_ID,
                     ABS_MT_WIDTH_MINOR})
        EXPECT_TRUE(test_bit(abs, axis)) << axis;
    EXPECT_FALSE(test_bit(abs, ABS_X));
    EXPECT_GT(devseam::dev_ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys), 0);
    EXPECT_TRUE(test_bit(keys, BTN_TOUCH));

    char name[80] = {};
    // The result counts the terminator: 18 characters and a zero byte make 19. Offering one byte
    // less than the array keeps the text terminated even if it were cut.
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGNAME(sizeof name - 1), name), 19);
    EXPECT_STREQ(name, "korvan-touchscreen");
    char short_name[4] = {};
    // A short buffer gets a cut name and its own size as the result. The four bytes hold no
    // terminator, so they are not compared as a string.
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGNAME(sizeof short_name), short_name), 4);

    input_absinfo info{};
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &info), 0);
    EXPECT_EQ(info.maximum, 31999);
    // An axis that is absent from the config is refused instead of being answered with zeros.
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGABS(ABS_PRESSURE), &info), -1);

    int clock = CLOCK_MONOTONIC;
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCSCLOCKID, &clock), 0);
    EXPECT_EQ(dev->clock_id(), CLOCK_MONOTONIC);
    // An unknown clock number must be refused.
    clock = 99;
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCSCLOCKID, &clock), -1);
    int version = 0;
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGVERSION, &version), 0);
    EXPECT_EQ(version, 0x010001);
    // Ten requests were made above, and the two refused ones count as well.
    EXPECT_EQ(dev->requests().size(), 10u);
    devseam::dev_close(fd);
    dev->detach();
}

TEST_F(InputDeviceTest, DeviceWithoutPositionYShowsNoSuchAxis) {
    auto config = InputDeviceConfig::touchscreen();
    // Removing the axis from the config has to show in both places a client may look: the axis
    // bitmap and the axis range request.
    config.axes.erase(ABS_MT_POSITION_Y);
    auto dev = InputDevice::create(config);
    dev->attach("/dev/input/event3");
    int fd = devseam::dev_open("/dev/input/event3", O_RDWR);
    uint8_t abs[8] = {};
    devseam::dev_ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs);
    EXPECT_TRUE(test_bit(abs, ABS_MT_POSITION_X));
    EXPECT_FALSE(test_bit(abs, ABS_MT_POSITION_Y));
    input_absinfo info{};
    EXPECT_EQ(devseam::dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &info), -1);
    devseam::dev_close(fd);
}

TEST_F(InputDeviceTest, WrittenEventsAreKeptStampedAndPassedToReaders) {
    auto dev = InputDevice::create(InputDeviceConfig::touchscreen());
    dev->attach("/dev/input/event0");
    int writer = devseam::dev_open("/dev/input/event0", O_RDWR | O_NONBLOCK);
    int reader = devseam::dev_open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
    int clock = CLOCK_MONOTONIC;
    // The clock is chosen before the first write because the stamps are compared with monotonic
    // time below.
    devseam::dev_ioctl(writer, EVIOCSCLOCKID, &clock);

    input_event down[] = {event(EV_ABS, ABS_MT_SLOT, 0), event(EV_ABS, ABS_MT_TRACKING_ID, 1000),
                          event(EV_ABS, ABS_MT_POSITION_X, 700),
                          event(EV_ABS, ABS_MT_POSITION_Y, 1500)};
    input_event sync = event(EV_SYN, SYN_REPORT, 0);
    timespec before;
    // Taken before the write, so that it is a lower bound for the stamps.
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_EQ(devseam::dev_write(writer, down, sizeof down), static_cast<ssize_t>(sizeof down));
    EXPECT_EQ(devseam::dev_write(writer, &sync, sizeof sync), static_cast<ssize_t>(sizeof sync));
    EXPECT_EQ(devseam::dev_write(writer, &sync, 10), -1);  // not a whole event
    // One write is made to fail. Neither it nor the 10-byte write may leave anything behind, which
    // is why 4 + 1 = 5 events are expected below.
    dev->fail_writes(1);
    EXPECT_EQ(devseam::dev_write(writer, &sync, sizeof sync), -1);
    EXPECT_EQ(errno, EIO);

    auto events = dev->written();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1].code, ABS_MT_TRACKING_ID);
    EXPECT_EQ(events[1].value, 1000);
    EXPECT_GE(events[0].input_event_sec, before.tv_sec);
    // The upper bound tells monotonic stamps from wall-clock ones, which are normally far larger.
    EXPECT_LE(events[0].input_event_sec, before.tv_sec + 5);

    pollfd p{reader, POLLIN, 0};
    EXPECT_EQ(devseam::dev_poll(&p, 1, 0), 1);
    input_event got[8];
    // There is room for 8 events, but the read returns just the 5 that are waiting, in the order
    // written. The next read finds nothing and fails with EAGAIN, as the file was opened
    // non-blocking.
    EXPECT_EQ(devseam::dev_read(reader, got, sizeof got),
              static_cast<ssize_t>(5 * sizeof(input_event)));
    EXPECT_EQ(got[3].value, 1500);
    EXPECT_EQ(devseam::dev_read(reader, got, sizeof got), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Taking returns the kept events and empties the store. The copy made earlier stays usable for
    // the decoder.
    EXPECT_EQ(dev->take_written().size(), 5u);
    EXPECT_TRUE(dev->written().empty());

    MultiTouchDecoder mt;
    for (auto& ev : events) mt.feed(ev);
    ASSERT_EQ(mt.contacts().size(), 1u);
    EXPECT_EQ(mt.contacts()[0].x, 700);
    EXPECT_EQ(mt.reports(), 1);
    // A tracking id of -1 lifts the contact at once, without waiting for another SYN_REPORT.
    mt.feed(event(EV_ABS, ABS_MT_TRACKING_ID, -1));
    EXPECT_TRUE(mt.contacts().empty());
    devseam::dev_close(writer);
    devseam::dev_close(reader);
}

TEST_F(InputDeviceTest, AppearingAndDisappearingIsSeenByAWatch) {
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    // The watch must exist before attach, or the creation would go unnoticed.
    ASSERT_GE(inotify_add_watch(in, root_.host("/dev/input").c_str(), IN_CREATE | IN_DELETE), 0);
    auto dev = InputDevice::create(InputDeviceConfig::touchscreen());
    dev->attach("/dev/input/event2");
    alignas(inotify_event) char buf[4096];
    // The descriptor does not block, so a result above 0 shows that the entry already existed when
    // attach returned.
    ssize_t n = read(in, buf, sizeof buf);
    ASSERT_GT(n, 0);
    auto* ev = reinterpret_cast<inotify_event*>(buf);
    EXPECT_TRUE(ev->mask & IN_CREATE);
    EXPECT_STREQ(ev->name, "event2");
    dev->detach();
    n = read(in, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(reinterpret_cast<inotify_event*>(buf)->mask & IN_DELETE);
    EXPECT_EQ(devseam::dev_open("/dev/input/event2", O_RDWR), -1);
    close(in);
}

TEST_F(InputDeviceTest, VolumeKeysEmitScriptedPresses) {
    auto keys = InputDevice::create(InputDeviceConfig::volume_keys());
    keys->attach("/dev/input/event1");
    int fd = devseam::dev_open("/dev/input/event1", O_RDWR | O_NONBLOCK);
    uint8_t bits[KEY_MAX / 8 + 1] = {};
    devseam::dev_ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits);
    EXPECT_TRUE(test_bit(bits, KEY_VOLUMEUP));
    EXPECT_TRUE(test_bit(bits, KEY_VOLUMEDOWN));
    uint8_t types[8] = {};
    devseam::dev_ioctl(fd, EVIOCGBIT(0, sizeof types), types);
    EXPECT_FALSE(test_bit(types, EV_ABS));

    // The time is in microseconds: 5000123 becomes 5 seconds and 123 microseconds. One press
    // yields four events, with the key down first, the release third and a sync last.
    keys->press_key(KEY_VOLUMEUP, 5000123);
    input_event ev;
    std::vector<input_event> got;
    while (devseam::dev_read(fd, &ev, sizeof ev) == sizeof ev) got.push_back(ev);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, EV_KEY);
    EXPECT_EQ(got[0].code, KEY_VOLUMEUP);
    EXPECT_EQ(got[0].value, 1);
    EXPECT_EQ(got[0].input_event_sec, 5);
    EXPECT_EQ(got[0].input_event_usec, 123);
    EXPECT_EQ(got[2].value, 0);
    EXPECT_EQ(got[3].type, EV_SYN);
    devseam::dev_close(fd);
}

TEST(Evtest, LinesInTheToolsFormat) {
    auto ev = event(EV_ABS, ABS_MT_POSITION_X, 700);
    ev.input_event_sec = 12;
    // Microseconds are padded to six digits, so 345 prints as 000345; without the padding the time
    // would read as 12.345.
    ev.input_event_usec = 345;
    EXPECT_EQ(evtest_line(ev),
              "Event: time 12.000345, type 3 (EV_ABS), code 53 (ABS_MT_POSITION_X), value 700\n");
    auto key = event(EV_KEY, BTN_TOUCH, 1);
    EXPECT_EQ(evtest_line(key),
              "Event: time 0.000000, type 1 (EV_KEY), code 330 (BTN_TOUCH), value 1\n");
    auto syn = event(EV_SYN, SYN_REPORT, 0);
    syn.input_event_sec = 1;
    EXPECT_EQ(evtest_line(syn), "Event: time 1.000000, -------------- SYN_REPORT ------------\n");
    // A code without a known name keeps its number and gets a question mark: 0x3e prints as 62
    // (?).
    EXPECT_EQ(evtest_line(event(EV_ABS, 0x3e, -1)),
              "Event: time 0.000000, type 3 (EV_ABS), code 62 (?), value -1\n");
    EXPECT_EQ(evtest_text({event(EV_ABS, ABS_MT_TRACKING_ID, -1), event(EV_ABS, ABS_MT_SLOT, 2)}),
              "Event: time 0.000000, type 3 (EV_ABS), code 57 (ABS_MT_TRACKING_ID), value -1\n"
              "Event: time 0.000000, type 3 (EV_ABS), code 47 (ABS_MT_SLOT), value 2\n");
}

}  // namespace
}  // namespace touchsim
