/*
 * Checks the record that pairs scales with weights inputs, and the two reader helpers that go with
 * cutting a chain. The record keeps one weights input per scale: record_entry overwrites silently,
 * so check_scale_unpaired has to be called first to catch a conflict. The helpers work on the
 * reader lists of a node's outputs, which are kept apart from the input links of the nodes that
 * read them.
 */
#include "inferium/plugin/device_steps/input_weights_record.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

TEST(InputWeightsRecord, ASecondEntryUnderOneKeyKeepsTheLastValue) {
  auto s = input(core::element_type_f16, "[2]");
  auto w1 = input(core::element_type_u4, "[2]");
  auto w2 = input(core::element_type_u4, "[2]");
  input_weights_record record;
  record_entry(record.scale_to_weights, s, w1);
  record_entry(record.scale_to_weights, s, w2);
  ASSERT_EQ(record.scale_to_weights.size(), 1u);
  EXPECT_EQ(record.scale_to_weights.at(s), w2);
}

TEST(InputWeightsRecord, AScaleOfTwoWeightsInputsIsAnErrorNamingBoth) {
  auto s = input(core::element_type_f16, "[2]");
  auto w1 = input(core::element_type_u4, "[2]");
  auto w2 = input(core::element_type_u4, "[2]");
  w1->set_given_name("first_weights");
  w2->set_given_name("second_weights");
  input_weights_record record;
  EXPECT_NO_THROW(check_scale_unpaired(record, s, w1));
  record_entry(record.scale_to_weights, s, w1);
  // Pairing the scale again with the weights it already has is allowed; only a different weights
  // input is a conflict.
  EXPECT_NO_THROW(check_scale_unpaired(record, s, w1));
  try {
    check_scale_unpaired(record, s, w2);
    // Reached only if the call above did not throw; it ends the test as failed.
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("first_weights"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("second_weights"), std::string::npos) << e.what();
  }
}

TEST(DetachOutputReaders, EveryOutputLosesItsReadersWhoStillNameTheNode) {
  auto data = input(core::element_type_f32, "[4]");
  auto axis = constant(core::element_type_i64, {}, {0});
  auto split = ops::make_equal_split_op(out(data), out(axis), 2);
  auto a = ops::make_multiply_op(split->output_port(0), split->output_port(1));
  auto b = ops::make_multiply_op(split->output_port(1), split->output_port(1));
  // Readers are counted per input, not per node: a reads output 0 once and output 1 once, b reads
  // output 1 twice, so 1 + 3 = 4.
  ASSERT_EQ(split->output_target_inputs(0).size() + split->output_target_inputs(1).size(), 4u);
  detach_output_readers(split);
  EXPECT_TRUE(split->output_target_inputs(0).empty());
  EXPECT_TRUE(split->output_target_inputs(1).empty());
  // Detaching is one-sided. The outputs forget their readers, but a and b still name split as
  // their source, so the link can be followed only from reader to source.
  EXPECT_EQ(a->input_source_node(0), split);
  EXPECT_EQ(a->input_source_node(1), split);
  EXPECT_EQ(b->input_source_node(0), split);
  // No readers: nothing changes.
  detach_output_readers(split);
  // A null node is accepted and ignored.
  detach_output_readers(nullptr);
  EXPECT_TRUE(split->output_target_inputs(0).empty());
}

TEST(DetachOutputReaders, OnlyReaderTestSeesOtherReaders) {
  auto x = input(core::element_type_f32, "[2]");
  auto m = ops::make_multiply_op(out(x), out(x));
  EXPECT_FALSE(node_read_only_by(x, m.get()));  // two inputs of m read x
  auto y = input(core::element_type_f32, "[2]");
  auto n = ops::make_multiply_op(out(y), out(x));
  // That n also reads x does not matter: the test concerns the readers of y, and n reads y through
  // exactly one input.
  EXPECT_TRUE(node_read_only_by(y, n.get()));
  EXPECT_FALSE(node_read_only_by(y, m.get()));
  EXPECT_FALSE(node_read_only_by(n, m.get()));  // no reader at all
}

}  // namespace
}  // namespace inferium::transformations
