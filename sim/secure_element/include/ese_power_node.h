// The eSE power driver nodes: "/dev/arv-nci" and "/dev/omb_spi_gpio" answer their driver's power
// ioctls (switch power with an on/off value, read power), record every request and can be told
// to refuse a number of power-on requests.
#pragma once

#include <device_seam.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace se_sim {

// The request codes and power values of one driver.
struct EsePowerDriver {
    const char* node;
    unsigned long set_power;
    unsigned long get_power;
    unsigned long on;
    unsigned long off;
};

constexpr EsePowerDriver kArvDriver = {"/dev/arv-nci", 0x4004E902, 0x8004E903, 0, 1};
constexpr EsePowerDriver kOmbDriver = {"/dev/omb_spi_gpio", 0x4004EB02, 0x4004EB01, 1, 0};

struct PowerIoctl {
    unsigned long request;
    unsigned long value;
    int result;  // 0 or -errno
};

class EsePowerNode : public devseam::Node {
  public:
    explicit EsePowerNode(const EsePowerDriver& driver);

    std::shared_ptr<devseam::File> open(int flags) override;

    // The next `count` power-on requests fail with EIO.
    void fail_power_on(int count);
    // Every request is also handed to this observer (for a program that logs them).
    void set_observer(std::function<void(const PowerIoctl&)> observer);

    bool powered() const;
    int opens() const;
    std::vector<PowerIoctl> ioctls() const;

    // The node's ioctl: called by its open files.
    int ioctl(unsigned long request, unsigned long value);

  private:
    const EsePowerDriver driver_;
    mutable std::mutex mutex_;  // guards everything below; the observer is called without it
    bool powered_ = false;
    int opens_ = 0;
    int failures_left_ = 0;
    std::vector<PowerIoctl> ioctls_;
    std::function<void(const PowerIoctl&)> observer_;
};

// Driver of a name: "arv" or "omb"; nullptr for anything else.
const EsePowerDriver* ese_power_driver(const std::string& name);

}  // namespace se_sim
