/*
 * Checks the output lengths, paddings and argument rules of average pooling, mostly through a
 * helper that builds the later version from a compact argument struct. The spatial lengths are
 * compared with a count of windows made by simple loops, over many small combinations and in all
 * three rounding modes. Tables then cover intervals, automatic paddings and refused arguments. The
 * last tests call the window arithmetic directly and look both versions up in the op sets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/average_pool_op_v14.hpp"
#include "inferium/ops/pooling/pool_window_arithmetic.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;

core::partial_shape ps(std::string_view text) { return core::partial_shape_from_text(text); }

// Tests fill this by position, so the field order matters: the kernel comes before the strides.
// The factories take the kernel after the paddings, and pool14 does the reordering.
struct pool_args {
  const char* input;
  size_list kernel;
  size_list strides;
  size_list begin;
  size_list end;
  bool exclude = true;
  pool_rounding_type rounding = pool_rounding_type::floor;
  padding_mode mode = padding_mode::explicit_pads;
};

std::shared_ptr<average_pool_op_v14> pool14(const pool_args& a) {
  return make_average_pool_op_v14(input_of(core::element_type_f32, ps(a.input)), a.strides, a.begin, a.end,
                                  a.kernel, a.exclude, a.rounding, a.mode);
}

// Returns the message of a general_error, or an empty text when nothing was thrown. A search in
// the empty text finds nothing, so a missing failure also fails the test. Other exception types
// pass through.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return std::string();
}

// Independent count of windows along one axis: window j starts at j * s of the padded axis.
// Floor keeps the windows that fit; ceiling also the last partial one; ceiling with drop keeps
// that last partial window only when it starts inside the input or its begin padding.
std::int64_t reference_windows(std::int64_t x, std::int64_t k, std::int64_t s, std::int64_t b, std::int64_t e,
                               pool_rounding_type rounding) {
  // For x = 5, k = 2, s = 2, b = 0, e = 2 the padded length is 7. Windows start at 0, 2 and 4, so
  // floor gives 3. Ceiling also counts the start 6 and gives 4. With drop that start is compared
  // with x + b - 1 = 4, lies past it, and the count returns to 3.
  const std::int64_t padded = x + b + e;
  std::int64_t fitting = 0;
  for (std::int64_t j = 0; j * s + k <= padded; ++j) ++fitting;
  if (rounding == pool_rounding_type::floor) return fitting;
  std::int64_t with_partial = 0;
  // The bound amounts to rounding (padded - k) / s up and adding 1, written without a division.
  for (std::int64_t j = 0; j * s <= padded - k + s - 1; ++j) ++with_partial;
  if (rounding == pool_rounding_type::ceil) return with_partial;
  // The last counted window, numbered with_partial - 1, is dropped when it starts in the end padding.
  const std::int64_t last = with_partial - 1;
  return last * s <= x + b - 1 ? with_partial : with_partial - 1;
}

TEST(AveragePoolShapeTest, SpatialLengthsMatchAWindowCount) {
  for (std::int64_t x = 1; x <= 12; ++x)
    for (std::int64_t k = 1; k <= 4; ++k)
      for (std::int64_t s = 1; s <= 3; ++s)
        for (std::int64_t b = 0; b <= 2; ++b)
          for (std::int64_t e = 0; e <= 2; ++e) {
            // A window longer than the padded input is refused by the node, so there is no length
            // to compare.
            if (x + b + e < k) continue;
            for (pool_rounding_type r :
                 {pool_rounding_type::floor, pool_rounding_type::ceil, pool_rounding_type::ceil_trunc}) {
              // The struct stores a bare character pointer, so this string has to outlive the
              // pool14 call.
              const std::string input = "[1,2," + std::to_string(x) + "]";
              // Padding is not excluded here, because the loops also produce begin paddings as
              // large as the window, which the node refuses when it excludes padding.
              auto node = pool14({input.c_str(),
                                  {static_cast<std::uint64_t>(k)},
                                  {static_cast<std::uint64_t>(s)},
                                  {static_cast<std::uint64_t>(b)},
                                  {static_cast<std::uint64_t>(e)},
                                  false,
                                  r});
              ASSERT_EQ(core::dimension_length(core::partial_shape_at(node->output_partial_shape(0), 2)),
                        reference_windows(x, k, s, b, e, r))
                  << "x " << x << " k " << k << " s " << s << " b " << b << " e " << e << " mode "
                  << static_cast<int>(r);
            }
          }
}

TEST(AveragePoolShapeTest, TableOfTheRoundingModes) {
  using R = pool_rounding_type;
  EXPECT_EQ(pool14({"[1,3,7,7]", {3, 3}, {2, 2}, {}, {}})->output_partial_shape(0), ps("[1,3,3,3]"));
  EXPECT_EQ(pool14({"[1,3,7,7]", {3, 3}, {2, 2}, {}, {}, true, R::ceil})->output_partial_shape(0),
            ps("[1,3,3,3]"));
  // (8 - 3) / 2 is 2.5: floor gives 2 + 1 = 3 and ceiling gives 3 + 1 = 4. With length 7 the
  // division is exact and both modes agree on 3.
  EXPECT_EQ(pool14({"[1,3,8,8]", {3, 3}, {2, 2}, {}, {}})->output_partial_shape(0), ps("[1,3,3,3]"));
  EXPECT_EQ(pool14({"[1,3,8,8]", {3, 3}, {2, 2}, {}, {}, true, R::ceil})->output_partial_shape(0),
            ps("[1,3,4,4]"));
  EXPECT_EQ(pool14({"[1,1,5]", {2}, {2}, {0}, {1}, true, R::ceil_trunc})->output_partial_shape(0),
            ps("[1,1,3]"));
  EXPECT_EQ(pool14({"[1,1,5]", {2}, {2}, {0}, {2}, false, R::ceil_trunc})->output_partial_shape(0),
            ps("[1,1,3]"));
  EXPECT_EQ(pool14({"[1,1,5]", {2}, {2}, {0}, {2}, false, R::ceil})->output_partial_shape(0), ps("[1,1,4]"));
  // Intervals and unknown ranks.
  EXPECT_EQ(pool14({"[?,3,5..9]", {3}, {2}, {}, {}})->output_partial_shape(0), ps("[?,3,2..4]"));
  // With an unknown input rank, the two kernel entries plus batch and channel give rank 4.
  EXPECT_EQ(pool14({"...", {2, 2}, {1, 1}, {}, {}})->output_partial_shape(0), ps("[?,?,?,?]"));
}

TEST(AveragePoolShapeTest, AutomaticPaddingsAreWrittenBack) {
  auto node =
      pool14({"[1,1,7]", {3}, {2}, {}, {}, true, pool_rounding_type::floor, padding_mode::same_upper});
  // Length 7 at stride 2 needs 4 windows, which cover 3 * 2 + 3 = 9 elements, so 2 are added, one
  // on each side.
  EXPECT_EQ(node->windowed_op_begin_pads(), (size_list{1}));
  EXPECT_EQ(node->windowed_op_end_pads(), (size_list{1}));
  EXPECT_EQ(node->output_partial_shape(0), ps("[1,1,4]"));
  node = pool14({"[1,1,8]", {3}, {2}, {}, {}, true, pool_rounding_type::floor, padding_mode::same_upper});
  // Length 8 lacks just 1 element, which cannot be split, and the two automatic modes put it on
  // opposite sides.
  EXPECT_EQ(node->windowed_op_begin_pads(), (size_list{1}));
  EXPECT_EQ(node->windowed_op_end_pads(), (size_list{0}));
  node = pool14({"[1,1,8]", {3}, {2}, {}, {}, true, pool_rounding_type::floor, padding_mode::same_lower});
  EXPECT_EQ(node->windowed_op_begin_pads(), (size_list{0}));
  EXPECT_EQ(node->windowed_op_end_pads(), (size_list{1}));
  EXPECT_EQ(node->output_partial_shape(0), ps("[1,1,4]"));
  // A dynamic spatial length: dynamic output, paddings 0.
  node = pool14({"[1,1,?,6]",
                 {3, 3},
                 {2, 2},
                 {4, 4},
                 {4, 4},
                 true,
                 pool_rounding_type::floor,
                 padding_mode::same_lower});
  // The given paddings of 4 are replaced on both axes: 0 where the length is unknown, and the
  // computed total of 1 for length 6.
  EXPECT_EQ(node->windowed_op_begin_pads(), (size_list{0, 0}));
  EXPECT_EQ(node->windowed_op_end_pads(), (size_list{0, 1}));
  EXPECT_EQ(node->output_partial_shape(0), ps("[1,1,?,3]"));
  // No padding at all.
  node = pool14({"[1,1,6]", {3}, {1}, {2}, {2}, true, pool_rounding_type::floor, padding_mode::valid});
  EXPECT_EQ(node->windowed_op_begin_pads(), (size_list{0}));
  // The given paddings of 2 are dropped, so the length is 6 - 3 + 1 = 4.
  EXPECT_EQ(node->output_partial_shape(0), ps("[1,1,4]"));
  // The clone carries the rewritten paddings.
  auto clone = node->clone_on_inputs({input_of(core::element_type_f32, ps("[1,1,6]"))});
  EXPECT_EQ(static_cast<const average_pool_op_v14&>(*clone).windowed_op_begin_pads(), (size_list{0}));
}

TEST(AveragePoolShapeTest, Checks) {
  // A begin padding of 2 with a window of 2 leaves the first window entirely in the padding, with
  // no element to average once padding is excluded. The next check accepts the same shape with
  // exclusion off.
  const std::string excluded = failure_of([] { pool14({"[1,1,8]", {2}, {1}, {2}, {0}}); });
  EXPECT_NE(excluded.find("begin padding 2"), std::string::npos) << excluded;
  EXPECT_NO_THROW(pool14({"[1,1,8]", {2}, {1}, {2}, {0}, false}));
  EXPECT_NE(failure_of([] {
              pool14({"[1,3,4,4]", {2, 2, 2}, {1, 1, 1}, {}, {}});
            }).find("spatial axes: 3"),
            std::string::npos);
  EXPECT_NE(failure_of([] {
              pool14({"[1,3,4,4]", {2, 2}, {1, 0}, {}, {}});
            }).find("1, 0"),
            std::string::npos);
  EXPECT_THROW(pool14({"[0,3,4,4]", {2, 2}, {1, 1}, {}, {}}), graph::node_check_error);
  EXPECT_THROW(pool14({"[1,0,4,4]", {2, 2}, {1, 1}, {}, {}}), graph::node_check_error);
  EXPECT_THROW(pool14({"[1,3,4]", {5}, {1}, {}, {}}), graph::node_check_error);
  EXPECT_THROW(pool14({"[1,3]", {}, {}, {}, {}}), graph::node_check_error);
  EXPECT_THROW(pool14({"[1,3,4]", {2}, {1}, {0, 0}, {}}), graph::node_check_error);
  EXPECT_THROW(pool14({"[1,3,4]", {2}, {1, 1}, {}, {}}), graph::node_check_error);
  // A window of 0 is refused on every input, also one of dynamic length.
  EXPECT_THROW(pool14({"[1,3,?]", {0}, {1}, {}, {}}), graph::node_check_error);
  // 2^63 is one more than the largest signed 64-bit value, so this window must be refused before
  // it is used as a signed length.
  EXPECT_THROW(pool14({"[1,3,4]", {std::uint64_t{1} << 63}, {1}, {}, {}}), graph::node_check_error);
}

TEST(AveragePoolShapeTest, FirstVersionRefusesTheDropRounding) {
  const auto data = input_of(core::element_type_f32, ps("[1,1,5]"));
  EXPECT_THROW(make_average_pool_op_v1(data, {2}, {0}, {1}, {2}, true, pool_rounding_type::ceil_trunc,
                                       padding_mode::explicit_pads),
               graph::node_check_error);
  EXPECT_NO_THROW(make_average_pool_op_v14(data, {2}, {0}, {1}, {2}, true, pool_rounding_type::ceil_trunc,
                                           padding_mode::explicit_pads));
  // The end padding 2 equals the window here, and the message must name the version that refused
  // it.
  const std::string v1 = failure_of([&] {
    make_average_pool_op_v1(data, {1}, {0}, {2}, {2}, true, pool_rounding_type::floor,
                            padding_mode::explicit_pads);
  });
  EXPECT_NE(v1.find("first version"), std::string::npos) << v1;
}

TEST(PoolWindowArithmeticTest, LastWindowOnlyWhenItStartsInside) {
  // An upper bound of -1 stands for an open interval.
  const auto d = [](std::int64_t a, std::int64_t b) { return core::dimension_from_bounds(a, b); };
  // Two windows at stride 2 put the next start at 4, inside length 5, so the count becomes 3. With
  // three windows the next start would be 6, so the count stays 3.
  EXPECT_EQ(pool_ceil_keep_last_window(core::dimension_from_length(2), 2, core::dimension_from_length(5), 0),
            core::dimension_from_length(3));
  EXPECT_EQ(pool_ceil_keep_last_window(core::dimension_from_length(3), 2, core::dimension_from_length(5), 0),
            core::dimension_from_length(3));
  // Nothing of the input left: no wrap-around makes the last window count.
  EXPECT_EQ(pool_ceil_keep_last_window(core::dimension_from_length(0), 1, core::dimension_from_length(0), 0),
            core::dimension_from_length(0));
  // Each bound is handled by itself: 1 * 2 = 2 lies inside 3 and gives 2, and 4 * 2 = 8 lies
  // inside 9 and gives 5.
  EXPECT_EQ(pool_ceil_keep_last_window(d(1, 4), 2, d(3, 9), 0), d(2, 5));
  EXPECT_EQ(pool_ceil_keep_last_window(d(1, 4), 2, d(3, -1), 0), d(2, -1));
  EXPECT_EQ(dimension_plus_one(d(2, -1)), d(3, -1));
}

TEST(AveragePoolOpTest, FactoryVisitorAndSets) {
  auto made = op_set_by_number(14).create_ignoring_case("avg_pool");
  ASSERT_NE(dynamic_cast<average_pool_op_v14*>(made.get()), nullptr);
  EXPECT_NE(dynamic_cast<average_pool_op_v1*>(op_set_by_number(13).create_ignoring_case("avg_pool").get()),
            nullptr);
  testing::recording_attribute_visitor v;
  EXPECT_TRUE(made->visit_attributes(v));
  // Keeps the names from the begin calls, in the order the node visits its attributes.
  std::vector<std::string> begins;
  for (const std::string& c : v.calls)
    if (c.rfind("begin ", 0) == 0) begins.push_back(c.substr(6));
  // Only the lengths of the names are compared, so adding, removing or reordering attributes
  // generally shows up here.
  const std::vector<std::size_t> lengths{6, 7, 10, 8, 11, 8, 13};
  ASSERT_EQ(begins.size(), lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(begins[i].size(), lengths[i]) << begins[i];
}

}  // namespace
}  // namespace inferium::ops
