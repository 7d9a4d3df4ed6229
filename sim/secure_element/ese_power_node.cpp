/*
 * Simulates the power switch of an eSE driver behind a device node. Opening the node gives a thin
 * file object that passes its ioctls back to the node, so all open files share one power state,
 * one failure count and one request log. The node works with results of 0 or more, or -errno, and
 * the file turns these into the errno convention of the system call. One mutex guards the shared
 * state, and an observer, if set, is told of each request after that mutex is released.
 */
#include "ese_power_node.h"

#include <cerrno>

namespace se_sim {

namespace {

class EsePowerFile : public devseam::File {
  public:
    EsePowerFile(EsePowerNode* node, const EsePowerDriver& driver) : node_(node), driver_(driver) {}

    int ioctl(unsigned long request, void* arg) override {
        // The pointer is itself the on or off value and is never dereferenced.
        int result = node_->ioctl(request, reinterpret_cast<uintptr_t>(arg));
        // For example, -EIO from the node becomes a return of -1 with errno set to EIO, while a
        // power reading of 1 passes through as it is.
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return result;
    }
    // Both requests carry their argument as a plain value, whatever their codes say.
    std::vector<std::pair<unsigned long, devseam::IoctlShape>> ioctl_exceptions() const override {
        return {{driver_.set_power, {devseam::IoctlArg::Value, 0}},
                {driver_.get_power, {devseam::IoctlArg::Value, 0}}};
    }
    short poll_ready() override { return 0; }

  private:
    EsePowerNode* node_;  // the node outlives its files: it is held by its registration
    const EsePowerDriver driver_;
};

}  // namespace

EsePowerNode::EsePowerNode(const EsePowerDriver& driver) : driver_(driver) {}

std::shared_ptr<devseam::File> EsePowerNode::open(int /*flags*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens_;
    return std::make_shared<EsePowerFile>(this, driver_);
}

void EsePowerNode::fail_power_on(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_left_ = count;
}

void EsePowerNode::set_observer(std::function<void(const PowerIoctl&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

bool EsePowerNode::powered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powered_;
}

int EsePowerNode::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

std::vector<PowerIoctl> EsePowerNode::ioctls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ioctls_;
}

int EsePowerNode::ioctl(unsigned long request, unsigned long value) {
    PowerIoctl record{request, value, 0};
    std::function<void(const PowerIoctl&)> observer;
    {
        // The block ends the lock before the observer runs. std::mutex is not recursive, so an
        // observer calling powered() or ioctls() would otherwise deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (request == driver_.set_power) {
            // On and off differ by driver: arv switches on with 0 and omb with 1. Any third value
            // is refused and leaves the power state alone.
            if (value != driver_.on && value != driver_.off) {
                record.result = -EINVAL;
            } else if (value == driver_.on && failures_left_ > 0) {
                // Only power-on requests use up the count, and a refused one leaves powered_ as it
                // was. After fail_power_on(3), three give -EIO and the fourth switches on.
                --failures_left_;
                record.result = -EIO;
            } else {
                powered_ = value == driver_.on;
            }
        } else if (request == driver_.get_power) {
            // The state is the return value of the ioctl itself; nothing is written through the
            // argument.
            record.result = powered_ ? 1 : 0;
        } else {
            record.result = -ENOTTY;
        }
        // Refused and unknown requests are recorded too, with their error.
        ioctls_.push_back(record);
        // Copied under the lock, so that set_observer may replace the original while this call is
        // using the copy.
        observer = observer_;
    }
    if (observer) observer(record);
    return record.result;
}

// The result points to a constant with static storage, so the caller must not free it.
const EsePowerDriver* ese_power_driver(const std::string& name) {
    if (name == "arv") return &kArvDriver;
    if (name == "omb") return &kOmbDriver;
    return nullptr;
}

}  // namespace se_sim
