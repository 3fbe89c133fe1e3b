#include "inferium/ops/pooling/pool_shape_inference.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using core::partial_shape_from_text;

std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no failure";
}

graph::output_port data_of(const char* shape) {
  return testing::input_of(core::element_type_f32, partial_shape_from_text(shape));
}

struct shape_case {
  const char* input;
  pool_size_list kernel, strides, dilations, pads_begin, pads_end;
  padding_mode mode;
  pool_rounding_type rounding;
  const char* expected;
  pool_size_list expected_begin, expected_end;
};

using P = padding_mode;
using R = pool_rounding_type;

// Expected lengths worked by hand: floor((L + pads - dk) / s) + 1, the ceiling form, and the
// clipped ceiling that drops a last window starting at or after begin padding + L.
const std::vector<shape_case> shape_cases = {
    {"[1,1,10]", {2}, {2}, {1}, {0}, {0}, P::explicit_pads, R::floor, "[1,1,5]", {0}, {0}},
    {"[1,1,10]", {2}, {2}, {1}, {0}, {0}, P::explicit_pads, R::ceil, "[1,1,5]", {0}, {0}},
    {"[1,1,10]", {2}, {2}, {1}, {0}, {0}, P::explicit_pads, R::ceil_trunc, "[1,1,5]", {0}, {0}},
    {"[1,1,10]", {2}, {2}, {1}, {0}, {1}, P::explicit_pads, R::floor, "[1,1,5]", {0}, {1}},
    {"[1,1,10]", {2}, {2}, {1}, {0}, {1}, P::explicit_pads, R::ceil, "[1,1,6]", {0}, {1}},
    {"[1,1,10]", {2}, {2}, {1}, {0}, {1}, P::explicit_pads, R::ceil_trunc, "[1,1,5]", {0}, {1}},
    // Mode 1 puts the larger half of an odd total first, mode 2 last: total = 3 - 1 - (11 mod 2) = 1.
    {"[1,3,10,10]", {3, 3}, {2, 2}, {1, 1}, {}, {}, P::same_upper, R::floor, "[1,3,5,5]", {1, 1}, {0, 0}},
    {"[1,3,10,10]", {3, 3}, {2, 2}, {1, 1}, {}, {}, P::same_lower, R::floor, "[1,3,5,5]", {0, 0}, {1, 1}},
    // An even total is split evenly in both modes: kernel 5, stride 1 gives 4.
    {"[1,1,7]", {5}, {1}, {1}, {}, {}, P::same_upper, R::floor, "[1,1,7]", {2}, {2}},
    // Dilation 2 widens the window to 5.
    {"[1,1,9]", {3}, {1}, {2}, {}, {}, P::same_lower, R::floor, "[1,1,9]", {2}, {2}},
    // Mode 3 replaces any given paddings with zeros.
    {"[1,1,10]", {3}, {1}, {1}, {2}, {2}, P::valid, R::floor, "[1,1,8]", {0}, {0}},
    // An interval spatial size in modes 0 and 3 gives an interval.
    {"[1,1,10..20]", {3}, {1}, {1}, {0}, {0}, P::explicit_pads, R::floor, "[1,1,8..18]", {0}, {0}},
    {"[1,1,10..20]", {3}, {1}, {1}, {1}, {1}, P::valid, R::floor, "[1,1,8..18]", {0}, {0}},
    // In the derived modes an unknown spatial size is fully dynamic with paddings 0/0.
    {"[1,1,10..20,8]", {3, 3}, {1, 2}, {1, 1}, {}, {}, P::same_upper, R::floor, "[1,1,?,4]", {0, 1}, {0, 0}},
    // Clipped ceiling over an interval: lengths 10, 11 and 12 give 5, 6 and 6.
    {"[1,1,10..12]", {2}, {2}, {1}, {0}, {1}, P::explicit_pads, R::ceil_trunc, "[1,1,5..6]", {0}, {1}},
    // Batch and channel dimensions pass through as they are; three spatial axes.
    {"[?,2..4,6,6,6]",
     {2, 2, 2},
     {2, 2, 2},
     {1, 1, 1},
     {},
     {},
     P::explicit_pads,
     R::floor,
     "[?,2..4,3,3,3]",
     {0, 0, 0},
     {0, 0, 0}},
    // Input of dynamic rank: k + 2 fully dynamic dimensions whatever the mode.
    {"...", {2, 2}, {1, 1}, {1, 1}, {}, {}, P::same_upper, R::floor, "[?,?,?,?]", {0, 0}, {0, 0}},
    {"...", {2}, {1}, {1}, {}, {}, P::explicit_pads, R::ceil, "[?,?,?]", {0}, {0}},
};

