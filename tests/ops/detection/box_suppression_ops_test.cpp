#include "inferium/ops/detection/box_suppression_ops.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/op_set.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port in(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

graph::output_port count_constant(std::int64_t v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{}, &v)
      ->output_port(0);
}

std::string text(const core::partial_shape& s) { return core::partial_shape_to_text(s); }

// The five inputs of a suppression node over the given box and score shapes and a constant count.
graph::output_port_list five(const char* boxes, const char* scores, std::int64_t count,
                             core::element_type box_type = core::element_type_f32) {
  return {in(boxes, box_type), in(scores, box_type), count_constant(count), in("[]"), in("[]")};
}

TEST(BoxSuppressionOps, ShapesOfAllSixClasses) {
  struct shape_case {
    const char *boxes, *scores;
    std::int64_t count;
    const char *single, *batched, *scored;
  };
  // single and batched: min(count, boxes) x batches x classes (the rows that evaluation writes);
  // scored: [0, min(count, boxes)] x batches x classes.
  const shape_case cases[] = {
      {"[2,100,4]", "[2,3,100]", 10, "[60,3]", "[60,3]", "[..60,3]"},
      {"[1,5,4]", "[1,4,5]", 10, "[20,3]", "[20,3]", "[..20,3]"},
      {"[2,3,4]", "[2,1,3]", 3, "[6,3]", "[6,3]", "[..6,3]"},
      {"[?,3,4]", "[?,1,3]", 3, "[?,3]", "[?,3]", "[?,3]"},
      {"[2,100,4]", "[2,3,100]", -4, "[0,3]", "[0,3]", "[0,3]"},
      {"...", "[2,3,100]", 10, "[?,3]", "[?,3]", "[?,3]"},
      {"[2,?,4]", "[2,3,?]", 10, "[?,3]", "[?,3]", "[?,3]"},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(std::string(c.boxes) + " " + c.scores);
    const graph::output_port_list p = five(c.boxes, c.scores, c.count);
    auto single = make_box_suppression_op(p[0], p[1], p[2], p[3], p[4]);
    EXPECT_EQ(text(single->output_partial_shape(0)), c.single);
    EXPECT_EQ(single->output_element_type(0), box_suppression_output_type);
    auto typed =
        make_typed_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, true, core::element_type_i32);
    EXPECT_EQ(text(typed->output_partial_shape(0)), c.single);
    EXPECT_EQ(typed->output_element_type(0), core::element_type_i32);
    auto batched = make_batched_box_suppression_op(p[0], p[1], p[2], p[3], p[4]);
    EXPECT_EQ(text(batched->output_partial_shape(0)), c.batched);
    auto scored = std::make_shared<scored_box_suppression_op>(p);
    auto second = std::make_shared<scored_box_suppression_second_op>(p);
    for (const auto& node : std::vector<graph::node_ptr>{scored, second}) {
      ASSERT_EQ(node->output_count(), 3u);
      EXPECT_EQ(text(node->output_partial_shape(0)), c.scored);
      EXPECT_EQ(text(node->output_partial_shape(1)), c.scored);
      EXPECT_EQ(text(node->output_partial_shape(2)), "[1]");
      EXPECT_EQ(node->output_element_type(0), core::element_type_i64);
      EXPECT_EQ(node->output_element_type(1), scored_box_suppression_scores_type);
      EXPECT_EQ(node->output_element_type(2), core::element_type_i64);
    }
  }
  const graph::output_port_list r = five("[2,100,5]", "[2,3,100]", 10);
  auto rotated = make_rotated_box_suppression_op(r[0], r[1], r[2], r[3], r[4], true, core::element_type_i32);
  EXPECT_EQ(text(rotated->output_partial_shape(0)), "[..60,3]");
  EXPECT_EQ(rotated->output_element_type(0), core::element_type_i32);
  EXPECT_EQ(rotated->output_element_type(1), rotated_box_suppression_scores_type);
  EXPECT_EQ(text(rotated->output_partial_shape(2)), "[1]");
  // Four values per box are refused by the rotated class and five by the others.
  const graph::output_port_list four = five("[2,100,4]", "[2,3,100]", 10);
  EXPECT_THROW(make_rotated_box_suppression_op(four[0], four[1], four[2], four[3], four[4]),
               graph::node_check_error);
  EXPECT_THROW(make_box_suppression_op(r[0], r[1], r[2], r[3], r[4]), graph::node_check_error);
}

