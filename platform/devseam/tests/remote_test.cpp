/*
 * Exercises the device client calls against a device server running in the same process. A fake
 * node is served at /dev/gadget under a temporary device root, and each test opens it through the
 * dev_ calls and then compares what came back with the node's own fields. Server threads touch
 * those fields while the test thread reads them, so they are atomic, guarded by a mutex, or read
 * only after an answered call. Effects that reach the other side later are awaited with a time
 * limit instead of being checked at once.
 */
#include "device_seam.h"
#include "device_server.h"
#include "child_process.h"
#include "temp_device_root.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

struct Pair {
    int a, b;
};
// The _IO macros pack direction and argument size into the request number, here sizeof(Pair). The
// last two requests carry a coding that contradicts what the node does with them, so they work
// only through ioctl_exceptions().
constexpr unsigned long kSetPair = _IOW('R', 1, Pair);
constexpr unsigned long kGetPair = _IOR('R', 2, Pair);
constexpr unsigned long kSwapPair = _IOWR('R', 3, Pair);
constexpr unsigned long kValue = _IO('R', 4);            // value argument, result = value + 1
constexpr unsigned long kOddFill = _IOW('R', 5, Pair);   // coded as a write but fills the pair
constexpr unsigned long kOddValue = _IOW('R', 6, Pair);  // coded with a size but takes a value

// A node with a register pair, one shared page, a text to read and POLLPRI/POLLIN flags.
class Gadget : public devseam::Node, public std::enable_shared_from_this<Gadget> {
  public:
    Gadget() {
        // Two pages, so that a mapping at offset 4096 can be told from one at offset 0.
        memfd = memfd_create("gadget", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(memfd, 2 * 4096), 0);
    }
    ~Gadget() override { close(memfd); }

    class F : public devseam::File {
      public:
        // The open file keeps the gadget alive, while the gadget keeps only weak pointers to its
        // files, so the two form no ownership cycle.
        explicit F(std::shared_ptr<Gadget> g) : g_(std::move(g)) {}
        int ioctl(unsigned long request, void* arg) override {
            // For the value requests this pointer is really a number, so those cases must not
            // dereference it.
            auto* p = static_cast<Pair*>(arg);
            switch (request) {
                case kSetPair:
                    g_->pair = *p;
                    return 0;
                case kGetPair:
                    *p = g_->pair;
                    return 0;
                case kSwapPair:
                    std::swap(p->a, p->b);
                    // A result other than 0 shows that the return value travels as well as the
                    // changed pair.
                    return 7;
                case kValue:
                    return static_cast<int>(reinterpret_cast<uintptr_t>(arg)) + 1;
                case kOddFill:
                    *p = {11, 22};
                    return 0;
                case kOddValue:
                    return static_cast<int>(reinterpret_cast<uintptr_t>(arg)) * 2;
            }
            errno = ENOTTY;
            return -1;
        }
        // Corrects the two requests whose number misleads: by its coding alone kOddFill would send
        // the pair and bring nothing back, and kOddValue would have its number treated as the
        // address of a Pair.
        std::vector<std::pair<unsigned long, devseam::IoctlShape>> ioctl_exceptions()
                const override {
            return {{kOddFill, {devseam::IoctlArg::InOut, sizeof(Pair)}},
                    {kOddValue, {devseam::IoctlArg::Value, 0}}};
        }
        int map_source(size_t length, int, off_t offset, off_t* source_offset) override {
            // The range must end within the two pages: offset 4096 with length 4096 ends at 8192
            // and passes, with length 8192 it ends at 12288 and fails.
            if (offset + static_cast<off_t>(length) > 2 * 4096) {
                errno = EINVAL;
                return -1;
            }
            *source_offset = offset;
            return g_->memfd;
        }
        // Keeps no position, so each read starts the text again; it copies at most 11 bytes and no
        // terminator.
        ssize_t read(void* buf, size_t count) override {
            std::string t = "gadget text";
            size_t n = std::min(count, t.size());
            std::memcpy(buf, t.data(), n);
            return static_cast<ssize_t>(n);
        }
        ssize_t pwrite(const void*, size_t count, off_t offset) override {
            // Adds up instead of storing, so a large write that arrives in several pieces still
            // gives its full total.
            g_->written += count;
            g_->last_offset = offset;
            return static_cast<ssize_t>(count);
        }
        ssize_t write(const void* buf, size_t count) override {
            // Read once, so that the choice of path and the check below use the same unit. Zero
            // sends the data to pwrite at offset 0, which counts bytes but records no text.
            const size_t unit = g_->one_way_unit.load();
            if (unit == 0) return pwrite(buf, count, 0);
            if (count % unit != 0) {  // a node that takes only whole units
                errno = EINVAL;
                return -1;
            }
            std::lock_guard<std::mutex> lock(g_->m);
            g_->writes.emplace_back(static_cast<const char*>(buf), count);
            return static_cast<ssize_t>(count);
        }
        size_t one_way_write_unit() const override { return g_->one_way_unit.load(); }
        short poll_ready() override { return g_->ready.load(); }
        void release() override { ++g_->released; }

