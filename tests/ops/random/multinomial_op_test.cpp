/*
 * Checks shape and type inference of the multinomial node, then its attribute visit, cloning and
 * creation by name. No sampling is run: the assertions look at inferred shapes, element types,
 * flags and seeds. Probabilities are inputs with only a partial shape, while counts are mostly
 * constants, so that the value of the count can reach the inferred shape. The second test depends
 * on its order, because the visit rewrites the node and the clone is expected to carry the
 * rewritten values.
 */
#include "inferium/ops/random/multinomial_op.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port port(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

// The single value fits both shapes used here, {} and {1}, since each holds exactly one element.
graph::output_port count_constant(const core::static_shape& shape, std::int64_t v) {
  return std::make_shared<graph::constant_node>(core::element_type_i32, shape, std::vector<std::int64_t>{v})
      ->output_port(0);
}

std::shared_ptr<multinomial_op> make(const graph::output_port& p, const graph::output_port& c) {
  return make_multinomial_op(p, c, core::element_type_i64, true, false, 5, 9);
}

TEST(MultinomialOpTest, ShapeRule) {
  EXPECT_EQ(make(port("[4,10]"), count_constant({}, 3))->output_partial_shape(0),
            core::partial_shape_from_text("[4,3]"));
  EXPECT_EQ(make(port("[4,10]"), count_constant({1}, 3))->output_partial_shape(0),
            core::partial_shape_from_text("[4,3]"));
  // A count that is an input and not a constant has no value during inference, so the second
  // dimension stays unknown.
  EXPECT_EQ(make(port("[4,10]"), port("[]", core::element_type_i32))->output_partial_shape(0),
            core::partial_shape_from_text("[4,?]"));
  // Unknown rank of the probabilities wins over the known count of 3: the output has unknown rank,
  // not [?,3].
  EXPECT_EQ(make(port("..."), count_constant({}, 3))->output_partial_shape(0),
            core::partial_shape_from_text("..."));
  EXPECT_EQ(make(port("[?,10]"), port("...", core::element_type_i32))->output_partial_shape(0),
            core::partial_shape_from_text("[?,?]"));
  EXPECT_EQ(make(port("[4,10]"), count_constant({}, 3))->output_element_type(0), core::element_type_i64);
  // Failures: count of shape [2], probabilities of rank 3, a negative count, wrong element types.
  EXPECT_THROW(make(port("[4,10]"), port("[2]", core::element_type_i32)), core::general_error);
  EXPECT_THROW(make(port("[4,10,2]"), count_constant({}, 3)), core::general_error);
  EXPECT_THROW(make(port("[4,10]"), count_constant({}, -3)), core::general_error);
  EXPECT_THROW(make(port("[4,10]", core::element_type_i32), count_constant({}, 3)), core::general_error);
  EXPECT_THROW(make(port("[4,10]"), port("[]", core::element_type_f32)), core::general_error);
  EXPECT_THROW(make(port("[4,10]"), port("[]", core::element_type_boolean)), core::general_error);
  // Dynamic element types are accepted on both inputs, unlike the concrete wrong types above.
  EXPECT_NO_THROW(make(port("[4,10]", core::element_type_dynamic), port("[]", core::element_type_dynamic)));
}

TEST(MultinomialOpTest, AttributesCopyAndFactory) {
  auto node = make_multinomial_op(port("[4,10]"), count_constant({}, 2), core::element_type_i32, true, false,
                                  std::numeric_limits<std::uint64_t>::max(), 7);
  recording_attribute_visitor visitor;
  // Values put in the store maps replace the node's own during the visit, while texts and ints
  // keep what the node held before: "i32" is recorded, yet the node ends with i64.
  visitor.store_texts["convert_type"] = "i64";
  visitor.store_ints["op_seed"] = 11;
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.texts["convert_type"], "i32");
  // The seed is reported as a signed integer, so the largest unsigned 64-bit value, with all bits
  // set, reads as -1; seed_a still returns the full unsigned value.
  EXPECT_EQ(visitor.ints["global_seed"], -1);
  EXPECT_EQ(node->sampled_index_type(), core::element_type_i64);
  EXPECT_EQ(node->seed_b(), 11u);
  EXPECT_EQ(node->seed_a(), std::numeric_limits<std::uint64_t>::max());
  std::vector<std::string> fields;
  for (const auto& c : visitor.calls) {
    if (c.rfind("begin ", 0) != 0 && c.rfind("end ", 0) != 0) fields.push_back(c.substr(c.find(' ') + 1));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"convert_type", "with_replacement", "log_probs", "global_seed",
                                              "op_seed"}));

  auto copy = std::dynamic_pointer_cast<multinomial_op>(
      node->clone_on_inputs({port("[2,5]"), count_constant({}, 4)}));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->sampling_flag_a());
  EXPECT_FALSE(copy->sampling_flag_b());
  // The factory call passed 7, so 11 here shows that the clone takes the seed written by the
  // visit.
  EXPECT_EQ(copy->seed_b(), 11u);
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[2,4]"));
  EXPECT_EQ(copy->output_element_type(0), core::element_type_i64);
  EXPECT_THROW(node->clone_on_inputs({port("[2,5]")}), core::general_error);

  auto made = op_set_by_number(13).create_ignoring_case("multinomial");
  auto* typed = dynamic_cast<multinomial_op*>(made.get());
  ASSERT_NE(typed, nullptr);
  // A node created by name starts with no usable index type; the setter must supply one.
  EXPECT_EQ(typed->sampled_index_type(), core::element_type_undefined);
  typed->set_output_element_type(core::element_type_i32);
  EXPECT_EQ(typed->sampled_index_type(), core::element_type_i32);
}

}  // namespace
}  // namespace inferium::ops