TEST(BoxSuppressionOps, ScoredClassesTakeTheInputsGiven) {
  for (std::size_t n = 2; n <= 6; ++n) {
    graph::output_port_list p = {in("[1,6,4]"), in("[1,2,6]")};
    if (n > 2) p.push_back(count_constant(3));
    while (p.size() < n) p.push_back(in("[]"));
    auto node = std::make_shared<scored_box_suppression_op>(p);
    EXPECT_EQ(node->input_count(), n);
    EXPECT_EQ(text(node->output_partial_shape(0)), n > 2 ? "[..6,3]" : "[?,3]") << n;
  }
  graph::output_port_list seven = five("[1,6,4]", "[1,2,6]", 3);
  seven.push_back(in("[]"));
  seven.push_back(in("[]"));
  EXPECT_THROW(std::make_shared<scored_box_suppression_op>(seven), graph::node_check_error);
}

TEST(BoxSuppressionOps, ElementTypeRules) {
  // A typed node with an f32 index type fails at construction.
  const graph::output_port_list p = five("[1,6,4]", "[1,2,6]", 3);
  EXPECT_THROW(make_typed_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, true, core::element_type_f32),
               graph::node_check_error);
  // A batched node built empty with that type and validated later does not check it.
  batched_box_suppression_op empty;
  {
    recording_attribute_visitor v;
    v.store_texts[index_type_attribute_name] = "f32";
    empty.visit_attributes(v);
  }
  EXPECT_EQ(empty.index_element_type(), core::element_type_f32);
  empty.set_input_sources({p[0], p[1]});
  EXPECT_NO_THROW(empty.run_validation());
  EXPECT_EQ(empty.output_element_type(0), core::element_type_f32);

  struct type_case {
    core::element_type boxes, count;
    bool scored_passes, rotated_passes;
  };
  const type_case cases[] = {
      {core::element_type_f32, core::element_type_i64, true, true},
      {core::element_type_f64, core::element_type_i64, false, true},
      {core::element_type_f32, core::element_type_f32, true, false},
      {core::element_type_dynamic, core::element_type_dynamic, true, true},
      {core::element_type_i32, core::element_type_i32, false, false},
  };
  for (const type_case& c : cases) {
    const graph::output_port_list s = {in("[1,6,4]", c.boxes), in("[1,2,6]", c.boxes), in("[]", c.count),
                                       in("[]"), in("[]")};
    const graph::output_port_list r = {in("[1,6,5]", c.boxes), in("[1,2,6]", c.boxes), in("[]", c.count),
                                       in("[]"), in("[]")};
    if (c.scored_passes) {
      EXPECT_NO_THROW(std::make_shared<scored_box_suppression_second_op>(s)) << c.boxes << " " << c.count;
    } else {
      EXPECT_THROW(std::make_shared<scored_box_suppression_second_op>(s), graph::node_check_error)
          << c.boxes << " " << c.count;
    }
    if (c.rotated_passes) {
      EXPECT_NO_THROW(make_rotated_box_suppression_op(r[0], r[1], r[2], r[3], r[4]))
          << c.boxes << " " << c.count;
    } else {
      EXPECT_THROW(make_rotated_box_suppression_op(r[0], r[1], r[2], r[3], r[4]), graph::node_check_error)
          << c.boxes << " " << c.count;
    }
  }
  // A scored node's soft-suppression parameter must be real too; the index type i32 or i64.
  graph::output_port_list sixth = five("[1,6,4]", "[1,2,6]", 3);
  sixth.push_back(in("[]", core::element_type_i32));
  EXPECT_THROW(std::make_shared<scored_box_suppression_op>(sixth), graph::node_check_error);
  EXPECT_THROW(std::make_shared<scored_box_suppression_op>(p, scored_box_suppression_box_encoding::corner,
                                                           true, core::element_type_u32),
               graph::node_check_error);
}

// The value of a scalar constant that a copy added.
template <typename T>
T scalar_of(const graph::node_ptr& node, std::uint64_t input) {
  auto c = std::dynamic_pointer_cast<graph::constant_node>(node->input_source_node(input));
  EXPECT_NE(c, nullptr) << "input " << input;
  if (!c) return T{};
  EXPECT_TRUE(c->output_partial_shape(0) == core::partial_shape_from_lengths({}));
  T v{};
  std::memcpy(&v, c->data(), sizeof(T));
  return v;
}

