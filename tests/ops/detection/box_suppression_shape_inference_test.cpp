#include "inferium/ops/detection/box_suppression_shape_inference.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// A node over the given ports: the rules only read its inputs.
class suppression_probe final : public op_base {
 public:
  explicit suppression_probe(const graph::output_port_list& inputs) : op_base(inputs) {}
  void validate_node() override {}
  const core::type_info_record& node_type_info() const override { return graph::common_op_type_info(); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Boxes, scores and, when given, a constant maximum count; further scalar inputs up to `count`.
std::shared_ptr<suppression_probe> probe(const char* boxes, const char* scores,
                                         std::optional<std::int64_t> max_count, std::size_t count = 5,
                                         const char* third = "[]") {
  graph::output_port_list ports{input_of(core::element_type_f32, ps(boxes)),
                                input_of(core::element_type_f32, ps(scores))};
  if (count > 2) {
    ports.push_back(max_count
                        ? std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                                 std::vector<std::int64_t>{*max_count})
                              ->output_port(0)
                        : input_of(core::element_type_i64, ps("[]")));
  }
  for (std::size_t i = 3; i < count; ++i)
    ports.push_back(input_of(core::element_type_f32, ps(i == 3 ? third : "[]")));
  return std::make_shared<suppression_probe>(ports);
}

shape_list shapes_of(const graph::node_base& n) {
  shape_list s;
  for (std::uint64_t i = 0; i < n.input_count(); ++i) s.push_back(n.input_partial_shape(i));
  return s;
}

TEST(BoxSuppressionShapeTest, ThreeRulesOverTheWorkedCases) {
  struct row {
    const char* boxes;
    const char* scores;
    std::optional<std::int64_t> max_count;
    const char* scored_interval;
    const char* scored_exact;
    const char* single;
    const char* batched;
  };
  const row rows[] = {
      {"[2,100,4]", "[2,3,100]", 10, "[0..60,3]", "[60,3]", "[60,3]", "[60,3]"},
      {"[2,100,4]", "[2,3,100]", 500, "[0..600,3]", "[600,3]", "[600,3]", "[600,3]"},
      {"[2,?,4]", "[2,3,?]", 10, "[?,3]", "[?,3]", "[?,3]", "[?,3]"},
      {"[2,100,4]", "[2,3,100]", std::nullopt, "[?,3]", "[?,3]", "[?,3]", "[?,3]"},
      {"...", "[2,3,100]", 10, "[?,3]", "[?,3]", "[?,3]", "[?,3]"},
      {"[2,100,4]", "...", 10, "[?,3]", "[?,3]", "[?,3]", "[?,3]"},
      {"[2,3,4]", "[2,1,3]", 3, "[0..6,3]", "[6,3]", "[6,3]", "[6,3]"},
      // A negative maximum selects nothing.
      {"[2,100,4]", "[2,3,100]", -4, "[0,3]", "[0,3]", "[0,3]", "[0,3]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.boxes) + " " + r.scores);
    auto n = probe(r.boxes, r.scores, r.max_count);
    const shape_list s = shapes_of(*n);
    const shape_list interval = scored_box_suppression_shape_infer(*n, s, empty_tensor_accessor(), false);
    ASSERT_EQ(interval.size(), 3u);
    EXPECT_EQ(interval[0], ps(r.scored_interval));
    EXPECT_EQ(interval[1], ps(r.scored_interval));
    EXPECT_EQ(interval[2], ps("[1]"));
    EXPECT_EQ(scored_box_suppression_shape_infer(*n, s, empty_tensor_accessor(), true)[0],
              ps(r.scored_exact));
    box_suppression_input_checks(*n, s);
    EXPECT_EQ(box_suppression_single_output_shape(*n, s, empty_tensor_accessor()), ps(r.single));
    EXPECT_EQ(batched_box_suppression_output_shape(*n, s, empty_tensor_accessor()), ps(r.batched));
  }
}

TEST(BoxSuppressionShapeTest, InputCountsAndScalarShapes) {
  // {1} for input 3 passes the scored checks and fails the single-output checks.
  auto one = probe("[2,100,4]", "[2,3,100]", 10, 5, "[1]");
  EXPECT_NO_THROW(scored_box_suppression_shape_infer(*one, shapes_of(*one), empty_tensor_accessor(), false));
  EXPECT_THROW(box_suppression_input_checks(*one, shapes_of(*one)), core::general_error);
  auto dynamic_rank = probe("[2,100,4]", "[2,3,100]", 10, 5, "...");
  EXPECT_NO_THROW(box_suppression_input_checks(*dynamic_rank, shapes_of(*dynamic_rank)));
  auto two = probe("[2,100,4]", "[2,3,100]", 10, 5, "[2]");
  EXPECT_THROW(scored_box_suppression_shape_infer(*two, shapes_of(*two), empty_tensor_accessor(), false),
               core::general_error);

  auto seven = probe("[2,100,4]", "[2,3,100]", 10, 7);
  EXPECT_THROW(scored_box_suppression_shape_infer(*seven, shapes_of(*seven), empty_tensor_accessor(), false),
               core::general_error);
  auto six = probe("[2,100,4]", "[2,3,100]", 10, 6);
  EXPECT_NO_THROW(scored_box_suppression_shape_infer(*six, shapes_of(*six), empty_tensor_accessor(), false));
  EXPECT_THROW(box_suppression_input_checks(*six, shapes_of(*six)), core::general_error);
  const shape_list single{ps("[2,100,4]")};
  EXPECT_THROW(box_suppression_input_checks(*six, single), core::general_error);
  EXPECT_THROW(scored_box_suppression_shape_infer(*six, single, empty_tensor_accessor(), false),
               core::general_error);
  auto minimal = probe("[2,100,4]", "[2,3,100]", std::nullopt, 2);
  EXPECT_EQ(
      scored_box_suppression_shape_infer(*minimal, shapes_of(*minimal), empty_tensor_accessor(), false)[0],
      ps("[?,3]"));
}

TEST(BoxSuppressionShapeTest, DimensionChecks) {
  struct row {
    const char* boxes;
    const char* scores;
    std::int64_t values_per_box;
    bool ok;
  };
  const row rows[] = {
      {"[2,100,4]", "[3,3,100]", 4, false}, {"[2,100,4]", "[2,3,99]", 4, false},
      {"[2,100,5]", "[2,3,100]", 4, false}, {"[2,100,4]", "[2,3,100]", 5, false},
      {"[2,100,5]", "[2,3,100]", 5, true},  {"[2,100]", "[2,3,100]", 4, false},
      {"[2,100,4]", "[2,3]", 4, false},     {"[2,100,5]", "...", 4, false},
      {"[?,?,?]", "[2,3,100]", 4, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.boxes) + " " + r.scores);
    auto n = probe(r.boxes, r.scores, 10);
    const shape_list s = shapes_of(*n);
    if (r.ok) {
      EXPECT_NO_THROW(box_suppression_input_checks(*n, s, r.values_per_box));
      EXPECT_NO_THROW(
          scored_box_suppression_shape_infer(*n, s, empty_tensor_accessor(), false, r.values_per_box));
    } else {
      EXPECT_THROW(box_suppression_input_checks(*n, s, r.values_per_box), core::general_error);
      EXPECT_THROW(
          scored_box_suppression_shape_infer(*n, s, empty_tensor_accessor(), false, r.values_per_box),
          core::general_error);
    }
  }
}

}  // namespace
}  // namespace inferium::ops
