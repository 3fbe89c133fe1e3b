#include "inferium/ops/state/variable_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "inferium/graph/model_evaluation.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

std::shared_ptr<graph::state_variable> variable(const char* shape, core::element_type type,
                                                const char* id = "v") {
  return std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_text(shape), type, id});
}

core::property_map context_with_states() {
  graph::state_value_map states = graph::make_state_value_map();
  core::property_map context;
  context.emplace(graph::state_values_key, core::any_value(graph::make_state_value_map_holder_moved(states)));
  return context;
}

TEST(VariableOps, LaterVersionsCheckAgainstTheDeclaration) {
  const auto v = variable("[?,4]", core::element_type_f32);
  EXPECT_NO_THROW(
      variable_write_op_v6(input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 4})), v));
  EXPECT_THROW(
      variable_write_op_v6(input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 5})), v),
      core::check_failure_error);
  EXPECT_THROW(
      variable_write_op_v6(input_of(core::element_type_i32, core::partial_shape_from_lengths({2, 4})), v),
      core::check_failure_error);
  EXPECT_NO_THROW(variable_write_op_v6(
      input_of(core::element_type_dynamic, core::partial_shape_from_lengths({2, 4})), v));
  const variable_read_op_v6 open(input_of(core::element_type_i32, core::partial_shape_from_lengths({2, 3})),
                                 variable("...", core::element_type_dynamic));
  EXPECT_EQ(open.output_element_type(0), core::element_type_i32);
  EXPECT_EQ(open.output_partial_shape(0), core::partial_shape_from_lengths({2, 3}));
  EXPECT_THROW(variable_read_op_v6(input_of(core::element_type_i32, core::partial_shape_from_lengths({2, 3})),
                                   variable("[?,3]", core::element_type_f32)),
               core::check_failure_error);
  const variable_read_op_v6 declared(
      input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 3})),
      variable("[?,3]", core::element_type_f32));
  EXPECT_EQ(core::partial_shape_to_text(declared.output_partial_shape(0)), "[?,3]");
  for (const char* bad : {"[2,3]", "[2,3,1]"}) {
    EXPECT_THROW(variable_read_op_v6(input_of(core::element_type_f32, core::partial_shape_from_text(bad)),
                                     variable("[2,4]", core::element_type_f32)),
                 core::check_failure_error)
        << bad;
  }
}

TEST(VariableOps, FirstVersionsFindTheirVariableByIdUpstream) {
  const auto reader = std::make_shared<variable_read_op_v3>(
      input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 4})), "state");
  const variable_write_op_v3 writer(reader->output_port(0), "state");
  EXPECT_EQ(writer.variable(), reader->variable());
  EXPECT_THROW(variable_write_op_v3(reader->output_port(0), "other"), std::exception);
  const auto narrow = std::make_shared<variable_read_op_v3>(
      input_of(core::element_type_f32, core::partial_shape_from_lengths({3, 4})), "state2");
  EXPECT_THROW(variable_write_op_v3(
                   input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 4})), "state2"),
               std::exception);
  // A second validation with another input shape redeclares the shared variable.
  reader->set_input_source(0, input_of(core::element_type_f32, core::partial_shape_from_lengths({5})));
  reader->run_validation();
  EXPECT_EQ(writer.variable()->shape, core::partial_shape_from_lengths({5}));
}

TEST(VariableOps, ValuesLiveInTheEvaluationContext) {
  const auto v = variable("[2]", core::element_type_i32);
  const variable_read_op_v6 reader(v);
  const variable_write_op_v6 writer(input_of(core::element_type_i32, core::partial_shape_from_text("[?]")),
                                    v);
  const core::property_map context = context_with_states();
  auto make_out = [] {
    return graph::tensor_list{
        core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  };
  // Nothing written yet: zeros of the declared shape.
  graph::tensor_list out = make_out();
  ASSERT_TRUE(reader.evaluate_on_host_with_context(out, {}, context));
  EXPECT_EQ(values_of<std::int32_t>(out[0]), (std::vector<std::int32_t>{0, 0}));
  for (const std::vector<std::int32_t>& written :
       {std::vector<std::int32_t>{4, 5}, std::vector<std::int32_t>{7, 8, 9}}) {
    graph::tensor_list echoed = make_out();
    ASSERT_TRUE(writer.evaluate_on_host_with_context(
        echoed, {tensor_of<std::int32_t>(core::element_type_i32, {written.size()}, written)}, context));
    EXPECT_EQ(values_of<std::int32_t>(echoed[0]), written);
    out = make_out();
    ASSERT_TRUE(reader.evaluate_on_host_with_context(out, {}, context));
    EXPECT_EQ(values_of<std::int32_t>(out[0]), written);
  }
  const core::property_map empty;
  out = make_out();
  EXPECT_THROW(reader.evaluate_on_host_with_context(out, {}, empty), std::exception);
  const variable_read_op_v6 dynamic(variable("[?]", core::element_type_i32, "d"));
  EXPECT_THROW(dynamic.evaluate_on_host_with_context(out, {}, context), core::check_failure_error);
  const auto copy = reader.clone_on_inputs({});
  EXPECT_EQ(std::dynamic_pointer_cast<variable_read_op_v6>(copy)->variable(), v);
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

// The classes that evaluate on the host say so, so that whatever runs a model runs them through
// their evaluation; the first reader has no evaluation of its own.
TEST(VariableOps, TheEvaluatingClassesSaySo) {
  const auto x = input_of(core::element_type_f32, core::partial_shape_from_lengths({2}));
  const auto v = variable("[2]", core::element_type_f32);
  const auto first_reader = std::make_shared<variable_read_op_v3>(x, "w");
  EXPECT_FALSE(first_reader->has_evaluate());
  EXPECT_TRUE(variable_write_op_v3(first_reader->output_port(0), "w").has_evaluate());
  EXPECT_TRUE(variable_read_op_v6(x, v).has_evaluate());
  EXPECT_TRUE(variable_read_op_v6(v).has_evaluate());
  EXPECT_TRUE(variable_write_op_v6(x, v).has_evaluate());
}

}  // namespace
}  // namespace inferium::ops
