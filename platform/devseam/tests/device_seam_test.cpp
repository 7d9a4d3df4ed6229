/*
 * Exercises the device seam with a small in-process node and with real files. The fixture
 * registers a fresh TestDevice for each test, and the tests reach it through dev_open and the
 * other seam calls, except the notify test, which drives an OpenFile directly. Register and memory
 * belong to the device and are shared by its open files, while the priority flag belongs to one
 * open file.
 */
#include "device_seam.h"
#include "temp_device_root.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr unsigned long kSetValue = _IOW('Z', 1, int);
constexpr unsigned long kGetValue = _IOR('Z', 2, int);
constexpr unsigned long kRaise = _IO('Z', 3);

// A tiny device: one shared page, an integer register and a POLLPRI flag.
class TestDevice : public devseam::Node {
  public:
    TestDevice() {
        // Anonymous shared memory, so mappings made through different descriptors show the same
        // bytes.
        memfd_ = memfd_create("testdev", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(memfd_, 4096), 0);
    }
    ~TestDevice() override { close(memfd_); }

    class OpenFile : public devseam::File {
      public:
        explicit OpenFile(TestDevice* dev) : dev_(dev) {}
        int ioctl(unsigned long request, void* arg) override {
            switch (request) {
                case kSetValue:
                    dev_->value = *static_cast<int*>(arg);
                    return 0;
                case kGetValue:
                    *static_cast<int*>(arg) = dev_->value;
                    return 0;
                // The flag is set before notify(), so a poller that wakes finds it in
                // poll_ready(). Nothing clears it again.
                case kRaise:
                    pri = true;
                    notify();
                    return 0;
            }
            errno = ENOTTY;
            return -1;
        }
        void* mmap(void* addr, size_t len, int prot, int flags, off_t off) override {
            return ::mmap(addr, len, prot, flags, dev_->memfd_, off);
        }
        short poll_ready() override { return pri ? POLLPRI : 0; }
        // Atomic because the ioctl may run on one thread while another polls.
        std::atomic<bool> pri{false};

      private:
        // Not owning: the device must outlive its open files.
        TestDevice* dev_;
    };

    std::shared_ptr<devseam::File> open(int) override {
        auto f = std::make_shared<OpenFile>(this);
        last = f;
        return f;
    }

    int value = 0;
    int memfd_ = -1;
    std::shared_ptr<OpenFile> last;
};

class DeviceSeam : public testing::Test {
  protected:
    // Registration is global to the process, so TearDown has to take the node out again before the
    // next test.
    void SetUp() override { devseam::register_node("/dev/testdev", dev_); }
    void TearDown() override { devseam::unregister_node("/dev/testdev"); }
    testsupport::TempDeviceRoot root_{false};
    std::shared_ptr<TestDevice> dev_ = std::make_shared<TestDevice>();
};

TEST_F(DeviceSeam, IoctlRoundTripAndSharedMapping) {
    int a = devseam::dev_open("/dev/testdev", O_RDWR);
    int b = devseam::dev_open("/dev/testdev", O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);

    // Written through one descriptor and read through the other, which works only if both opens
    // reach the same device.
    int v = 1234;
    ASSERT_EQ(devseam::dev_ioctl(a, kSetValue, &v), 0);
    int got = 0;
    ASSERT_EQ(devseam::dev_ioctl(b, kGetValue, &got), 0);
    EXPECT_EQ(got, 1234);
    // The unknown request shows that errno from the node's File comes through the seam unchanged.
    EXPECT_EQ(devseam::dev_ioctl(a, _IO('Z', 99), nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);

    auto* pa = static_cast<char*>(
            devseam::dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, a, 0));
    auto* pb = static_cast<char*>(devseam::dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, b, 0));
    ASSERT_NE(pa, MAP_FAILED);
    ASSERT_NE(pb, MAP_FAILED);
    std::strcpy(pa, "written by a");
    EXPECT_STREQ(pb, "written by a");
    devseam::dev_munmap(pa, 4096);
    devseam::dev_munmap(pb, 4096);
    EXPECT_EQ(devseam::dev_close(a), 0);
    EXPECT_EQ(devseam::dev_close(b), 0);
    // Closing must also drop the seam's record, or a reused descriptor number would still lead to
    // the old file.
    EXPECT_EQ(devseam::file_of(a), nullptr);
}

