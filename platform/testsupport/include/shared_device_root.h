// A gtest environment holding one empty device root for the whole test program, for programs
// whose processes find each other (binder endpoints) under the same root. Register it once per
// program:
//   [[maybe_unused]] ::testing::Environment* const g_root =
//           ::testing::AddGlobalTestEnvironment(new testsupport::SharedDeviceRoot);
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "temp_device_root.h"

namespace testsupport {

class SharedDeviceRoot : public ::testing::Environment {
  public:
    void SetUp() override { root_ = std::make_unique<TempDeviceRoot>(false); }
    void TearDown() override { root_.reset(); }

  private:
    std::unique_ptr<TempDeviceRoot> root_;
};

}  // namespace testsupport
