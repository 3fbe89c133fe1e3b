/*
 * Checks shapes whose axis lengths are intervals and whose rank may itself be unknown, from text
 * and construction through queries, merging and broadcasting to conversion. Merges change their
 * first argument and report success as a bool, so the tests compare both the result and the
 * destination, also after a failure. Each shape caches whether it is static:
 * partial_shape_is_static fills the cache, and handing out a mutable dimension turns it off. The
 * last test lets several threads fill and copy that cache at once.
 */
#include "inferium/core/partial_shape.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::core {
namespace {

// As an upper bound this means no limit: {0, U} is written "?" and {3, U} is written "3..".
constexpr std::int64_t U = interval_unbounded;
using bounds = std::vector<dimension_interval>;

// Intervals of a static-rank shape, for comparisons that must see the exact bounds.
bounds intervals_of(const partial_shape& s) {
  EXPECT_TRUE(partial_shape_rank_is_static(s));
  bounds out;
  for (const dimension& d : partial_shape_dimensions(s)) out.push_back(d.interval);
  return out;
}

partial_shape shape_of(const bounds& b) {
  std::vector<dimension> dims;
  for (auto i : b) dims.push_back({i, nullptr});
  return partial_shape_from_dimensions(std::move(dims));
}

TEST(PartialShapeText, Parse) {
  struct row {
    const char* text;
    bool dynamic_rank;
    bounds dims;
  };
  // Brackets are optional, and empty text means rank 0, not unknown rank. One trailing comma is
  // ignored. A piece holding only a blank, as in "[3, ,4]", reads as length 0, whereas a piece
  // with no characters at all is refused in the next test. Both "?" and -1 give a fully dynamic
  // axis.
  const row rows[] = {
      {"[1,2,3]", false, {{1, 1}, {2, 2}, {3, 3}}},
      {" 1, 2, 3 ", false, {{1, 1}, {2, 2}, {3, 3}}},
      {"[...]", true, {}},
      {"...", true, {}},
      {" [ ... ] ", true, {}},
      {"[]", false, {}},
      {"", false, {}},
      {"[ ]", false, {}},
      {"[4,5,]", false, {{4, 4}, {5, 5}}},
      {"[?,2..5,-1]", false, {{0, U}, {2, 5}, {0, U}}},
      {"[3, ,4]", false, {{3, 3}, {0, 0}, {4, 4}}},
      {"[3..,..7]", false, {{3, U}, {0, 7}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const partial_shape s = partial_shape_from_text(r.text);
    EXPECT_EQ(partial_shape_rank_is_static(s), !r.dynamic_rank);
    if (!r.dynamic_rank) {
      EXPECT_EQ(intervals_of(s), r.dims);
    }
    // Neither parsing nor the rank query works out whether the shape is static, so the cache is
    // still unset here.
    EXPECT_EQ(partial_shape_cache_state(s), shape_static_cache::undetermined);
  }
}

TEST(PartialShapeText, EmptyPiecesAndBadDimensionsFail) {
  // In "1,," the last comma is dropped as a trailing one, but the comma before it still leaves an
  // empty piece. The message must quote the whole text, not just the piece.
  const char* empty_pieces[] = {"[,1]", "[1,,2]", ",", "1,,"};
  for (const char* text : empty_pieces) {
    try {
      partial_shape_from_text(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const check_failure_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + text + "'"), std::string::npos) << e.what();
    }
  }
  // Of the negative numbers, -1 is accepted as a dynamic length but -3 is not, and four dots are
  // no ellipsis.
  EXPECT_THROW(partial_shape_from_text("[1,x]"), check_failure_error);
  EXPECT_THROW(partial_shape_from_text("[1,-3]"), check_failure_error);
  EXPECT_THROW(partial_shape_from_text("[....]"), check_failure_error);
}

TEST(PartialShapeText, PrintAndReadBack) {
  struct row {
    partial_shape shape;
    const char* text;
  };
  const row rows[] = {
      {shape_of({{1, 1}, {2, 5}, {0, U}, {3, U}, {0, 7}}), "[1,2..5,?,3..,..7]"},
      {partial_shape_make_dynamic(), "..."},
      {partial_shape_make_empty(), "[]"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(partial_shape_to_text(r.shape), r.text);
    const partial_shape back = partial_shape_from_text(r.text);
    EXPECT_EQ(back, r.shape) << r.text;
  }
  std::ostringstream out;
  shape_print(out, {2, 0, 7});
  shape_print(out, {});
  EXPECT_EQ(out.str(), "[2,0,7][]");
}

TEST(PartialShapeConstruct, FromLengthsStaticShapeAndRank) {
  EXPECT_EQ(intervals_of(partial_shape_from_lengths({2, -1, 0})), (bounds{{2, 2}, {0, U}, {0, 0}}));
  EXPECT_FALSE(partial_shape_is_static(partial_shape_from_lengths({2, -1})));

  // This constructor sets the cache itself; shapes built from signed lengths become known_static
  // only once they are queried.
  const partial_shape fixed = partial_shape_from_static_shape({4, 5});
  EXPECT_EQ(partial_shape_cache_state(fixed), shape_static_cache::known_static);
  EXPECT_EQ(intervals_of(fixed), (bounds{{4, 4}, {5, 5}}));

  // An exact rank gives that many fully dynamic axes. A range such as 1..4 does not settle how
  // many axes there are, so the rank stays dynamic.
  const partial_shape r3 = partial_shape_dynamic_of_rank(dimension_from_length(3));
  EXPECT_EQ(intervals_of(r3), (bounds{{0, U}, {0, U}, {0, U}}));
  EXPECT_FALSE(partial_shape_rank_is_static(partial_shape_dynamic_of_rank(dimension_from_bounds(1, 4))));
  EXPECT_THROW(partial_shape_dynamic_of_rank(dimension_from_length(partial_shape_rank_limit + 1)),
               check_failure_error);

  const symbol_ref s = std::make_shared<symbol_node>();
  const partial_shape listed = partial_shape_from_dimension_list({dimension{{2, 2}, s}, dimension{}});
  EXPECT_EQ(partial_shape_at(listed, 0).symbol, s);
  EXPECT_EQ(partial_shape_rank(listed), dimension_from_length(2));
  EXPECT_EQ(partial_shape_rank(partial_shape_make_dynamic()), dimension{});
}

// A static-shape length that does not read as one static value must not be cached as static.
TEST(PartialShapeConstruct, StaticShapeWithUnreadableLengthIsNotCachedStatic) {
  // With all 64 bits set, the length is -1 when taken as signed, which stands for a dynamic length
  // in the signed constructor. Conversion to lengths must then throw instead of returning it.
  const partial_shape all_ones = partial_shape_from_static_shape({3, ~std::uint64_t{0}});
  EXPECT_FALSE(partial_shape_is_static(all_ones));
  EXPECT_THROW(partial_shape_to_lengths(all_ones), general_error);
  const partial_shape marker = partial_shape_from_static_shape({static_cast<std::uint64_t>(U)});
  EXPECT_FALSE(partial_shape_is_static(marker));
}

TEST(PartialShapeQueries, IndexingCountsFromTheEnd) {
  partial_shape s = partial_shape_from_lengths({7, 8, 9});
  struct row {
    std::int64_t i;
    std::int64_t length;  // -1: out of range
  };
  // Valid indexes run from -3 to 2 for three axes. The two extreme values check that combining an
  // index with the rank does not bring it back into range.
  const row rows[] = {{0, 7}, {2, 9}, {-1, 9}, {-3, 7}, {3, -1}, {-4, -1}, {INT64_MIN, -1}, {INT64_MAX, -1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.i);
    if (r.length < 0) {
      EXPECT_THROW(partial_shape_at(s, r.i), general_error);
      EXPECT_THROW(partial_shape_at_mutable(s, r.i), general_error);
    } else {
      EXPECT_EQ(dimension_length(partial_shape_at(s, r.i)), r.length);
    }
  }
  EXPECT_THROW(partial_shape_at(partial_shape_make_dynamic(), 0), general_error);
  EXPECT_EQ(partial_shape_static_rank(s), 3u);
  EXPECT_THROW(partial_shape_static_rank(partial_shape_make_dynamic()), check_failure_error);
}

TEST(PartialShapeQueries, Relations) {
  const partial_shape dyn = partial_shape_make_dynamic();
  struct row {
    partial_shape a, b;
    bool equal, compatible, covers, same_kind;
  };
  // Compatibility is the same in both directions, but covers asks whether the first shape admits
  // everything the second does: [0..U] covers [2..5] and not the reverse. The same_kind flag holds
  // for those two dynamic axes, yet fails for 3 against 4 and for an unknown rank against a known
  // one.
  const row rows[] = {
      {dyn, dyn, true, true, true, true},
      {dyn, shape_of({{2, 2}}), false, true, true, false},
      {shape_of({{2, 2}}), dyn, false, true, false, false},
      {shape_of({{0, U}, {3, 3}}), shape_of({{2, 5}, {3, 3}}), false, true, true, true},
      {shape_of({{2, 5}, {3, 3}}), shape_of({{0, U}, {3, 3}}), false, true, false, true},
      {shape_of({{3, 3}}), shape_of({{4, 4}}), false, false, false, false},
      {shape_of({{3, 3}}), shape_of({{3, 3}, {1, 1}}), false, false, false, false},
      {partial_shape_make_empty(), partial_shape_make_empty(), true, true, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.a << " vs " << r.b);
    EXPECT_EQ(partial_shape_equal(r.a, r.b), r.equal);
    EXPECT_EQ(partial_shape_not_equal(r.a, r.b), !r.equal);
    EXPECT_EQ(partial_shape_compatible(r.a, r.b), r.compatible);
    EXPECT_EQ(partial_shape_covers(r.a, r.b), r.covers);
    EXPECT_EQ(partial_shape_same_kind(r.a, r.b), r.same_kind);
  }
  // Symbols are not compared.
  EXPECT_EQ(partial_shape_from_dimension_list({dimension{{2, 2}, std::make_shared<symbol_node>()}}),
            partial_shape_from_lengths({2}));
}

TEST(PartialShapeCache, MutableAccessDisablesCaching) {
  partial_shape s = partial_shape_from_lengths({2, 3});
  EXPECT_TRUE(partial_shape_is_static(s));
  EXPECT_EQ(partial_shape_cache_state(s), shape_static_cache::known_static);

  // A later write through the returned reference cannot be noticed by the shape. The state
  // therefore stays at mutable_handed_out, and each query looks at the dimensions again without
  // storing the answer.
  partial_shape_at_mutable(s, 1) = dimension_from_bounds(1, 4);
  EXPECT_EQ(partial_shape_cache_state(s), shape_static_cache::mutable_handed_out);
  EXPECT_FALSE(partial_shape_is_static(s));
  EXPECT_EQ(partial_shape_cache_state(s), shape_static_cache::mutable_handed_out);
  // Changed back through the reference handed out earlier: still recomputed.
  dimension& d = partial_shape_at_mutable(s, 1);
  d = dimension_from_length(4);
  EXPECT_TRUE(partial_shape_is_static(s));
  d = dimension{};
  EXPECT_FALSE(partial_shape_is_static(s));

  // Assigning a whole new shape replaces the cache state too, so caching works again. The
  // reference d belongs to the old dimensions and must not be used after this.
  s = partial_shape_from_lengths({5});
  EXPECT_TRUE(partial_shape_is_static(s));
  EXPECT_EQ(partial_shape_cache_state(s), shape_static_cache::known_static);
  EXPECT_FALSE(partial_shape_is_static(partial_shape_make_dynamic()));
  EXPECT_TRUE(partial_shape_is_static(partial_shape_make_empty()));
}

TEST(PartialShapeMerge, MergeInto) {
  const partial_shape dyn = partial_shape_make_dynamic();
  struct row {
    partial_shape dst, src;
    bool ok;
    partial_shape expected;
  };
  // Merging intersects the intervals axis by axis: 2..5 with 4..9 leaves 4..5. A source of unknown
  // rank adds nothing, and a different rank fails before an axis is changed.
  const row rows[] = {
      {shape_of({{2, 5}, {0, U}}), shape_of({{4, 9}, {3, 3}}), true, shape_of({{4, 5}, {3, 3}})},
      {shape_of({{2, 5}}), dyn, true, shape_of({{2, 5}})},
      {shape_of({{2, 5}}), shape_of({{2, 5}, {1, 1}}), false, shape_of({{2, 5}})},
      // A failed axis stays as it was; the next axis is still merged.
      {shape_of({{2, 2}, {0, U}}), shape_of({{3, 3}, {6, 6}}), false, shape_of({{2, 2}, {6, 6}})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.dst << " <- " << r.src);
    partial_shape dst = r.dst;
    EXPECT_EQ(partial_shape_merge_into(dst, r.src), r.ok);
    EXPECT_EQ(dst, r.expected);
  }

  // A dynamic-rank destination takes the source whole, cache value included.
  partial_shape src = partial_shape_from_lengths({2, 3});
  ASSERT_TRUE(partial_shape_is_static(src));
  partial_shape dst = dyn;
  ASSERT_TRUE(partial_shape_merge_into(dst, src));
  EXPECT_EQ(dst, src);
  EXPECT_EQ(partial_shape_cache_state(dst), shape_static_cache::known_static);
}

TEST(PartialShapeMerge, MergeRank) {
  partial_shape dyn = partial_shape_make_dynamic();
  // A range is compatible with an unknown rank but does not fix it; only the exact rank 2 below
  // creates axes.
  EXPECT_TRUE(partial_shape_merge_rank(dyn, dimension_from_bounds(2, 3)));
  EXPECT_FALSE(partial_shape_rank_is_static(dyn));
  EXPECT_TRUE(partial_shape_merge_rank(dyn, dimension_from_length(2)));
  EXPECT_EQ(intervals_of(dyn), (bounds{{0, U}, {0, U}}));
  partial_shape two = partial_shape_from_lengths({4, 5});
  EXPECT_TRUE(partial_shape_merge_rank(two, dimension_from_length(2)));
  EXPECT_FALSE(partial_shape_merge_rank(two, dimension_from_length(3)));
  EXPECT_EQ(two, partial_shape_from_lengths({4, 5}));
  partial_shape huge = partial_shape_make_dynamic();
  // U - 1 is an exact number, so accepting it would mean creating that many axes. It has to throw
  // instead.
  EXPECT_THROW(partial_shape_merge_rank(huge, dimension_from_length(U - 1)), check_failure_error);
}

TEST(PartialShapeBroadcast, RightAligned) {
  const broadcast_spec spec{broadcast_kind::right_aligned, -1};
  struct row {
    const char* dst;
    const char* src;
    bool ok;
    const char* expected;
  };
  // The shorter shape is treated as if it had 1s in front, so [4,5] meets [3,1,5] as [1,4,5].
  // Either side may stretch a 1. Both 0..3 and 1..5 could be 1, so the result is widened to ..5
  // and not narrowed to the overlap. A failed axis becomes "?" while the others are still merged,
  // as in [2,?,4].
  const row rows[] = {
      {"[3,1,5]", "[4,5]", true, "[3,4,5]"},
      {"[2]", "[3]", false, "[?]"},  // failed merge: that axis is left fully dynamic
      {"[4,5]", "[3,1,5]", true, "[3,4,5]"},
      {"[2,3]", "[]", true, "[2,3]"},
      {"[0..3,6]", "[1..5,1]", true, "[..5,6]"},
      {"[2,3,4]", "[5,4]", false, "[2,?,4]"},
      {"[2,3]", "...", true, "..."},
      {"...", "[2,3]", true, "..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.dst << " " << r.src);
    partial_shape dst = partial_shape_from_text(r.dst);
    EXPECT_EQ(partial_shape_broadcast_merge(dst, partial_shape_from_text(r.src), spec), r.ok);
    EXPECT_EQ(partial_shape_to_text(dst), r.expected);
    // The merge may change which axes are static, so it must not leave a cached answer behind.
    EXPECT_EQ(partial_shape_cache_state(dst), shape_static_cache::undetermined);
  }
}

TEST(PartialShapeBroadcast, AxisAligned) {
  struct row {
    const char* dst;
    const char* src;
    std::int64_t axis;
    bool ok;
    const char* expected;
  };
  // axis is the destination position of the source's first axis, and -1 lines up the ends: [3,4]
  // in rank 3 starts at 3 - 2 = 1. That start uses the source rank before trailing 1s are dropped.
  // With axis 1, [3,4,1] shrinks to [3,4] and fits, since 1 + 2 = 3, while [1,2,3] would need 1 +
  // 3 = 4. The row with INT64_MAX checks that such a sum cannot overflow into an accepted value.
  const row rows[] = {
      {"[2,3,4]", "[3,4]", -1, true, "[2,3,4]"},
      {"[2,?,4]", "[3,4]", -1, true, "[2,3,4]"},
      {"[2,?,1]", "[3,4]", -1, false, "[2,3,1]"},  // only the second shape may stretch a 1
      {"[2,3,4]", "[3]", 1, true, "[2,3,4]"},
      {"[2,?,4]", "[1,3]", 0, true, "[2,3,4]"},
      {"[2,3,4]", "[1,2,3]", 1, false, "[2,3,4]"},  // a + l > g
      {"[2,3]", "[1,2,3]", -1, false, "[2,3]"},     // l > g
      {"[2,3]", "[3]", -2, false, "[2,3]"},
      {"[2,3]", "[3]", INT64_MAX, false, "[2,3]"},
      {"[3]", "[5]", 0, false, "[3]"},        // static source longer than the destination
      {"[?,3]", "[4,5]", 0, false, "[4,3]"},  // the axes merged before stay merged
      {"[2,3]", "[1]", 1, true, "[2,3]"},
      {"[2,4]", "[3]", 1, false, "[2,4]"},  // neither is 1 and they differ
      {"[2,3]", "...", 0, true, "..."},
      // Trailing static 1s of the second shape are dropped before the ranks are compared.
      {"[2,3,4]", "[3,4,1]", 1, true, "[2,3,4]"},
      {"[2,?,4]", "[3,4,1,1]", 1, true, "[2,3,4]"},
      {"[3,4,5]", "[3,4,1,1]", 0, true, "[3,4,5]"},
      {"[2,3]", "[1,1,1]", 0, true, "[2,3]"},
      {"[2,3,4]", "[3,?,1]", 1, true, "[2,3,4]"},
      {"[2,3,4]", "[3,4,?]", 1, false, "[2,3,4]"},   // a dynamic length is not dropped
      {"[2,3,4]", "[3,1,4]", 1, false, "[2,3,4]"},   // only trailing 1s go
      {"[2,3,4]", "[3,4,1]", -1, false, "[2,3,4]"},  // axis -1 starts at 3 - 3 = 0: 3 against 2
      {"[2,3]", "[1,1,1]", -1, false, "[2,3]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.dst << " " << r.src << " axis " << r.axis);
    partial_shape dst = partial_shape_from_text(r.dst);
    EXPECT_EQ(partial_shape_broadcast_merge(dst, partial_shape_from_text(r.src),
                                            {broadcast_kind::axis_aligned, r.axis}),
              r.ok);
    EXPECT_EQ(partial_shape_to_text(dst), r.expected);
  }
}

TEST(PartialShapeBroadcast, NoneAndUnknownKinds) {
  partial_shape dst = partial_shape_from_lengths({2, 3});
  // With kind none the shapes are not compared at all: [7] does not fit [2,3], yet the call
  // succeeds and changes nothing.
  EXPECT_TRUE(
      partial_shape_broadcast_merge(dst, partial_shape_from_lengths({7}), {broadcast_kind::none, -1}));
  EXPECT_EQ(dst, partial_shape_from_lengths({2, 3}));
  // A kind without a name fails in the name lookup, whose message names the enumeration.
  for (std::int32_t kind : {3, -1}) {
    try {
      // The same shape is passed on both sides, so only the kind can make the call fail.
      partial_shape_broadcast_merge(dst, dst, {static_cast<broadcast_kind>(kind), -1});
      ADD_FAILURE() << "accepted kind " << kind;
    } catch (const check_failure_error& e) {
      EXPECT_NE(std::string(e.what()).find(broadcast_kind_names().type_name()), std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(dst, partial_shape_from_lengths({2, 3}));
}

TEST(PartialShapeConvert, LengthsAndBounds) {
  const dimension_interval empty{U, U};
  const partial_shape with_empty = shape_of({{2, 2}, empty});
  // The two conversions differ on the axis {U, U}: the strict one passes it through as the number
  // U, the other throws.
  EXPECT_EQ(partial_shape_to_lengths_strict(with_empty), (static_shape{2, static_cast<std::uint64_t>(U)}));
  EXPECT_THROW(partial_shape_to_lengths(with_empty), general_error);

  EXPECT_EQ(partial_shape_to_lengths(partial_shape_from_lengths({4, 0, 6})), (static_shape{4, 0, 6}));
  EXPECT_EQ(partial_shape_to_lengths(partial_shape_make_empty()), static_shape{});
  EXPECT_THROW(partial_shape_to_lengths(partial_shape_make_dynamic()), general_error);
  EXPECT_THROW(partial_shape_to_lengths_strict(partial_shape_make_dynamic()), check_failure_error);
  EXPECT_THROW(partial_shape_to_lengths_strict(shape_of({{2, 3}})), check_failure_error);

  const partial_shape mixed = shape_of({{1, 4}, {3, U}, {5, 5}});
  // A missing upper limit is returned as U itself, so callers must test for that value before
  // using it as a length.
  EXPECT_EQ(partial_shape_upper_bounds(mixed), (std::vector<std::int64_t>{4, U, 5}));
  EXPECT_EQ(partial_shape_lower_bounds(mixed), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_TRUE(partial_shape_upper_bounds(partial_shape_make_dynamic()).empty());
  EXPECT_TRUE(partial_shape_lower_bounds(partial_shape_make_dynamic()).empty());
}

TEST(PartialShapeValue, CopyAndMove) {
  partial_shape a = partial_shape_from_lengths({2, 3});
  ASSERT_TRUE(partial_shape_is_static(a));
  // Copies and moves carry the known answer along, so it need not be worked out again.
  const partial_shape copy(a);
  EXPECT_EQ(partial_shape_cache_state(copy), shape_static_cache::known_static);
  partial_shape moved(std::move(a));
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(partial_shape_cache_state(moved), shape_static_cache::known_static);
  partial_shape target = partial_shape_make_dynamic();
  target = std::move(moved);
  EXPECT_EQ(target, copy);
  EXPECT_EQ(partial_shape_cache_state(target), shape_static_cache::known_static);
}

}  // namespace
}  // namespace inferium::core

// Threads that share one shape copy it while others fill its static-ness cache; the copies give the
// same answers (the thread-sanitizer suite checks that the cache is read and written atomically).
TEST(PartialShapeThreads, CopiesWhileTheCacheIsFilledAgree) {
  for (const char* text : {"[2,3,4]", "[2,?,4]"}) {
    // The shape is parsed anew for each text, so its cache is unset and the threads compete to
    // fill it. Being const, it never hands out a mutable dimension.
    const inferium::core::partial_shape shared = inferium::core::partial_shape_from_text(text);
    const bool expected = std::string(text).find('?') == std::string::npos;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop changes it while threads run. The other captures
      // are references, which stay valid because the threads are joined inside this scope.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          if (t % 2 == 0) {
            if (inferium::core::partial_shape_is_static(shared) != expected) ++wrong;
          } else {
            inferium::core::partial_shape copy = shared;
            // Starting from a default shape tests the assignment operator separately from the copy
            // constructor above.
            inferium::core::partial_shape assigned;
            assigned = shared;
            if (inferium::core::partial_shape_is_static(copy) != expected ||
                inferium::core::partial_shape_is_static(assigned) != expected) {
              ++wrong;
            }
          }
        }
      });
    }
    // A std::thread destroyed while still joinable ends the program, and the counter is final only
    // after the joins.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << text;
  }
}
