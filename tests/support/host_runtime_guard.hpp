#pragma once
// Restores the host Level Zero runtime's defaults (driver configuration, armed faults) and the
// default logger's level around a test.

#include <gtest/gtest.h>

#include <memory>

#include "inferium/level_zero/device_state.hpp"
#include "inferium/level_zero/logger.hpp"
#include "platform/level_zero/level_zero_extensions.h"

namespace inferium::level_zero {}
namespace inferium::testing {
using namespace inferium::level_zero;

class host_runtime_test : public ::testing::Test {
 protected:
  void SetUp() override {
    zeHostConfigureDriver(nullptr);
    zeHostClearFaults();
    saved_level_ = default_logger().level;
  }
  void TearDown() override {
    zeHostConfigureDriver(nullptr);
    zeHostClearFaults();
    default_logger().level = saved_level_;
  }

 private:
  int32_t saved_level_ = 0;
};

// The same, with the host devices discovered for the test and released after it.
class host_devices_test : public host_runtime_test {
 protected:
  void SetUp() override {
    host_runtime_test::SetUp();
    state = discover_level_zero_devices();
  }
  void TearDown() override {
    state.reset();
    host_runtime_test::TearDown();
  }
  std::shared_ptr<level_zero_device_state> state;
};

}  // namespace inferium::testing
