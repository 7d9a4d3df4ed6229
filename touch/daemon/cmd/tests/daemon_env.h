// The whole daemon in this test process against the simulated driver, started once and shared by
// the tests; a small stand-in for the models library that answers synchronously on the caller's
// thread. Every test starts from the parameter block as start-up left it.
#pragma once

#include "common_data.h"
#include "thp_cmd.h"
#include "thp_daemon.h"
#include "thp_param.h"

#include "touchsim/touch_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cmdtest {

touchsim::TouchDriver& driver();
touch_param* param();

// A zeroed record.
common_data record(uint8_t cmd, uint16_t mode, int32_t value = 0, uint16_t size = 1);

struct Outcome {
    int result = 0;
    int forward = -1;
    common_data data{};
};
Outcome process(common_data data);

// The answer text written at value.
std::string answer_text(const common_data& data);
// Controller commands of one mode, in order.
std::vector<touchsim::CommandRecord> commands_of(uint16_t mode);
std::vector<touchsim::CommandRecord> answer_file_writes();

// Starts the daemon on first use; restores the parameter block, clears the command path's state
// and the driver's records.
class DaemonTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

}  // namespace cmdtest
