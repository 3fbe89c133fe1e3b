#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/broadcast_driver.hpp"

namespace inferium::ops {
namespace {

using core::broadcast_kind;

broadcast_plan plan_of(std::vector<shape_lengths> shapes, core::broadcast_spec spec, std::size_t base = 0) {
  std::vector<const shape_lengths*> pointers;
  for (const shape_lengths& s : shapes) pointers.push_back(&s);
  return plan_broadcast(pointers, spec, base);
}

// Axes over which every input keeps its pattern merge into one, so the innermost row is as long
// as it can be and the per-channel operand is a scalar along it.
TEST(BroadcastPlan, MergesAxesThatKeepTheirPattern) {
  const broadcast_plan plan =
      plan_of({{8, 64, 112, 112}, {1, 64, 1, 1}}, {broadcast_kind::right_aligned, 0});
  EXPECT_EQ(plan.lengths, (shape_lengths{8, 64, 12544}));
  ASSERT_EQ(plan.strides.size(), 3u);
  EXPECT_EQ(plan.strides[0][0], 64u * 12544);
  EXPECT_EQ(plan.strides[0][1], 0u);
  EXPECT_EQ(plan.strides[1][1], 1u);
  EXPECT_EQ(plan.strides[2][0], 1u);
  EXPECT_EQ(plan.strides[2][1], 0u);
  EXPECT_EQ(plan.count, 8u * 64 * 12544);

  const broadcast_plan same = plan_of({{2, 3, 4}, {2, 3, 4}}, {broadcast_kind::none, 0});
  EXPECT_EQ(same.lengths, (shape_lengths{24}));
  const broadcast_plan scalar = plan_of({{}, {}}, {broadcast_kind::right_aligned, 0});
  EXPECT_EQ(scalar.lengths, (shape_lengths{1}));
  EXPECT_EQ(scalar.count, 1u);
}

TEST(BroadcastPlan, AxisAlignedInputsLineUpFromTheAxisWithTrailingOnesDropped) {
  const broadcast_plan plan = plan_of({{2, 3, 4}, {3, 4, 1}}, {broadcast_kind::axis_aligned, 1});
  EXPECT_EQ(plan.output_shape, (shape_lengths{2, 3, 4}));
  EXPECT_EQ(plan.lengths, (shape_lengths{2, 12}));
  EXPECT_EQ(plan.strides[0][1], 0u);
  EXPECT_EQ(plan.strides[1][1], 1u);
  // The choice's then input gives the output's shape.
  const broadcast_plan choice = plan_of({{3}, {2, 3}, {1}}, {broadcast_kind::axis_aligned, 1}, 1);
  EXPECT_EQ(choice.output_shape, (shape_lengths{2, 3}));
}

TEST(BroadcastPlan, AnEmptyInputOrOutputWritesNothing) {
  EXPECT_EQ(plan_of({{2, 0}, {1}}, {broadcast_kind::right_aligned, 0}).count, 0u);
  EXPECT_EQ(plan_of({{2, 3}, {0}}, {broadcast_kind::axis_aligned, -1}).count, 0u);
}

// Shapes that do not combine are refused before anything is read.
TEST(BroadcastPlan, ShapesThatDoNotCombineAreCheckFailures) {
  struct bad {
    std::vector<shape_lengths> shapes;
    core::broadcast_spec spec;
  };
  const bad cases[] = {
      {{{2, 3}, {4}}, {broadcast_kind::right_aligned, 0}},
      {{{2, 3}, {2, 4}}, {broadcast_kind::none, 0}},
      {{{2, 3}, {3, 5}}, {broadcast_kind::axis_aligned, 1}},
      {{{2, 3}, {5}}, {broadcast_kind::axis_aligned, 1}},
      {{{2}, {2}, {2}, {2}}, {broadcast_kind::right_aligned, 0}},
  };
  for (const bad& c : cases) {
    EXPECT_THROW(plan_of(c.shapes, c.spec), core::check_failure_error) << c.shapes[1].size();
  }
}

// The run against a reference that indexes each input by its own broadcast coordinate.
TEST(BroadcastRun, ThreeInputsMatchTheCoordinateReference) {
  const shape_lengths sc{2, 1, 4}, st{3, 1}, se{4};
  std::vector<std::uint8_t> c(8);
  std::vector<std::int32_t> t(3), e(4);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>((i * 7) % 3 == 0);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int32_t>(100 + i);
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = -static_cast<std::int32_t>(i) - 1;
  const std::array<const shape_lengths*, 3> shapes{&sc, &st, &se};
  const broadcast_plan plan = plan_broadcast(shapes, {broadcast_kind::right_aligned, 0});
  ASSERT_EQ(plan.output_shape, (shape_lengths{2, 3, 4}));
  std::vector<std::int32_t> out(24, 0);
  broadcast_run(plan, out.data(), [](std::uint8_t k, std::int32_t x, std::int32_t y) { return k ? x : y; },
                c.data(), t.data(), e.data());
  for (std::uint64_t i = 0; i < 2; ++i) {
    for (std::uint64_t j = 0; j < 3; ++j) {
      for (std::uint64_t k = 0; k < 4; ++k) {
        const std::int32_t expected = c[i * 4 + k] ? t[j] : e[k];
        EXPECT_EQ(out[(i * 3 + j) * 4 + k], expected) << i << j << k;
      }
    }
  }
}

}  // namespace
}  // namespace inferium::ops
