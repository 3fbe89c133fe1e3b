/*
 * Tests the operations that read and write a model's state variables: how they check their input
 * against the declaration, how they find their variable, and where its value lives while a model
 * runs. The later versions are handed a shared variable, while the first versions name one by id,
 * and the writer looks for it among the nodes that feed it. Values are kept in a map inside the
 * evaluation context, so a write is seen by a later read that uses the same context. The last
 * tests cover the evaluation flags and visits to nodes that have no variable yet.
 */
#include "inferium/ops/state/variable_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// Readers and writers are tied together by holding the same variable object, so a test that needs
// a linked pair must reuse one result and not call this twice.
std::shared_ptr<graph::state_variable> variable(const char* shape, core::element_type type,
                                                const char* id = "v") {
  return std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_text(shape), type, id});
}

// Each call gives a context with an empty state map of its own, so values do not leak between
// tests. The local map is moved into the holder and must not be used afterwards.
core::property_map context_with_states() {
  graph::state_value_map states = graph::make_state_value_map();
  core::property_map context;
  context.emplace(graph::state_values_key, core::any_value(graph::make_state_value_map_holder_moved(states)));
  return context;
}

TEST(VariableOps, LaterVersionsCheckAgainstTheDeclaration) {
  const auto v = variable("[?,4]", core::element_type_f32);
  // Length 2 fits the open first dimension, and 4 matches the declared one.
  EXPECT_NO_THROW(
      variable_write_op_v6(input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 4})), v));
  EXPECT_THROW(
      variable_write_op_v6(input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 5})), v),
      core::check_failure_error);
  EXPECT_THROW(
      variable_write_op_v6(input_of(core::element_type_i32, core::partial_shape_from_lengths({2, 4})), v),
      core::check_failure_error);
  // A dynamic input type does not contradict the declared f32, so it passes.
  EXPECT_NO_THROW(variable_write_op_v6(
      input_of(core::element_type_dynamic, core::partial_shape_from_lengths({2, 4})), v));
  // A fully open declaration adds nothing, so the output takes its type and shape from the input.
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
  // The output follows the wider declaration [?,3], not the input's [2,3], because a later write
  // may store another first length.
  EXPECT_EQ(core::partial_shape_to_text(declared.output_partial_shape(0)), "[?,3]");
  // The first shape differs from [2,4] in a length, the second in its rank.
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
  // The search starts from the writer's input, so the reader must be created first and feed the
  // writer.
  const variable_write_op_v3 writer(reader->output_port(0), "state");
  // Pointers are compared: both must hold the very same object, not an equal copy.
  EXPECT_EQ(writer.variable(), reader->variable());
  EXPECT_THROW(variable_write_op_v3(reader->output_port(0), "other"), std::exception);
  const auto narrow = std::make_shared<variable_read_op_v3>(
      input_of(core::element_type_f32, core::partial_shape_from_lengths({3, 4})), "state2");
  // A reader of "state2" exists and is still alive, but it does not feed this writer, so the id
  // alone is not enough to find it.
  EXPECT_THROW(variable_write_op_v3(
                   input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 4})), "state2"),
               std::exception);
  // A second validation with another input shape redeclares the shared variable.
  reader->set_input_source(0, input_of(core::element_type_f32, core::partial_shape_from_lengths({5})));
  reader->run_validation();
  // The writer sees the new shape without being validated again, because the change was made in
  // the object they share.
  EXPECT_EQ(writer.variable()->shape, core::partial_shape_from_lengths({5}));
}

