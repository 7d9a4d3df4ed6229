// The frame ring and "touch-frame-fi" against the simulated driver.
#include "frame_ring.h"
#include "thp_param.h"
#include "touch_hal.h"

#include "child_process.h"
#include "driver_fixture.h"
#include "log_sink.h"
#include "touchsim/frame_stream.h"
#include "touchsim/records.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

class FrameRingTest : public ::testing::Test {
  protected:
    explicit FrameRingTest(const touchsim::HwInfo& hw = touchsim::HwInfo{}) : fx(hw) {}
    void SetUp() override {
        ASSERT_EQ(hal_open(&info), 0);
        info.hw.hal_row_num = 18;
        info.hw.hal_col_num = 40;
        info.hw.hal_node_num = 720;
        info.hw.hal_snode_num = 58;
        frame_data_ops_select(2);
    }
    // Pushes one frame and waits until the reader took it.
    void push(const std::vector<uint8_t>& frame) {
        const uint64_t before = fx.driver->frames_taken();
        fx.driver->push_frame(frame);
        ASSERT_TRUE(
                testsupport::wait_until([&] { return fx.driver->frames_taken() > before; }, 3000));
    }
    // The reader thread runs for the life of the process, as in the daemon: end the test process
    // without running static destructors under it.
    void TearDown() override { testsupport::end_test_process(HasFailure() ? 1 : 0); }
    bool wait_ring(int count) {
        return testsupport::wait_until([&] { return hal_frame_ring_count() == count; }, 3000);
    }

    DriverFixture fx;
    hw_project_info info{};
    touchsim::FrameStream stream;
    LogSink sink;
};

TEST_F(FrameRingTest, SeventeenFramesWhileTheLoopIsBusy) {
    ASSERT_EQ(hal_frame_init(&info), 0);
    for (int i = 0; i < 17; ++i) push(stream.next_frame({}));
    ASSERT_TRUE(wait_ring(15));
    EXPECT_EQ(hal_frame_overflow_count(), 2u);
    EXPECT_EQ(sink.count_containing("hal_get_frame:warning frame list is full"), 2);
    for (int64_t expect = 3; expect <= 17; ++expect) {
        FRAME_DATA* f = hal_get_frame_data(&info);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->frame_cnt, expect);
        EXPECT_EQ(f->fm_cnt, static_cast<uint32_t>(expect));  // frames taken so far
    }
    EXPECT_EQ(hal_frame_ring_count(), 0);
}

TEST_F(FrameRingTest, TwoBuffersInOneWake) {
    fx.driver->push_frame(stream.next_frame({}));
    fx.driver->push_frame(stream.next_frame({}));
    ASSERT_EQ(hal_frame_init(&info), 0);
    ASSERT_TRUE(wait_ring(2));
    EXPECT_EQ(sink.count_containing("hal_mmap_get_frame:err frame data block, num is 2"), 1);
    EXPECT_EQ(sink.count_containing("err frame data block"), 1);
    tp_frame* first = hal_frame_fetch();
    tp_frame* second = hal_frame_fetch();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->taken_in_wake, 1u);
    EXPECT_EQ(second->taken_in_wake, 2u);
    EXPECT_EQ(second->poll_wakes, first->poll_wakes);
    EXPECT_EQ(second->taken_total, 2u);
}

TEST_F(FrameRingTest, BadFrameIsNeitherQueuedNorSignalled) {
    ASSERT_EQ(hal_frame_init(&info), 0);
    auto bad = stream.next_frame({});
    touchsim::put_u32(bad.data(), 28, touchsim::get_u32(bad.data(), 28) ^ 1u);
    push(bad);
    EXPECT_EQ(hal_frame_ring_count(), 0);
    push(stream.next_frame({}));
    ASSERT_TRUE(wait_ring(1));
    FRAME_DATA* f = hal_get_frame_data(&info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame_cnt, 2);
    EXPECT_EQ(f->crc_err_cnt, 10001u);
}

