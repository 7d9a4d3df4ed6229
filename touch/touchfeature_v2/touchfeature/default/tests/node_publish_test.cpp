// A touch node is published to other binder threads only once it is bound to its touch id: a
// second caller arriving while the first one's bind is still in the driver must not exchange on
// the unbound file.
#include "TouchFeatureImpl.h"
#include "marnet_fixture.h"
#include "touch_command.h"

#include <device_seam.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace marnet_test {
namespace {

using aidl::vendor::korvan::hw::touchfeature::kTouchBindRequest;
using aidl::vendor::korvan::hw::touchfeature::kTouchExchangeRequest;

// A touch node whose bind waits until the test lets it go, and which counts exchanges made on a
// file that was not bound yet.
class SlowBindNode : public devseam::Node {
  public:
    class File : public devseam::File {
      public:
        explicit File(SlowBindNode* node) : node_(node) {}
        int ioctl(unsigned long request, void* /*arg*/) override {
            if (request == kTouchBindRequest) {
                node_->wait_for_release();
                bound_ = true;
                return 0;
            }
            if (request == kTouchExchangeRequest) {
                if (!bound_) ++node_->unbound_exchanges;
                ++node_->exchanges;
                return 0;
            }
            return -1;
        }
        std::vector<std::pair<unsigned long, devseam::IoctlShape>> ioctl_exceptions()
                const override {
            return {{kTouchBindRequest, {devseam::IoctlArg::Value, 0}}};
        }
        short poll_ready() override { return 0; }

      private:
        SlowBindNode* node_;
        std::atomic<bool> bound_{false};
    };

    std::shared_ptr<devseam::File> open(int) override { return std::make_shared<File>(this); }

    void wait_for_release() {
        std::unique_lock<std::mutex> lock(mutex_);
        in_bind_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
    }
    bool wait_in_bind() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return in_bind_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

    std::atomic<int> exchanges{0};
    std::atomic<int> unbound_exchanges{0};

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool in_bind_ = false;
    bool released_ = false;
};

TEST(NodePublish, SecondCallerWaitsForTheFirstCallersBind) {
    shared_root();
    auto node = std::make_shared<SlowBindNode>();
    devseam::register_node("/dev/korvan-touch", node);
    {
        auto service = ndk::SharedRefBase::make<TouchFeatureImpl>();
        int32_t first = -1, second = -1;
        std::thread opener([&] { service->setModeValue(1, 0, 1, &first); });
        ASSERT_TRUE(node->wait_in_bind());
        std::thread other([&] { service->setModeValue(1, 0, 2, &second); });
        // Time for the second caller to reach the node, were it published already.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(node->exchanges.load(), 0);
        node->release();
        opener.join();
        other.join();
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 0);
    }
    EXPECT_EQ(node->exchanges.load(), 2);
    EXPECT_EQ(node->unbound_exchanges.load(), 0);
    aidl::vendor::korvan::hw::touchfeature::publish_thp_cmd_process(nullptr);
    devseam::unregister_node("/dev/korvan-touch");
}

}  // namespace
}  // namespace marnet_test