      private:
        std::shared_ptr<Gadget> g_;
    };

    std::shared_ptr<devseam::File> open(int flags) override {
        // O_EXCL is the tests' way to make the node itself refuse an open with a known errno.
        if (flags & O_EXCL) {
            errno = EBUSY;
            return nullptr;
        }
        auto f = std::make_shared<F>(shared_from_this());
        std::lock_guard<std::mutex> lock(m);
        files.push_back(f);
        return f;
    }
    // The bits are stored before the files are notified, so a poll_ready() call prompted by the
    // notification sees the new value. The mutex is held during notify() and is not recursive, so
    // nothing called from there on the same thread may lock it.
    void raise(short bits) {
        ready = bits;
        std::lock_guard<std::mutex> lock(m);
        for (auto& w : files)
            if (auto f = w.lock()) f->notify();
    }

    int memfd = -1;
    Pair pair{0, 0};
    std::atomic<short> ready{0};
    std::atomic<size_t> written{0};
    std::atomic<off_t> last_offset{0};
    std::atomic<int> released{0};
    std::atomic<size_t> one_way_unit{0};
    std::vector<std::string> writes;  // with a one-way unit
    std::mutex m;
    std::vector<std::weak_ptr<F>> files;
};

class RemoteNode : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.serve("/dev/gadget", gadget_)); }
    // Declaration order matters: the device root exists before the server and, as members are
    // destroyed in reverse, outlives both the server and the gadget.
    testsupport::TempDeviceRoot root_{false};
    std::shared_ptr<Gadget> gadget_ = std::make_shared<Gadget>();
    devseam::DeviceServer server_;
};

