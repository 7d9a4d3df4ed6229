// Shared helpers of the model library tests: a private device root, a recording status
// callback, captured log lines and frames of known model output.
//
// The generated models score a frame by its mean value m (18 x 40 nodes):
//   glove:  glove when m > 100
//   film:   from the second frame of its input: thick below 100, slim 100..300, none above 300
//   water:  none below 100, little 100..200, much above 200
#pragma once

#include "kinora.h"
#include "log_capture.h"
#include "log_sink.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kinora_test {

constexpr int kRows = 18;
constexpr int kColumns = 40;
constexpr int kNodes = kRows * kColumns;

inline std::vector<int> frameOf(int value, int peak = -1) {
    std::vector<int> f(kNodes, value);
    if (peak >= 0) f[kNodes / 2] = peak;
    return f;
}

// Records every status code; codes listed in `refuse` are answered as not delivered (once each).
class Recorder {
  public:
    static Recorder& get() {
        static Recorder r;
        return r;
    }
    static int callback(int status) { return get().add(status); }

    int add(int status) {
        std::lock_guard<std::mutex> g(m_);
        codes_.push_back(status);
        cv_.notify_all();
        for (auto it = refuse_.begin(); it != refuse_.end(); ++it)
            if (*it == status) {
                refuse_.erase(it);
                return -1;
            }
        return 0;
    }
    void reset() {
        std::lock_guard<std::mutex> g(m_);
        codes_.clear();
        refuse_.clear();
    }
    void refuseOnce(int status) {
        std::lock_guard<std::mutex> g(m_);
        refuse_.push_back(status);
    }
    std::vector<int> codes() {
        std::lock_guard<std::mutex> g(m_);
        return codes_;
    }
    // Codes received after the first `from` ones.
    std::vector<int> since(size_t from) {
        std::lock_guard<std::mutex> g(m_);
        return std::vector<int>(codes_.begin() + static_cast<long>(std::min(from, codes_.size())),
                                codes_.end());
    }
    size_t size() {
        std::lock_guard<std::mutex> g(m_);
        return codes_.size();
    }
    bool waitForCount(size_t n, int ms = 3000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return codes_.size() >= n; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> codes_;
    std::vector<int> refuse_;
};

// A private device root with the generated models; the library is torn down after each test.
class KinoraTest : public ::testing::Test {
  protected:
    void SetUp() override { Recorder::get().reset(); }
    // The library is torn down while the log sink still collects.
    void TearDown() override { kinora_deinit(); }

    // Replaces (or with an empty variant removes) a model file of the device root.
    void installModel(const std::string& systemPath, const std::string& variant) {
        std::filesystem::path target = root_.host(systemPath);
        std::filesystem::remove(target);
        if (!variant.empty())
            std::filesystem::copy_file(
                    testsupport::build_path("touch/models/testmodels/" + variant), target);
    }

    int init() { return initKinora(kRows, kColumns, &Recorder::callback); }

    testsupport::TempDeviceRoot root_;
    LogSink logs_;
};

}  // namespace kinora_test
