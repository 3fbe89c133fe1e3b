/*
 * Checks the plain build records as values: what a fresh program, step and sub-model hold, what a
 * copied step still shares with its source, and how the link map sorts its ports.
 */
#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/plugin/program_build/device_program.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

TEST(DeviceProgramRecords, NewRecordsAreEmpty) {
  const device_program program;
  EXPECT_TRUE(program.steps.empty());
  EXPECT_TRUE(program.links.empty());
  EXPECT_TRUE(program.sub_models.empty());
  EXPECT_EQ(program.total_size, 0u);
  EXPECT_EQ(program.total_work, 0.0f);

  const program_step step;
  EXPECT_EQ(step.size, 0u);
  EXPECT_EQ(step.work, 0.0f);
  EXPECT_FALSE(step.skip);
  EXPECT_FALSE(step.weights_flag);
  // Positions use -1 for none because 0 is a real input position; a zero default would make an
  // untouched step appear to gather input 0.
  EXPECT_EQ(step.gathered_input, -1);
  EXPECT_EQ(step.gather_table_input, -1);
  EXPECT_EQ(step.gather_ids_input, -1);
  EXPECT_TRUE(step.sub_model_name.empty());
  EXPECT_TRUE(step.constant_sources.empty());

  const sub_model_record record;
  EXPECT_FALSE(record.chunking);
  EXPECT_EQ(record.step_input_count, 0u);
}

TEST(DeviceProgramRecords, CopiedStepSharesHandles) {
  program_step step;
  auto node = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2});
  step.parameters.push_back(node);
  step.constant_tensors.push_back(testing::host_tensor(core::element_type_f32, {2}));
  step.constant_sources.push_back(make_constant_source_expression(node));
  const program_step copy = step;
  // The vectors are copied but their elements are handles, so identity is compared here, not
  // contents.
  EXPECT_EQ(copy.parameters[0], node);
  EXPECT_EQ(copy.constant_tensors[0].implementation(), step.constant_tensors[0].implementation());
  EXPECT_EQ(copy.constant_sources[0], step.constant_sources[0]);
}

TEST(DeviceProgramRecords, LinkMapOrdersByStepThenPosition) {
  device_program program;
  // Keys go in from largest to smallest, so insertion order cannot produce the expected result;
  // {1, 3} sorts before {2, 0} because the step is compared first.
  program.links[{2, 0}] = {1, 0};
  program.links[{1, 3}] = {0, 1};
  program.links[{1, 0}] = {0, 0};
  std::vector<program_port> keys;
  for (const auto& [key, value] : program.links) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<program_port>{{1, 0}, {1, 3}, {2, 0}}));
  EXPECT_EQ(no_program_port.first, ~std::uint64_t{0});
}

}  // namespace
}  // namespace inferium::plugin
