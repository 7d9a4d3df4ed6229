// Pieces shared by the library's modules.
#pragma once

#include "kinora.h"

namespace kinora {

constexpr const char* kVersion = "2023.10.31 - 0001 - 0001";

// Sends one status code through the daemon's callback; true when it was delivered. Never
// called with a lock of the library held, since the callback takes the daemon's command lock.
bool sendKinoraStatus(int status);

// A few status codes gathered under a lock and sent once it is released.
class StatusList {
  public:
    void push(int status) {
        if (count_ < kMax) codes_[count_++] = status;
    }
    void sendAll() {
        for (int i = 0; i < count_; ++i) sendKinoraStatus(codes_[i]);
        count_ = 0;
    }
    int size() const { return count_; }

  private:
    static constexpr int kMax = 4;
    int codes_[kMax] = {};
    int count_ = 0;
};

// Wall-clock seconds; tests may replace the source.
double nowSeconds();
using ClockFn = double (*)();
void setClockForTest(ClockFn fn);

}  // namespace kinora
