#pragma once
// Restores the host Level Zero runtime's defaults (driver configuration, armed faults) and the
// default logger's level around a test.

#include <gtest/gtest.h>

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

}  // namespace inferium::testing
