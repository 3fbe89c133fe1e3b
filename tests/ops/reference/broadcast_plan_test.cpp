#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include <tbb/task_arena.h>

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
  const broadcast_plan plan = plan_of({{8, 64, 112, 112}, {1, 64, 1, 1}}, {broadcast_kind::right_aligned, 0});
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
  broadcast_run(
      plan, out.data(), [](std::uint8_t k, std::int32_t x, std::int32_t y) { return k ? x : y; }, c.data(),
      t.data(), e.data());
  for (std::uint64_t i = 0; i < 2; ++i) {
    for (std::uint64_t j = 0; j < 3; ++j) {
      for (std::uint64_t k = 0; k < 4; ++k) {
        const std::int32_t expected = c[i * 4 + k] ? t[j] : e[k];
        EXPECT_EQ(out[(i * 3 + j) * 4 + k], expected) << i << j << k;
      }
    }
  }
}

// Outputs large enough to be cut into pieces run in parallel: a piece may start and end in the
// middle of a row, so every split must land on the same elements as the coordinate walk.
TEST(BroadcastRun, LargeOutputsSplitIntoPiecesMatchTheCoordinateReference) {
  struct split_case {
    shape_lengths a, b;
  };
  const split_case cases[] = {
      {{300001}, {1}},             // one long row, the second input a scalar
      {{7, 50001, 3}, {7, 1, 3}},  // many short rows, the second input repeats along the middle
      {{3, 5, 9001}, {1, 5, 1}},   // per-channel operand
      {{2, 70001}, {70001}},       // rows shorter than a piece, second input repeats per row
  };
  tbb::task_arena arena(4);
  for (const split_case& c : cases) {
    const broadcast_plan plan = plan_of({c.a, c.b}, {broadcast_kind::right_aligned, 0});
    const shape_lengths& out_shape = plan.output_shape;
    std::uint64_t na = 1, nb = 1;
    for (std::uint64_t v : c.a) na *= v;
    for (std::uint64_t v : c.b) nb *= v;
    std::vector<std::int64_t> a(na), b(nb);
    for (std::uint64_t i = 0; i < na; ++i) a[i] = static_cast<std::int64_t>(i * 3 + 1);
    for (std::uint64_t i = 0; i < nb; ++i) b[i] = static_cast<std::int64_t>(i) * 1000003;
    std::vector<std::int64_t> out(plan.count, -1);
    arena.execute([&] {
      broadcast_run(
          plan, out.data(), [](std::int64_t x, std::int64_t y) { return x + y; }, a.data(), b.data());
    });
    // Reference: the input's element under each output coordinate, right-aligned.
    const std::size_t rank = out_shape.size();
    std::vector<std::uint64_t> index(rank, 0);
    auto flat = [&](const shape_lengths& s) {
      std::uint64_t f = 0;
      const std::size_t shift = rank - s.size();
      for (std::size_t k = 0; k < s.size(); ++k) f = f * s[k] + (s[k] == 1 ? 0 : index[shift + k]);
      return f;
    };
    std::uint64_t mismatches = 0;
    for (std::uint64_t i = 0; i < plan.count; ++i) {
      if (out[i] != a[flat(c.a)] + b[flat(c.b)]) ++mismatches;
      for (std::size_t k = rank; k-- > 0;) {
        if (++index[k] < out_shape[k]) break;
        index[k] = 0;
      }
    }
    EXPECT_EQ(mismatches, 0u) << "case with " << plan.count << " elements";
  }
}

}  // namespace
}  // namespace inferium::ops