TEST_F(DeviceSeam, PollSeesPriorityReadinessRaisedByAnotherThread) {
    int fd = devseam::dev_open("/dev/testdev", O_RDWR);
    ASSERT_GE(fd, 0);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);

    struct pollfd p[2] = {{fd, POLLPRI, 0}, {pipefd[0], POLLIN, 0}};
    EXPECT_EQ(devseam::dev_poll(p, 2, 20), 0);  // nothing ready: times out

    std::thread raiser([&] {
        // The delay gives the main thread time to block in dev_poll. Should the raise come first,
        // the flag is already set and the poll still returns 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        devseam::dev_ioctl(fd, kRaise, nullptr);
    });
    EXPECT_EQ(devseam::dev_poll(p, 2, 5000), 1);
    EXPECT_EQ(p[0].revents, POLLPRI);
    EXPECT_EQ(p[1].revents, 0);
    raiser.join();

    // A real descriptor in the same set is reported beside the simulated one.
    ASSERT_EQ(write(pipefd[1], "x", 1), 1);
    // The count is 2 because the priority flag is still set from before and the pipe now holds a
    // byte.
    EXPECT_EQ(devseam::dev_poll(p, 2, 0), 2);
    EXPECT_EQ(p[1].revents, POLLIN);
    close(pipefd[0]);
    close(pipefd[1]);
    devseam::dev_close(fd);
}

// A change wakes only the pollers that wait for one of the changed bits; errors and a change
// the file does not name wake every one.
TEST_F(DeviceSeam, NotifyWakesOnlyThePollersOfAChangedBit) {
    TestDevice::OpenFile file(dev_.get());
    // Non-blocking, so that reading an eventfd nobody signalled fails at once instead of hanging
    // the test.
    const int in = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int pri = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    file.add_waiter(in, POLLIN | POLLERR | POLLHUP);
    file.add_waiter(pri, POLLPRI | POLLERR | POLLHUP);
    auto woken = [](int efd) {
        uint64_t n = 0;
        // A successful read also resets the counter to zero, so one case's wakeup does not carry
        // into the next.
        return read(efd, &n, sizeof n) == sizeof n;
    };
    // POLLHUP wakes both since both registered for it, and kAnyReadiness is -1, which has every
    // bit set. POLLRDBAND is in neither mask and wakes none.
    struct Case {
        short changed;
        bool in, pri;
    } cases[] = {
            {POLLPRI, false, true},
            {POLLIN | POLLRDNORM, true, false},
            {POLLRDBAND, false, false},
            {POLLHUP, true, true},
            {devseam::File::kAnyReadiness, true, true},
    };
    for (const Case& c : cases) {
        file.notify(c.changed);
        EXPECT_EQ(woken(in), c.in) << c.changed;
        EXPECT_EQ(woken(pri), c.pri) << c.changed;
    }
    file.notify();
    EXPECT_TRUE(woken(in) && woken(pri));
    file.remove_waiter(in);
    file.notify();
    EXPECT_FALSE(woken(in));
    EXPECT_TRUE(woken(pri));
    close(in);
    close(pri);
}

TEST_F(DeviceSeam, UnregisteredPathIsARealFileUnderTheRoot) {
    root_.write_file("/proc/tp_lockdown_info", "lockdown");
    int fd = devseam::dev_open("/proc/tp_lockdown_info", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    // Eight bytes minus the offset of 4 leaves "down", a short read of 4. The zeroed buffer
    // supplies the terminator for the string comparison.
    EXPECT_EQ(devseam::dev_pread(fd, buf, sizeof buf, 4), 4);
    EXPECT_STREQ(buf, "down");
    devseam::dev_close(fd);
    EXPECT_EQ(devseam::dev_open("/proc/../etc/passwd", O_RDONLY), -1);
    EXPECT_EQ(devseam::dev_open("/dev/missing", O_RDONLY), -1);
}

}  // namespace