TEST_F(FrameRingTest, PoppedSlotIsNotRewrittenWhileDecoded) {
    ASSERT_EQ(hal_frame_init(&info), 0);
    push(stream.next_frame({}));
    tp_frame* popped = hal_frame_fetch();
    ASSERT_NE(popped, nullptr);
    auto* c = reinterpret_cast<tp_frame_c*>(popped);
    uint64_t count;
    std::memcpy(&count, c->header + 8, 8);
    ASSERT_EQ(count, 1u);
    for (int i = 0; i < 20; ++i) push(stream.next_frame({}));  // the ring wraps and overflows
    std::memcpy(&count, c->header + 8, 8);
    EXPECT_EQ(count, 1u);
}

TEST_F(FrameRingTest, PollErrorIsLoggedOnceWithoutSpinning) {
    ASSERT_EQ(hal_frame_init(&info), 0);
    fx.driver->set_poll_fault(POLLERR);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sink.count_containing("hal_get_frame:err poll result"), 1);
    fx.driver->set_poll_fault(0);
    push(stream.next_frame({}));
    EXPECT_TRUE(wait_ring(1));
}

// A wake whose ready-index request fails leaves the driver signalling: the reader must pause, not
// ask again at once.
TEST_F(FrameRingTest, FailingReadyIndexIsLoggedOnceWithoutSpinning) {
    ASSERT_EQ(hal_frame_init(&info), 0);
    fx.driver->fail_ioctl(TOUCH_IOC_NR_FRAME_INDEX, EIO, -1);
    fx.driver->push_frame(stream.next_frame({}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int asked = 0;
    for (const auto& c : fx.driver->ioctl_calls()) asked += c.request == touchsim::kReqReadyFrame;
    EXPECT_LE(asked, 10) << "a spinning reader asks thousands of times";
    EXPECT_EQ(sink.count_containing("hal_get_frame:err no ready frame after a wake"), 1);
    fx.driver->fail_ioctl(TOUCH_IOC_NR_FRAME_INDEX, 0, 0);
    EXPECT_TRUE(wait_ring(1)) << "the frame is taken once the request works again";
}

// The touch node with the driver behind it, except for the ready-index requests, which go
// through ready_index(); readiness is passed on to its own files by notify().
class ReadyIndexNode : public devseam::Node {
  public:
    explicit ReadyIndexNode(std::shared_ptr<devseam::Node> inner) : inner_(std::move(inner)) {}
    class File : public devseam::File {
      public:
        File(std::shared_ptr<devseam::File> inner, ReadyIndexNode* node)
            : inner_(std::move(inner)), node_(node) {}
        int ioctl(unsigned long request, void* arg) override {
            if (request != touchsim::kReqReadyFrame) return inner_->ioctl(request, arg);
            return node_->ready_index([&] { return inner_->ioctl(request, arg); });
        }
        void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
            return inner_->mmap(addr, length, prot, flags, offset);
        }
        short poll_ready() override { return inner_->poll_ready(); }
        void release() override { inner_->release(); }

      private:
        std::shared_ptr<devseam::File> inner_;
        ReadyIndexNode* node_;
    };
    std::shared_ptr<devseam::File> open(int flags) override {
        auto inner = inner_->open(flags);
        if (!inner) return nullptr;
        auto f = std::make_shared<File>(std::move(inner), this);
        std::lock_guard<std::mutex> lock(files_mutex_);
        files_.push_back(f);
        return f;
    }
    // The driver's readiness, through this node.
    void notify() {
        std::lock_guard<std::mutex> lock(files_mutex_);
        for (auto& f : files_) f->notify();
    }

  protected:
    // Answers a ready-index request; ask() passes it to the driver.
    virtual int ready_index(const std::function<int()>& ask) = 0;

  private:
    std::shared_ptr<devseam::Node> inner_;
    std::mutex files_mutex_;
    std::vector<std::shared_ptr<File>> files_;
};

// An empty ready-index answer is held back until released (a driver slow to answer).
class SlowEmptyAnswerNode : public ReadyIndexNode {
  public:
    using ReadyIndexNode::ReadyIndexNode;
    void release_answers() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;

  protected:
    int ready_index(const std::function<int()>& ask) override {
        const int r = ask();
        if (r < 0) {
            const int saved = errno;
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            errno = saved;
        }
        return r;
    }
};

// The ring against the driver behind a node of kind N.
template <class N>
class WrappedNodeRingTest : public FrameRingTest {
  protected:
    void SetUp() override {
        devseam::register_node(touchsim::kTouchNodePath, node_);
        FrameRingTest::SetUp();
    }
    std::shared_ptr<N> node_ = std::make_shared<N>(fx.driver->nodes().front().second);
};

using SlowDriverRingTest = WrappedNodeRingTest<SlowEmptyAnswerNode>;

// The frame loop takes a frame as soon as it is in the ring, while the reader still waits for the
// driver's answer to its next request.
TEST_F(SlowDriverRingTest, FrameIsTakenWhileTheNextRequestIsUnanswered) {
    ASSERT_EQ(hal_frame_init(&info), 0);
    fx.driver->push_frame(stream.next_frame({}));
    node_->notify();
    {
        std::unique_lock<std::mutex> lock(node_->mutex);
        ASSERT_TRUE(node_->changed.wait_for(lock, std::chrono::seconds(3),
                                            [&] { return node_->held; }));
    }
    auto fetched = std::async(std::launch::async, [] { return hal_frame_fetch(); });
    const bool in_time = fetched.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    node_->release_answers();
    EXPECT_TRUE(in_time) << "the frame waited for the driver's next answer";
    EXPECT_NE(fetched.get(), nullptr);
}

// While `bad_index` is set the ready-index request names a buffer the driver does not have.
// Counts the ready-index requests.
class BadIndexNode : public ReadyIndexNode {
  public:
    using ReadyIndexNode::ReadyIndexNode;
    std::atomic<bool> bad_index{false};
    std::atomic<int> asked{0};

  protected:
    int ready_index(const std::function<int()>& ask) override {
        ++asked;
        return bad_index ? 99 : ask();
    }
};

using BadIndexRingTest = WrappedNodeRingTest<BadIndexNode>;

// A driver that fails the ready-index request, or names a buffer it does not have, wakes the
// reader again and again: the failure is logged once, not at every request, and once more only
// after the driver recovered (a frame was taken) and failed again.
TEST_F(BadIndexRingTest, FailingDriverIsLoggedOnceUntilItRecovers) {
    ASSERT_EQ(hal_frame_init(&info), 0);
    struct Kind {
        const char* what;
        std::function<void(bool)> fail;
        const char* line;
    } kinds[] = {
            {"request fails",
             [&](bool on) {
                 fx.driver->fail_ioctl(TOUCH_IOC_NR_FRAME_INDEX, on ? EIO : 0, on ? -1 : 0);
             },
             "hal_get_frame:err no ready frame after a wake"},
            {"index out of range", [&](bool on) { node_->bad_index = on; },
             "hal_mmap_get_frame:err frame index 99 not below buffer count"},
    };
    for (const Kind& k : kinds) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(k.what) + (round == 0 ? ", first time" : ", again"));
            const int logged = sink.count_containing(k.line);
            const int asked = node_->asked;
            k.fail(true);
            fx.driver->push_frame(stream.next_frame({}));
            node_->notify();
            // Three requests: the failure lasted over more than one wake.
            ASSERT_TRUE(testsupport::wait_until([&] { return node_->asked - asked >= 3; }, 5000));
            EXPECT_EQ(sink.count_containing(k.line), logged + 1);
            k.fail(false);
            node_->notify();
            ASSERT_TRUE(wait_ring(1)) << "the frame is taken once the driver recovered";
            ASSERT_NE(hal_frame_fetch(), nullptr);
        }
    }
}

class ThreeBufferRingTest : public FrameRingTest {
  protected:
    ThreeBufferRingTest() : FrameRingTest(three_buffers()) {}
    static touchsim::HwInfo three_buffers() {
        touchsim::HwInfo hw;
        hw.frame_data_buf_size = 3;
        return hw;
    }
};

// A wake that stops at the buffer count does not carry its count into the next wake.
TEST_F(ThreeBufferRingTest, LoneFrameAfterAFullDrainIsNotABlock) {
    for (int i = 0; i < 3; ++i) fx.driver->push_frame(stream.next_frame({}));
    ASSERT_EQ(hal_frame_init(&info), 0);
    ASSERT_TRUE(wait_ring(3));
    EXPECT_EQ(sink.count_containing("hal_mmap_get_frame:err frame data block, num is 3"), 1);
    push(stream.next_frame({}));
    ASSERT_TRUE(wait_ring(4));
    EXPECT_EQ(sink.count_containing("err frame data block"), 2) << "num is 2 and 3 only";
}

}  // namespace