TEST(BoxSuppressionOps, CopiesOfEmptyNodesGetDefaultConstants) {
  struct copy_case {
    std::unique_ptr<graph::node_base> node;
    const char* name;
  };
  copy_case cases[] = {{std::make_unique<box_suppression_op>(), "box"},
                       {std::make_unique<typed_box_suppression_op>(), "typed"},
                       {std::make_unique<batched_box_suppression_op>(), "batched"}};
  for (copy_case& c : cases) {
    SCOPED_TRACE(c.name);
    c.node->set_input_sources({in("[1,6,4]"), in("[1,2,6]")});
    c.node->run_validation();
    const graph::node_ptr copy = c.node->clone_on_inputs({in("[1,6,4]"), in("[1,2,6]")});
    ASSERT_EQ(copy->input_count(), 5u);
    EXPECT_EQ(copy->node_type_info().version, c.node->node_type_info().version);
    EXPECT_EQ(copy->input_element_type(2), box_suppression_default_count_type);
    EXPECT_EQ(scalar_of<std::int64_t>(copy, 2), 0);
    for (std::uint64_t i : {3u, 4u}) {
      EXPECT_EQ(copy->input_element_type(i), scored_box_suppression_scores_type);
      EXPECT_EQ(scalar_of<float>(copy, i), 0.0f);
    }
    // The new list must be as long as the node's input list.
    EXPECT_THROW(c.node->clone_on_inputs({in("[1,6,4]"), in("[1,2,6]"), in("[]")}), graph::node_check_error);
  }
  // A three-input node keeps the given count input and gets the two thresholds.
  box_suppression_op three;
  three.set_input_sources({in("[1,6,4]"), in("[1,2,6]"), count_constant(2)});
  three.run_validation();
  EXPECT_EQ(text(three.output_partial_shape(0)), "[4,3]");
  const graph::node_ptr copy = three.clone_on_inputs({in("[1,6,4]"), in("[1,2,6]"), count_constant(2)});
  EXPECT_EQ(copy->input_count(), 5u);
  EXPECT_EQ(text(copy->output_partial_shape(0)), "[4,3]");

  // Scored copies keep their count; the rotated class needs five.
  auto scored = std::make_shared<scored_box_suppression_op>(
      graph::output_port_list{in("[1,6,4]"), in("[1,2,6]"), count_constant(2)},
      scored_box_suppression_box_encoding::center, false, core::element_type_i32);
  auto scored_copy = std::dynamic_pointer_cast<scored_box_suppression_op>(
      scored->clone_on_inputs({in("[1,6,4]"), in("[1,2,6]"), count_constant(2)}));
  ASSERT_NE(scored_copy, nullptr);
  EXPECT_EQ(scored_copy->input_count(), 3u);
  EXPECT_EQ(scored_copy->box_encoding(), scored_box_suppression_box_encoding::center);
  EXPECT_FALSE(scored_copy->sort_descending());
  EXPECT_EQ(scored_copy->index_element_type(), core::element_type_i32);
  EXPECT_NE(error_text([&] {
              scored->clone_on_inputs({in("[1,6,4]"), in("[1,2,6]")});
            }).find("expected 3 inputs"),
            std::string::npos);

  const graph::output_port_list r = five("[1,6,5]", "[1,2,6]", 2);
  auto rotated =
      make_rotated_box_suppression_op(r[0], r[1], r[2], r[3], r[4], false, core::element_type_i32, false);
  auto rotated_copy = std::dynamic_pointer_cast<rotated_box_suppression_op>(rotated->clone_on_inputs(r));
  ASSERT_NE(rotated_copy, nullptr);
  EXPECT_FALSE(rotated_copy->sort_descending());
  EXPECT_FALSE(rotated_copy->clockwise());
  EXPECT_EQ(rotated_copy->index_element_type(), core::element_type_i32);
  rotated_box_suppression_op short_rotated;
  short_rotated.set_input_sources({r[0], r[1], r[2], r[3]});
  EXPECT_THROW(short_rotated.run_validation(), graph::node_check_error);
  EXPECT_THROW(short_rotated.clone_on_inputs({r[0], r[1], r[2], r[3]}), graph::node_check_error);
}

