// The one-input operation with a real parameter and the two versions of the Gaussian error linear
// activation: output inference, attributes, copies, set factories and the mode check.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/activation/gaussian_error_linear_mode.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"
#include "inferium/ops/activation/unary_real_parameter_op.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port port(core::element_type t, const char* shape) {
  return input_of(t, core::partial_shape_from_text(shape));
}

// This node passes its input's type and shape straight to the output, so boolean, string and
// dynamic inputs are accepted here, while the Gaussian operations below refuse non-real types.
TEST(UnaryRealParameterOpTest, OutputRepeatsTheInputWhateverItsType) {
  const struct {
    core::element_type type;
    const char* shape;
  } cases[] = {{core::element_type_f32, "[2,?,5]"},
               {core::element_type_boolean, "[3]"},
               {core::element_type_string, "[1]"},
               {core::element_type_i8, "..."},
               {core::element_type_dynamic, "[]"}};
  for (const auto& c : cases) {
    auto node = make_unary_real_parameter_op(port(c.type, c.shape), 1.5);
    EXPECT_EQ(node->output_count(), 1u);
    EXPECT_EQ(node->output_element_type(0), c.type);
    EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_text(c.shape)) << c.shape;
  }
}

// Covers the parameter's route through a visitor, a copy and the set factory. The steps share one
// node and depend on order: the visit changes the parameter, and the copy made afterwards must
// carry the changed value.
TEST(UnaryRealParameterOpTest, ParameterIsVisitedSetAndCopied) {
  auto node = make_unary_real_parameter_op(port(core::element_type_f32, "[2]"), -0.5);
  recording_attribute_visitor visitor;
  // A value stored under the attribute's name is written back during the visit. The visitor notes
  // the old value first, so doubles holds -0.5 while parameter() gives 0.25 afterwards.
  visitor.store_doubles[unary_real_parameter_attribute_name] = 0.25;
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{"begin alpha", "double alpha", "end alpha"}));
  EXPECT_EQ(visitor.doubles["alpha"], -0.5);
  EXPECT_EQ(node->parameter(), 0.25);
  // The parameter comes from the source node, 0.25 and not the -0.5 it was built with, while the
  // element type is inferred again from the new f16 input.
  auto copy = std::dynamic_pointer_cast<unary_real_parameter_op>(
      node->clone_on_inputs({port(core::element_type_f16, "[4]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->parameter(), 0.25);
  EXPECT_EQ(copy->output_element_type(0), core::element_type_f16);
  // An empty input list throws instead of giving a node without an input.
  EXPECT_THROW(node->clone_on_inputs({}), core::general_error);
  // A factory call passes no parameter, so the node starts with the default of 0.0.
  auto from_set = op_set_by_number(1).create_ignoring_case("elu");
  ASSERT_NE(from_set, nullptr);
  EXPECT_EQ(dynamic_cast<unary_real_parameter_op&>(*from_set).parameter(), 0.0);
}

// The dynamic type has to pass as well, because it may still turn out to be real. Refusal comes
// out of the make functions themselves, so a node with an integer or boolean input is never handed
// back.
TEST(GaussianErrorLinearOpTest, BothVersionsPassRealTypesAndRefuseOthers) {
  for (core::element_type t : {core::element_type_f32, core::element_type_f16, core::element_type_bf16,
                               core::element_type_dynamic}) {
    EXPECT_EQ(make_gaussian_error_linear_op_v2(port(t, "[2,3]"))->output_element_type(0), t);
    auto v7 =
        make_gaussian_error_linear_op_v7(port(t, "[?,3]"), gaussian_error_linear_mode::tanh_approximation);
    EXPECT_EQ(v7->output_element_type(0), t);
    EXPECT_EQ(v7->output_partial_shape(0), core::partial_shape_from_text("[?,3]"));
  }
  for (core::element_type t : {core::element_type_i32, core::element_type_boolean, core::element_type_u8}) {
    EXPECT_THROW(make_gaussian_error_linear_op_v2(port(t, "[2]")), core::general_error) << t;
    EXPECT_THROW(make_gaussian_error_linear_op_v7(port(t, "[2]")), core::general_error) << t;
  }
}

TEST(GaussianErrorLinearOpTest, ModeTableAndCheck) {
  const core::enum_text_table& table = gaussian_error_linear_mode_table();
  // Equal addresses show that both calls return one shared table and not a fresh copy.
  EXPECT_EQ(&table, &gaussian_error_linear_mode_table());
  EXPECT_EQ(table.type_name().size(), 25u);
  ASSERT_EQ(table.entries().size(), 2u);
  // Entry order and values belong together: the name of four letters has value 0 and the name of
  // three letters has value 1, which fits "tanh" and "erf".
  EXPECT_EQ(table.entries()[0].name.size(), 4u);
  EXPECT_EQ(table.entries()[0].value, 0);
  EXPECT_EQ(table.entries()[1].name.size(), 3u);
  EXPECT_EQ(table.entries()[1].value, 1);
  EXPECT_EQ(gaussian_error_linear_mode_name(gaussian_error_linear_mode::tanh_approximation), "tanh");
  EXPECT_EQ(gaussian_error_linear_mode_name(gaussian_error_linear_mode::error_function), "erf");
  try {
    // The value 2 is one past the last table entry. FAIL is needed because a call that returned
    // normally would otherwise let the test pass, and the message must hold the table's type name
    // so that a reader can tell which enum was wrong.
    gaussian_error_linear_mode_name(static_cast<gaussian_error_linear_mode>(2));
    FAIL() << "a mode of 2 was accepted";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find(table.type_name()), std::string::npos) << e.what();
  }
}

// The mode travels through a visitor as text, so both directions depend on the name table. The
// node is shared by the steps: it starts at the default erf, is switched to tanh, and must still
// be tanh after the rejected name.
TEST(GaussianErrorLinearOpTest, ModeAttributeGoesThroughItsNames) {
  auto node = make_gaussian_error_linear_op_v7(port(core::element_type_f32, "[2]"));
  EXPECT_EQ(node->mode(), gaussian_error_linear_mode::error_function);
  recording_attribute_visitor visitor;
  // Upper case is deliberate, since names are matched without regard to case when read. On the way
  // out the table's own spelling is used, which is why texts shows "erf", the mode before the
  // write.
  visitor.store_texts[gaussian_error_linear_mode_attribute_name] = "TANH";
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.texts["approximation_mode"], "erf");
  EXPECT_EQ(node->mode(), gaussian_error_linear_mode::tanh_approximation);
  recording_attribute_visitor wrong;
  wrong.store_texts[gaussian_error_linear_mode_attribute_name] = "cubic";
  // An unknown name throws before the mode is assigned, so the node keeps its earlier value.
  EXPECT_THROW(node->visit_attributes(wrong), core::check_failure_error);
  EXPECT_EQ(node->mode(), gaussian_error_linear_mode::tanh_approximation);
  recording_attribute_visitor none;
  // Version 2 has no mode. Its visit succeeds without a single call on the visitor.
  auto v2 = make_gaussian_error_linear_op_v2(port(core::element_type_f32, "[2]"));
  EXPECT_TRUE(v2->visit_attributes(none));
  EXPECT_TRUE(none.calls.empty());
}

TEST(GaussianErrorLinearOpTest, CopiesTakeExactlyOneInput) {
  auto v7 = make_gaussian_error_linear_op_v7(port(core::element_type_f32, "[2]"),
                                             gaussian_error_linear_mode::tanh_approximation);
  // The mode is carried over from the source, while type and shape follow the new input.
  auto copy = std::dynamic_pointer_cast<gaussian_error_linear_op_v7>(
      v7->clone_on_inputs({port(core::element_type_f16, "[5]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mode(), gaussian_error_linear_mode::tanh_approximation);
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[5]"));
  auto v2 = make_gaussian_error_linear_op_v2(port(core::element_type_f32, "[2]"));
  // The cast proves that a version 2 node copies to version 2 and does not move up to the later
  // class.
  EXPECT_NE(std::dynamic_pointer_cast<gaussian_error_linear_op_v2>(
                v2->clone_on_inputs({port(core::element_type_f32, "[1]")})),
            nullptr);
  const graph::output_port a = port(core::element_type_f32, "[1]");
  // Holding both versions as node_ptr sends the calls through the common node interface. Zero and
  // two inputs are the nearest wrong counts on either side of one.
  for (const graph::node_ptr& n : {graph::node_ptr(v2), graph::node_ptr(v7)}) {
    EXPECT_THROW(n->clone_on_inputs({}), core::general_error);
    EXPECT_THROW(n->clone_on_inputs({a, a}), core::general_error);
  }
}

// The same name gives a different class depending on the set: nothing in set 1, version 2 in sets
// 2 and 6, version 7 in sets 7 and 15. The lookups use lower case because case is ignored.
TEST(GaussianErrorLinearOpTest, SetFactoriesAndVersions) {
  auto from_7 = op_set_by_number(7).create_ignoring_case("gelu");
  ASSERT_NE(from_7, nullptr);
  // The raw pointer borrows from from_7, which has to stay alive while v7 is used.
  auto* v7 = dynamic_cast<gaussian_error_linear_op_v7*>(from_7.get());
  ASSERT_NE(v7, nullptr);
  EXPECT_EQ(v7->mode(), gaussian_error_linear_mode::error_function);
  auto from_15 = op_set_by_number(15).create_ignoring_case("gelu");
  EXPECT_NE(dynamic_cast<gaussian_error_linear_op_v7*>(from_15.get()), nullptr);
  for (std::size_t set : {2, 6}) {
    auto from = op_set_by_number(set).create_ignoring_case("gelu");
    EXPECT_NE(dynamic_cast<gaussian_error_linear_op_v2*>(from.get()), nullptr) << set;
  }
  EXPECT_EQ(op_set_by_number(1).create_ignoring_case("gelu"), nullptr);
}

}  // namespace
}  // namespace inferium::ops