TEST(VariableOps, ValuesLiveInTheEvaluationContext) {
  const auto v = variable("[2]", core::element_type_i32);
  const variable_read_op_v6 reader(v);
  // The open input shape [?] agrees with the declared [2] while the node is built, which lets the
  // longer value below be written.
  const variable_write_op_v6 writer(input_of(core::element_type_i32, core::partial_shape_from_text("[?]")),
                                    v);
  const core::property_map context = context_with_states();
  // The output tensors start as scalars, so the evaluation has to give them the right shape
  // itself. A new one is made for each run, so no earlier result can pass for a new one.
  auto make_out = [] {
    return graph::tensor_list{
        core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  };
  // Nothing written yet: zeros of the declared shape.
  graph::tensor_list out = make_out();
  ASSERT_TRUE(reader.evaluate_on_host_with_context(out, {}, context));
  EXPECT_EQ(values_of<std::int32_t>(out[0]), (std::vector<std::int32_t>{0, 0}));
  // The second value has three elements although two are declared: the reader returns the stored
  // value with its own length, not the declared one.
  for (const std::vector<std::int32_t>& written :
       {std::vector<std::int32_t>{4, 5}, std::vector<std::int32_t>{7, 8, 9}}) {
    graph::tensor_list echoed = make_out();
    ASSERT_TRUE(writer.evaluate_on_host_with_context(
        echoed, {tensor_of<std::int32_t>(core::element_type_i32, {written.size()}, written)}, context));
    // The writer hands its input on as output as well as storing it.
    EXPECT_EQ(values_of<std::int32_t>(echoed[0]), written);
    out = make_out();
    ASSERT_TRUE(reader.evaluate_on_host_with_context(out, {}, context));
    EXPECT_EQ(values_of<std::int32_t>(out[0]), written);
  }
  const core::property_map empty;
  out = make_out();
  // Without a state map in the context there is nowhere to look a value up, and the reader throws.
  EXPECT_THROW(reader.evaluate_on_host_with_context(out, {}, empty), std::exception);
  // Nothing has been written for this variable, and zeros cannot be made because its length is
  // unknown.
  const variable_read_op_v6 dynamic(variable("[?]", core::element_type_i32, "d"));
  EXPECT_THROW(dynamic.evaluate_on_host_with_context(out, {}, context), core::check_failure_error);
  const auto copy = reader.clone_on_inputs({});
  // The copy keeps the same variable object, so it still reads what the writer stores.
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
  // The reader is held by a shared pointer and uses the id "w" so that the writer below can find
  // its variable through the input.
  const auto first_reader = std::make_shared<variable_read_op_v3>(x, "w");
  EXPECT_FALSE(first_reader->has_evaluate());
  EXPECT_TRUE(variable_write_op_v3(first_reader->output_port(0), "w").has_evaluate());
  EXPECT_TRUE(variable_read_op_v6(x, v).has_evaluate());
  EXPECT_TRUE(variable_read_op_v6(v).has_evaluate());
  EXPECT_TRUE(variable_write_op_v6(x, v).has_evaluate());
}

// A visitor that only lists what it is shown and stores nothing, as a hashing or printing visit
// does.
class listing_visitor final : public core::attribute_visitor {
 public:
  // Names are kept in the order of the visit, so two visits can be compared as whole lists.
  std::vector<std::string> names;
  // This and the other handlers record the name and leave the adapter untouched, so the visited
  // node gets no value back.
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter&) override { names.push_back(name); }
  // Scope handling is passed to the stack, since the base visitor's interface asks for it.
  std::string qualified_name() override { return scopes_.qualified_name(); }
  void begin_scope(const std::string& name) override { scopes_.push(name); }
  std::string end_scope() override { return scopes_.pop(); }

 private:
  core::attribute_scope_stack scopes_;
};

// The variable operations made by their operation sets' factories hold no variable yet; a visit
// that stores nothing passes over every attribute name all the same and leaves them without one.
TEST(VariableOps, FactoryMadeOperationsTakeAVisitThatStoresNothing) {
  for (const char* name : {"read_value", "assign"}) {
    for (const std::size_t set : {3u, 6u, 15u}) {
      SCOPED_TRACE(std::string(name) + " of set " + std::to_string(set));
      std::unique_ptr<graph::node_base> made = op_set_by_number(set).create_ignoring_case(name);
      // A set that lacks the name returns null, so this must stop the test before the pointer is
      // used.
      ASSERT_NE(made, nullptr);
      listing_visitor visitor;
      EXPECT_TRUE(made->visit_attributes(visitor));
      EXPECT_FALSE(visitor.names.empty());
    }
  }
  std::unique_ptr<graph::node_base> reader = op_set_by_number(6).create_ignoring_case("read_value");
  listing_visitor visitor;
  ASSERT_TRUE(reader->visit_attributes(visitor));
  EXPECT_EQ(visitor.names.size(), 3u);
  // The visit showed all three names, yet no variable was made from values that were never stored.
  EXPECT_EQ(dynamic_cast<variable_read_op_v6&>(*reader).variable(), nullptr);
  // A reader that holds its variable shows its declaration and keeps it.
  const auto v = variable("[?,3]", core::element_type_f32);
  variable_read_op_v6 declared(v);
  listing_visitor again;
  ASSERT_TRUE(declared.visit_attributes(again));
  // A reader with a variable shows the same names in the same order as an empty one.
  EXPECT_EQ(again.names, visitor.names);
  // The reader must still hold the same object, and the checks below show that its shape and type
  // were not overwritten.
  EXPECT_EQ(declared.variable(), v);
  EXPECT_EQ(core::partial_shape_to_text(v->shape), "[?,3]");
  EXPECT_EQ(v->type, core::element_type_f32);
}

}  // namespace
}  // namespace inferium::ops