TEST(BoxSuppressionOps, AttributesAndRecords) {
  struct visit_case {
    std::unique_ptr<graph::node_base> node;
    std::vector<std::size_t> lengths;
  };
  visit_case cases[] = {
      {std::make_unique<box_suppression_op>(), {12, 22}},
      {std::make_unique<typed_box_suppression_op>(), {12, 22, 11}},
      {std::make_unique<batched_box_suppression_op>(), {12, 22, 11}},
      {std::make_unique<scored_box_suppression_op>(), {12, 22, 11}},
      {std::make_unique<scored_box_suppression_second_op>(), {12, 22, 11}},
      {std::make_unique<rotated_box_suppression_op>(), {22, 11, 9}},
  };
  for (visit_case& c : cases) {
    recording_attribute_visitor v;
    EXPECT_TRUE(c.node->visit_attributes(v));
    std::vector<std::size_t> lengths;
    for (const std::string& call : v.calls) {
      if (call.rfind("begin ", 0) == 0) lengths.push_back(call.size() - 6);
    }
    EXPECT_EQ(lengths, c.lengths) << c.node->node_type_info().version;
  }
  // Defaults: corner encoding, sorted, i64 indices; the box encoding reads back as text.
  recording_attribute_visitor v;
  scored_box_suppression_op scored;
  v.store_texts[box_encoding_attribute_name] = "CENTER";
  scored.visit_attributes(v);
  EXPECT_EQ(v.texts[box_encoding_attribute_name], "corner");
  EXPECT_EQ(v.texts[index_type_attribute_name], "i64");
  EXPECT_EQ(scored.box_encoding(), scored_box_suppression_box_encoding::center);
  EXPECT_TRUE(scored.sort_descending());

  // Five versions of one name; the batched class's parent is the typed class's record.
  const core::type_info_record* versioned[] = {
      &box_suppression_op::type_info(), &typed_box_suppression_op::type_info(),
      &batched_box_suppression_op::type_info(), &scored_box_suppression_op::type_info(),
      &scored_box_suppression_second_op::type_info()};
  for (const core::type_info_record* r : versioned) {
    EXPECT_STREQ(r->name, box_suppression_op::type_info().name);
    for (const core::type_info_record* o : versioned) {
      if (o != r) {
        EXPECT_STRNE(r->version, o->version);
      }
    }
  }
  EXPECT_STRNE(rotated_box_suppression_op::type_info().name, box_suppression_op::type_info().name);
  EXPECT_EQ(batched_box_suppression_op::type_info().parent, &typed_box_suppression_op::type_info());
  EXPECT_EQ(scored_box_suppression_op::type_info().parent, &graph::common_op_type_info());
  // The rotated class's setters.
  rotated_box_suppression_op rotated;
  rotated.set_clockwise(false);
  rotated.set_sort_descending(false);
  rotated.set_index_element_type(core::element_type_i32);
  EXPECT_FALSE(rotated.clockwise());
  EXPECT_FALSE(rotated.sort_descending());
  EXPECT_EQ(rotated.index_element_type(), core::element_type_i32);
}

TEST(BoxSuppressionOps, OperationSetsCreateTheVersionOfTheirSet) {
  // The name resolves to the newest version that a set holds.
  const struct {
    std::size_t set;
    const core::type_info_record* record;
  } cases[] = {{1, &box_suppression_op::type_info()},
               {3, &typed_box_suppression_op::type_info()},
               {4, &batched_box_suppression_op::type_info()},
               {8, &scored_box_suppression_op::type_info()},
               {9, &scored_box_suppression_second_op::type_info()},
               {13, &scored_box_suppression_second_op::type_info()}};
  const std::string name = box_suppression_op::type_info().name;
  for (const auto& c : cases) {
    const std::unique_ptr<graph::node_base> node = op_set_by_number(c.set).create_ignoring_case(name);
    ASSERT_NE(node, nullptr) << c.set;
    EXPECT_EQ(&node->node_type_info(), c.record) << c.set;
  }
  EXPECT_FALSE(op_set_by_number(12).contains(rotated_box_suppression_op::type_info()));
  EXPECT_TRUE(op_set_by_number(13).contains(rotated_box_suppression_op::type_info()));
}

}  // namespace
}  // namespace inferium::ops