TEST(PoolShapeInference, OutputShapesAndEffectivePaddings) {
  for (const shape_case& c : shape_cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.expected);
    auto node = make_indexed_max_pool_v2_op(data_of(c.input), c.strides, c.dilations, c.pads_begin,
                                            c.pads_end, c.kernel, c.rounding, c.mode);
    EXPECT_EQ(node->output_partial_shape(0), partial_shape_from_text(c.expected));
    EXPECT_EQ(node->output_partial_shape(1), partial_shape_from_text(c.expected));
    EXPECT_EQ(node->pads_begin(), c.expected_begin);
    EXPECT_EQ(node->pads_end(), c.expected_end);
  }
}

TEST(PoolShapeInference, BuildingBlocksOnTheirOwn) {
  // The shared steps read only the attribute view, so other pooling classes can use them.
  auto node = make_max_pool_op(data_of("[1,1,10]"), {2}, {0}, {1}, {2});
  const pool_size_list kernel{2}, strides{2}, begin{0}, end{1};
  const pool_window_attributes attributes{
      kernel, strides, begin, end, padding_mode::explicit_pads, pool_rounding_type::ceil};
  pool_size_list b, e;
  EXPECT_EQ(pool_shape_infer_steps(*node, attributes, partial_shape_from_text("[2,3,10]"), {1}, b, e, false),
            partial_shape_from_text("[2,3,6]"));
  EXPECT_EQ(b, pool_size_list{0});
  EXPECT_EQ(e, pool_size_list{1});
  pool_size_list dilations;
  default_unit_dilations(dilations, 3);
  EXPECT_EQ(dilations, (pool_size_list{1, 1, 1}));
  pool_size_list given{2};
  default_unit_dilations(given, 3);
  EXPECT_EQ(given, pool_size_list{2});
}

struct failure_case {
  const char* name;
  std::function<void()> build;
  const char* text;
};