TEST_F(RemoteNode, IoctlArgumentsTravelByTheirShape) {
    struct stat st;
    ASSERT_EQ(stat(root_.host("/dev/gadget").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    int fd = devseam::dev_open("/dev/gadget", O_RDWR);
    ASSERT_GE(fd, 0);
    Pair p{3, 4};
    EXPECT_EQ(devseam::dev_ioctl(fd, kSetPair, &p), 0);
    Pair q{};
    EXPECT_EQ(devseam::dev_ioctl(fd, kGetPair, &q), 0);
    EXPECT_EQ(q.a, 3);
    EXPECT_EQ(q.b, 4);
    // The pair read back was {3, 4}; the swap returns it as {4, 3}.
    EXPECT_EQ(devseam::dev_ioctl(fd, kSwapPair, &q), 7);
    EXPECT_EQ(q.a, 4);
    EXPECT_EQ(devseam::dev_ioctl(fd, kValue, reinterpret_cast<void*>(41)), 42);
    // The node's exceptions: a write-coded request that fills, a sized code that takes a value.
    Pair r{};
    EXPECT_EQ(devseam::dev_ioctl(fd, kOddFill, &r), 0);
    EXPECT_EQ(r.b, 22);
    EXPECT_EQ(devseam::dev_ioctl(fd, kOddValue, reinterpret_cast<void*>(2)), 4);
    EXPECT_EQ(devseam::dev_ioctl(fd, _IO('R', 99), nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The node would write through the null pointer, so EFAULT has to be decided before its ioctl
    // runs.
    EXPECT_EQ(devseam::dev_ioctl(fd, kGetPair, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(devseam::dev_close(fd), 0);
    // The node may see the release only after dev_close has returned, hence the wait.
    EXPECT_TRUE(testsupport::wait_until([&] { return gadget_->released == 1; }, 2000));
}

TEST_F(RemoteNode, MappingIsTheServersMemory) {
    int fd = devseam::dev_open("/dev/gadget", O_RDWR);
    auto* p = static_cast<char*>(
            devseam::dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 4096));
    ASSERT_NE(p, MAP_FAILED);
    // Maps the whole memfd directly, so the client's page, mapped at offset 4096, begins 4096
    // bytes into this view.
    auto* server_view = static_cast<char*>(
            mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, gadget_->memfd, 0));
    std::strcpy(server_view + 4096, "from the server");
    EXPECT_STREQ(p, "from the server");
    std::strcpy(p, "from the client");
    EXPECT_STREQ(server_view + 4096, "from the client");
    EXPECT_EQ(devseam::dev_mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 4096), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    munmap(server_view, 8192);
    devseam::dev_munmap(p, 4096);
    devseam::dev_close(fd);
}

TEST_F(RemoteNode, ReadsWritesAndOpenErrors) {
    int fd = devseam::dev_open("/dev/gadget", O_RDWR);
    char buf[64] = {};
    // The node gives 11 bytes although 64 were asked for; the zeroed buffer supplies the
    // terminator for the comparison.
    EXPECT_EQ(devseam::dev_read(fd, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "gadget text");
    std::vector<char> big(200000, 'x');  // larger than one message
    EXPECT_EQ(devseam::dev_write(fd, big.data(), big.size()), 200000);
    EXPECT_EQ(gadget_->written.load(), 200000u);
    EXPECT_EQ(devseam::dev_pwrite(fd, "ab", 2, 77), 2);
    EXPECT_EQ(gadget_->last_offset.load(), 77);
    devseam::dev_close(fd);

    EXPECT_EQ(devseam::dev_open("/dev/gadget", O_RDWR | O_EXCL), -1);
    EXPECT_EQ(errno, EBUSY);
    server_.withdraw("/dev/gadget");
    EXPECT_EQ(devseam::dev_open("/dev/gadget", O_RDWR), -1);
}

// Writes of whole units go unanswered; the node still sees them in order before any later call,
// and a write that is not of whole units gets the node's own answer.
TEST_F(RemoteNode, OneWayWritesKeepTheirOrderAndOthersAreAnswered) {
    gadget_->one_way_unit = 4;
    int fd = devseam::dev_open("/dev/gadget", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(devseam::dev_write(fd, "aaaa", 4), 4);
    EXPECT_EQ(devseam::dev_write(fd, "bbbbcccc", 8), 8);
    // Three bytes are not a multiple of the unit of 4, so the node refuses them and records
    // nothing.
    EXPECT_EQ(devseam::dev_write(fd, "ddd", 3), -1);
    EXPECT_EQ(errno, EINVAL);
    Pair q{};
    // An answered call: once it returns, the earlier unanswered writes have reached the node and
    // the list can be compared.
    EXPECT_EQ(devseam::dev_ioctl(fd, kGetPair, &q), 0);
    {
        std::lock_guard<std::mutex> lock(gadget_->m);
        EXPECT_EQ(gadget_->writes, (std::vector<std::string>{"aaaa", "bbbbcccc"}));
    }
    devseam::dev_close(fd);
}

TEST_F(RemoteNode, ReadinessReachesPollAndHangUpEndsIt) {
    int fd = devseam::dev_open("/dev/gadget", O_RDWR);
    pollfd p{fd, POLLPRI | POLLIN, 0};
    EXPECT_EQ(devseam::dev_poll(&p, 1, 20), 0);
    std::thread raiser([&] {
        // The delay lets the main thread normally be waiting in dev_poll already. The bits stay
        // set, so the test also holds if the raise comes first.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gadget_->raise(POLLPRI);
    });
    EXPECT_EQ(devseam::dev_poll(&p, 1, 5000), 1);
    EXPECT_EQ(p.revents, POLLPRI);
    raiser.join();
    gadget_->raise(0);
    // The cleared bits reach the client some time after raise() returns, so a zero-timeout poll is
    // repeated until it finds nothing.
    EXPECT_TRUE(testsupport::wait_until([&] { return devseam::dev_poll(&p, 1, 0) == 0; }, 2000));

    server_.withdraw("/dev/gadget");
    EXPECT_EQ(devseam::dev_poll(&p, 1, 5000), 1);
    // POLLHUP was not requested; poll reports it regardless of the events asked for.
    EXPECT_TRUE(p.revents & POLLHUP);
    // A node still reachable would answer 1 for a null argument, so -1 shows that the connection
    // is gone.
    EXPECT_EQ(devseam::dev_ioctl(fd, kValue, nullptr), -1);
    devseam::dev_close(fd);
}

// Linux lists one entry per thread of the process in this folder, so client, server and test
// threads are counted together.
int thread_count() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Files opened for one write, one after the other (as answers are written): each is served and
// its thread ends; the server keeps one thread waiting for the next open.
TEST_F(RemoteNode, ShortOpensLeaveNoThreadsBehind) {
    // Taken after SetUp has served the node, so it already includes the server's waiting thread.
    // That is why the count must fall to one below it after the withdrawal.
    const int before = thread_count();
    for (int i = 0; i < 40; ++i) {
        int fd = devseam::dev_open("/dev/gadget", O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(devseam::dev_pwrite(fd, "answer", 6, 0), 6);
        devseam::dev_close(fd);
    }
    EXPECT_EQ(gadget_->written.load(), 40u * 6);
    // A closed file's event reader is detached: it has finished with the file when the close
    // returns, but its thread ends a moment later. Threads left behind never end; the waits are
    // only hang guards.
    EXPECT_TRUE(testsupport::wait_until([&] { return server_.connections() == 0; }, 30000));
    EXPECT_TRUE(testsupport::wait_until([&] { return thread_count() <= before + 1; }, 30000))
            << thread_count() << " threads, " << before << " before";
    server_.withdraw("/dev/gadget");
    EXPECT_TRUE(testsupport::wait_until([&] { return thread_count() <= before - 1; }, 30000))
            << "withdraw ends the waiting thread: " << thread_count() << " threads, " << before
            << " before";
}

TEST(RemoteNodeLongPath, SocketBeyondTheAddressLimit) {
    testsupport::TempDeviceRoot root(false);
    // The folder alone has 5 + 60 + 1 + 60 = 126 characters, more than the 108 bytes of a Unix
    // socket address on Linux, even before the device root is put in front.
    const std::string deep = "/sys/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(root.host(deep));
    auto gadget = std::make_shared<Gadget>();
    devseam::DeviceServer server;
    ASSERT_TRUE(server.serve(deep + "/node", gadget));
    int fd = devseam::dev_open((deep + "/node").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(devseam::dev_ioctl(fd, kValue, reinterpret_cast<void*>(1)), 2);
    devseam::dev_close(fd);
}

}  // namespace
