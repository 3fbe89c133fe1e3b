/*
 * Tests an operator that returns its data input's shape and type unchanged while checking a second
 * input that lists axes. The axes may be a constant, whose values are checked against the data's
 * rank, or an ordinary input, for which only rank, count and element type can be checked. The
 * remaining tests read the node's attributes through a recording visitor and clone the node onto
 * new inputs.
 */
#include "inferium/ops/normalization/axes_coefficient_op.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using core::partial_shape_from_text;

// Gives the error message, or a fixed text when the action succeeds. AxesChecks compares against
// that exact text for the rows that must be accepted, so the two have to change together.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no failure";
}

// Makes a one-dimensional constant whose length is the number of values, the form the operator
// requires for axes.
graph::output_port axes_constant(core::element_type type, const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(type, core::static_shape{values.size()}, values)
      ->output_port(0);
}

graph::output_port data_of(const char* shape) {
  return testing::input_of(core::element_type_f32, partial_shape_from_text(shape));
}

// The four attribute values all differ, so an exchange of two of them would show up in
// AttributesAndCopy.
std::shared_ptr<axes_coefficient_op> build(const graph::output_port& data, const graph::output_port& axes) {
  return make_axes_coefficient_op(data, axes, 0.5, 0.75, 2.0, 5);
}

TEST(AxesCoefficientOp, PassesTheDataThrough) {
  auto node = build(data_of("[2,3,4]"), axes_constant(core::element_type_i64, {1, 2}));
  EXPECT_EQ(node->output_partial_shape(0), partial_shape_from_text("[2,3,4]"));
  EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  // The axes come back as a set, so order and duplicates are lost: {2, 2, 0} below yields {0, 2}.
  EXPECT_EQ(read_constant_axes(*node), (std::set<std::int64_t>{1, 2}));
  EXPECT_EQ(read_constant_axes(*build(data_of("[2,3,4]"), axes_constant(core::element_type_i32, {2, 2, 0}))),
            (std::set<std::int64_t>{0, 2}));
  // Not a constant: no values, only the rank, count and type checks.
  auto open =
      build(data_of("[2,3,4]"), testing::input_of(core::element_type_i64, partial_shape_from_text("[2]")));
  // An empty set here means that the values are not known while the graph is being built; it is
  // not an error.
  EXPECT_TRUE(read_constant_axes(*open).empty());
  EXPECT_EQ(
      build(data_of("[2,?,4]"), testing::input_of(core::element_type_i64, partial_shape_from_text("...")))
          ->output_partial_shape(0),
      partial_shape_from_text("[2,?,4]"));
}

struct axes_case {
  const char* name;
  const char* data;
  // A function rather than a ready port, so the input is created inside failure_text, under the
  // trace of its own row.
  std::function<graph::output_port()> axes;
  const char* failure;  // nullptr: accepted
};

TEST(AxesCoefficientOp, AxesChecks) {
  // For data of rank 3 the accepted axes run from -3 to 2, so 3 and -100 are refused while -1 and
  // -3 pass. The [4] row has no values to inspect and fails on its count alone, 4 against rank 3.
  // With data of unknown rank there is no limit to compare with, so even axis 7 is accepted.
  const std::vector<axes_case> cases = {
      {"axis 3 of rank 3", "[2,3,4]", [] { return axes_constant(core::element_type_i64, {3}); },
       "outside the data"},
      {"axis -1", "[2,3,4]", [] { return axes_constant(core::element_type_i64, {-1}); }, nullptr},
      {"axis -3", "[2,3,4]", [] { return axes_constant(core::element_type_i64, {-3}); }, nullptr},
      // A negative axis that reaches before the first axis is refused too.
      {"axis -100", "[2,3,4]", [] { return axes_constant(core::element_type_i64, {-100}); },
       "outside the data"},
      {"axes [2,1]", "[2,3,4]",
       [] { return testing::input_of(core::element_type_i64, partial_shape_from_text("[2,1]")); },
       "one-dimensional"},
      {"axes of unknown shape", "[2,3,4]",
       [] { return testing::input_of(core::element_type_i64, partial_shape_from_text("[?]")); }, nullptr},
      {"four axes of rank 3", "[2,3,4]",
       [] { return testing::input_of(core::element_type_i64, partial_shape_from_text("[4]")); }, "more axes"},
      {"f32 axes", "[2,3,4]",
       [] { return testing::input_of(core::element_type_f32, partial_shape_from_text("[1]")); },
       "integer element"},
      {"boolean axes", "[2,3,4]",
       [] { return testing::input_of(core::element_type_boolean, partial_shape_from_text("[1]")); },
       "integer element"},
      {"data of unknown rank", "...", [] { return axes_constant(core::element_type_i64, {7}); }, nullptr},
  };
  for (const axes_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string what = failure_text([&] { build(data_of(c.data), c.axes()); });
    // The null case must be split off first, because searching a string for a null pointer is
    // undefined.
    if (c.failure == nullptr) {
      EXPECT_EQ(what, "no failure");
    } else {
      EXPECT_NE(what.find(c.failure), std::string::npos) << what;
    }
  }
}

// Records the names of the visited attributes and the real values.
class recording_visitor final : public core::attribute_visitor {
 public:
  void on_double_adapter(const std::string& name, core::double_attribute_adapter& a) override {
    names.push_back(name);
    reals.push_back(a.get());
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& a) override {
    names.push_back(name);
    integer = a.get();
  }
  // List, enum and other attributes record just their names, which is enough for an unexpected one
  // to break the comparison of names in the test.
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter&) override { names.push_back(name); }
  // Gives the innermost open scope, or an empty string outside any scope.
  std::string qualified_name() override { return scopes.empty() ? std::string() : scopes.back(); }
  void begin_scope(const std::string& name) override { scopes.push_back(name); }
  std::string end_scope() override {
    // Copied before the pop destroys it. A scope must be open, since back() on an empty vector is
    // undefined.
    std::string s = scopes.back();
    scopes.pop_back();
    return s;
  }
  std::vector<std::string> names, scopes;
  std::vector<double> reals;
  std::int64_t integer = 0;
};

TEST(AxesCoefficientOp, AttributesAndCopy) {
  auto node = build(data_of("[2,3,4]"), axes_constant(core::element_type_i64, {1}));
  recording_visitor v;
  EXPECT_TRUE(node->visit_attributes(v));
  // Compares the order of the visits as well as the names; the reals below rely on the same order.
  EXPECT_EQ(v.names, (std::vector<std::string>{"alpha", "beta", "bias", "size"}));
  EXPECT_EQ(v.reals, (std::vector<double>{0.5, 0.75, 2.0}));
  EXPECT_EQ(v.integer, 5);
  // The new data has rank 2 and the new axis is 0, so the copy is checked against its own inputs
  // while the attributes come from the original node.
  const auto copy = std::dynamic_pointer_cast<axes_coefficient_op>(
      node->clone_on_inputs({data_of("[5,6]"), axes_constant(core::element_type_i64, {0})}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->coefficient_2(), 0.75);
  EXPECT_EQ(copy->size_value(), 5);
  EXPECT_EQ(copy->output_partial_shape(0), partial_shape_from_text("[5,6]"));
  // The axes input is required, so cloning with the data alone throws.
  EXPECT_THROW(node->clone_on_inputs({data_of("[5,6]")}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