TEST(PoolShapeInference, FailuresNameWhatIsWrong) {
  const std::vector<failure_case> cases = {
      {"begin count",
       [] {
         make_max_pool_op(data_of("[1,1,10]"), {1}, {0, 0}, {}, {2});
       },
       "begin paddings"},
      {"end count",
       [] {
         make_max_pool_op(data_of("[1,1,10]"), {1}, {}, {0, 0}, {2});
       },
       "end paddings"},
      {"rank 6",
       [] {
         make_max_pool_op(data_of("[1,1,2,2,2,2]"), {1, 1, 1, 1}, {}, {}, {1, 1, 1, 1});
       },
       "rank 3, 4 or 5"},
      {"rank 2", [] { make_max_pool_op(data_of("[1,10]"), {}, {}, {}, {}); }, "rank 3, 4 or 5"},
      {"strides count",
       [] {
         make_max_pool_op(data_of("[1,1,10]"), {1, 1}, {}, {}, {2});
       },
       "strides"},
      {"dilations count",
       [] {
         make_indexed_max_pool_op(data_of("[1,1,10]"), {1}, {1, 1}, {}, {}, {2});
       },
       "dilations"},
      {"rank against kernel", [] { make_max_pool_op(data_of("[1,1,10,10]"), {1}, {}, {}, {2}); },
       "two axes more"},
      {"zero stride", [] { make_max_pool_op(data_of("[1,1,10]"), {0}, {}, {}, {2}); },
       "strides must be positive"},
      {"zero dilation", [] { make_indexed_max_pool_op(data_of("[1,1,10]"), {1}, {0}, {}, {}, {2}); },
       "dilations must be positive"},
      {"clipped rounding, max_pool",
       [] { make_max_pool_op(data_of("[1,1,10]"), {1}, {}, {}, {2}, pool_rounding_type::ceil_trunc); },
       "clipped ceiling"},
      {"clipped rounding, indexed",
       [] {
         make_indexed_max_pool_op(data_of("[1,1,10]"), {1}, {1}, {}, {}, {2}, pool_rounding_type::ceil_trunc);
       },
       "clipped ceiling"},
      {"zero batch", [] { make_max_pool_op(data_of("[0,1,10]"), {1}, {}, {}, {2}); }, "positive batch"},
      {"zero channels", [] { make_max_pool_op(data_of("[1,0,10]"), {1}, {}, {}, {2}); }, "positive channel"},
      {"kernel 0", [] { make_max_pool_op(data_of("[1,1,10]"), {1}, {}, {}, {0}); }, "larger than the padded"},
      {"window too large", [] { make_max_pool_op(data_of("[1,1,3]"), {1}, {0}, {0}, {4}); },
       "larger than the padded"},
      {"window overflow",
       [] {
         make_indexed_max_pool_v2_op(data_of("[1,1,10]"), {1}, {std::uint64_t{1} << 40}, {}, {},
                                     {std::uint64_t{1} << 40});
       },
       "does not fit in 64 bits"},
      {"window overflow, unknown length",
       [] {
         make_indexed_max_pool_v2_op(data_of("[1,1,?]"), {1}, {std::uint64_t{1} << 40}, {}, {},
                                     {std::uint64_t{1} << 40});
       },
       "does not fit in 64 bits"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(failure_text(c.build).find(c.text), std::string::npos) << failure_text(c.build);
  }
}

TEST(PoolShapeInference, AcceptedEdges) {
  // A dynamic batch or channel passes; the clipped rounding passes on the second indexed class.
  EXPECT_EQ(make_max_pool_op(data_of("[?,?,10]"), {1}, {}, {}, {2})->output_partial_shape(0),
            partial_shape_from_text("[?,?,9]"));
  EXPECT_EQ(
      make_indexed_max_pool_v2_op(data_of("[1,1,10]"), {2}, {}, {}, {}, {2}, pool_rounding_type::ceil_trunc)
          ->output_partial_shape(0),
      partial_shape_from_text("[1,1,5]"));
  // A kernel of 0 on an axis of unknown length claims nothing about that axis.
  EXPECT_EQ(make_max_pool_op(data_of("[1,1,?]"), {1}, {}, {}, {0})->output_partial_shape(0),
            partial_shape_from_text("[1,1,?]"));
}

TEST(PoolShapeInference, MaxPoolWithoutAnInputFailsCleanly) {
  // The operation-set form has no input: validation reports it instead of reading past the list.
  max_pool_op node;
  pool_size_list b, e;
  EXPECT_NE(failure_text([&] { max_pool_shape_infer(node, {}, b, e); }).find("exactly one data input"),
            std::string::npos);
}

TEST(PoolShapeInference, IndexedEntryPointsGiveTwoShapesForOneInput) {
  auto v1 = make_indexed_max_pool_op(data_of("[1,2,9]"), {2}, {2}, {}, {}, {3});
  auto v2 =
      make_indexed_max_pool_v2_op(data_of("[1,2,9]"), {2}, {2}, {}, {}, {3}, pool_rounding_type::ceil_trunc);
  pool_size_list b, e;
  // Dilation 2 widens the window to 5: (9 - 5) / 2 + 1 = 3.
  const std::vector<core::partial_shape> one = {partial_shape_from_text("[1,2,9]")};
  EXPECT_EQ(indexed_max_pool_shape_infer(*v1, one, b, e),
            (std::vector<core::partial_shape>{partial_shape_from_text("[1,2,3]"),
                                              partial_shape_from_text("[1,2,3]")}));
  EXPECT_EQ(indexed_max_pool_v2_shape_infer(*v2, one, b, e).size(), 2u);
  const std::vector<core::partial_shape> two = {one[0], one[0]};
  EXPECT_NE(failure_text([&] { indexed_max_pool_shape_infer(*v1, two, b, e); }).find("exactly one"),
            std::string::npos);
  EXPECT_NE(failure_text([&] { indexed_max_pool_v2_shape_infer(*v2, {}, b, e); }).find("exactly one"),
            std::string::npos);
}

}  // namespace
}  // namespace inferium::ops
