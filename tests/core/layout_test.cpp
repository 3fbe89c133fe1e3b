/*
 * Takes layout texts through parsing, printing, name lookup, rank resolution, reordering,
 * squeezing and unsqueezing, and compares the results with expected values. A layout keeps two
 * maps, name to index and index to name; axes behind an ellipsis have negative indexes counted
 * from the end. Operations that need real positions therefore use a rank or refuse the layout.
 * Most checks build their input with layout_parse, so an error there also shows up in the later
 * tests.
 */
#include "inferium/core/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "inferium/core/errors.hpp"

namespace inferium::core {
namespace {

using names = std::vector<std::pair<std::string, std::int64_t>>;

// Compares the sizes of both maps as well as their entries, so a surplus entry in either is
// caught. A failed ASSERT leaves only this helper; the calling test goes on.
void expect_layout(const layout& l, const names& expected, std::int64_t left, std::int64_t right,
                   bool dynamic, const std::string& what) {
  EXPECT_EQ(l.left_count, left) << what;
  EXPECT_EQ(l.right_count, right) << what;
  EXPECT_EQ(l.is_dynamic, dynamic) << what;
  EXPECT_FALSE(l.is_scalar) << what;
  ASSERT_EQ(l.name_to_index.size(), expected.size()) << what;
  ASSERT_EQ(l.index_to_name.size(), expected.size()) << what;
  for (const auto& [name, index] : expected) {
    ASSERT_TRUE(l.name_to_index.count(name)) << what << " lacks " << name;
    EXPECT_EQ(l.name_to_index.at(name), index) << what << " " << name;
    EXPECT_EQ(l.index_to_name.at(index), name) << what << " " << index;
  }
}

TEST(LayoutParse, AcceptedTexts) {
  // left and right count the axes on each side of the ellipsis, named or not. Without an ellipsis
  // left is the whole rank: "N?HW" has three names but a left of 4.
  struct row {
    const char* text;
    names expected;
    std::int64_t left, right;
    bool dynamic;
    const char* printed;
  };
  // Text without brackets takes one character per axis; bracketed text separates whole words with
  // commas. Names are upper-cased and aliases replaced, so "B" and "batch" both become N. A "?"
  // uses up an index without entering the maps, which is why W is at 3 in
  // "[batch,Channels,?,width]".
  const row rows[] = {
      {"NCHW", {{"N", 0}, {"C", 1}, {"H", 2}, {"W", 3}}, 4, 0, false, "[N,C,H,W]"},
      {" nchw ", {{"N", 0}, {"C", 1}, {"H", 2}, {"W", 3}}, 4, 0, false, "[N,C,H,W]"},
      {"N?HW", {{"N", 0}, {"H", 2}, {"W", 3}}, 4, 0, false, "[N,?,H,W]"},
      {"...", {}, 0, 0, true, "[...]"},
      {"NC...HW", {{"N", 0}, {"C", 1}, {"H", -2}, {"W", -1}}, 2, 2, true, "[N,C,...,H,W]"},
      {"N...", {{"N", 0}}, 1, 0, true, "[N,...]"},
      {"...C", {{"C", -1}}, 0, 1, true, "[...,C]"},
      {"B", {{"N", 0}}, 1, 0, false, "[N]"},
      {"[batch,Channels,?,width]", {{"N", 0}, {"C", 1}, {"W", 3}}, 4, 0, false, "[N,C,?,W]"},
      {"[ seq_1 , x2 ]", {{"SEQ_1", 0}, {"X2", 1}}, 2, 0, false, "[SEQ_1,X2]"},
      {"[N, ...]", {{"N", 0}}, 1, 0, true, "[N,...]"},
      {"[...,H,W]", {{"H", -2}, {"W", -1}}, 0, 2, true, "[...,H,W]"},
      // A trailing comma after the ellipsis shifts the names left and adds an unnamed last axis.
      {"[N,...,W,]", {{"N", 0}, {"W", -2}}, 1, 2, true, "[N,...,W,?]"},
      {"[N,C,]", {{"N", 0}, {"C", 1}}, 2, 0, false, "[N,C]"},
  };
  for (const row& r : rows) {
    layout l = layout_parse(r.text);
    expect_layout(l, r.expected, r.left, r.right, r.dynamic, r.text);
    EXPECT_EQ(layout_to_text(l), r.printed) << r.text;
    EXPECT_EQ(layout_parse(layout_to_text(l)), l) << r.text;
  }
}

TEST(LayoutParse, DefaultAndScalarForms) {
  EXPECT_TRUE(layout_is_default(layout_parse("")));
  EXPECT_TRUE(layout_is_default(layout_parse("[...]")));
  EXPECT_EQ(layout_parse("..."), layout_make_default());
  layout scalar = layout_parse(layout_scalar_text);
  EXPECT_TRUE(scalar.is_scalar);
  EXPECT_FALSE(scalar.is_dynamic);
  EXPECT_EQ(layout_to_text(scalar), layout_scalar_text);
  EXPECT_NE(scalar, layout_parse("[...]"));
}

TEST(LayoutParse, RejectedTextsAreCheckFailures) {
  // Many of these are close neighbours of accepted texts. Blanks alone fail although empty text
  // passes, and an ellipsis inside brackets needs commas around it. Duplicates are judged after
  // normalisation: "nN" and "[N,batch]" both name N twice.
  const char* rows[] = {"   ",  "[]",     "N......C", "N...C...", "N.C",      "N..",   ".N",
                        "N-C",  "N C",    "NN",       "nN",       "[N,N]",    "[a b]", "[a-b]",
                        "[__]", "[N,,W]", "[N...]",   "[...W]",   "[N,...,]", "[,]",   "[N,batch]"};
  for (const char* text : rows) {
    EXPECT_THROW(layout_parse(text), check_failure_error) << "'" << text << "'";
  }
}

TEST(LayoutNames, NormalisationAndLookup) {
  EXPECT_EQ(layout_name_alias_map().size(), 8u);
  for (const auto& [alias, canonical] : layout_name_alias_map()) {
    EXPECT_EQ(layout_normalize_name(alias), canonical);
    EXPECT_LE(canonical.size(), 3u);
  }
  EXPECT_EQ(layout_normalize_name("height"), "H");
  EXPECT_EQ(layout_normalize_name("Seq"), "SEQ");
  layout l = layout_parse("NC...HW");
  EXPECT_EQ(layout_index_of(l, "batch"), 0);
  // Lookup returns the stored index, negative when the axis is behind the ellipsis. The suffix is
  // not the layout letter: _dim_d gives the index of H, and _dim_c that of W although C is at 1.
  EXPECT_EQ(layout_index_of_dim_d(l), -2);
  EXPECT_EQ(layout_index_of_dim_c(l), -1);
  EXPECT_TRUE(layout_has_dim_b(l));
  EXPECT_FALSE(layout_has(l, "D"));
  // A try block instead of EXPECT_THROW gives access to the message, which must contain the name
  // as the caller wrote it.
  try {
    layout_index_of(l, "depth");
    FAIL();
  } catch (const check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("depth"), std::string::npos);
  }
}

TEST(LayoutRank, FitsAndResolves) {
  struct row {
    const char* layout_text;
    const char* shape_text;
    bool fits;
  };
  // Without an ellipsis a known rank must match exactly. With one it must be at least the left and
  // right counts together: "N...C" needs 2, so [1] fails and [1,2] passes with nothing in the
  // ellipsis. A shape of unknown rank fits too.
  const row rows[] = {{"NCHW", "[1,2,3,4]", true},
                      {"NCHW", "[1,2,3]", false},
                      {"NCHW", "...", true},
                      {"N...C", "[1,2]", true},
                      {"N...C", "[1]", false},
                      {"N...C", "[1,2,3,4,5]", true},
                      {"", "[]", true}};
  for (const row& r : rows) {
    EXPECT_EQ(layout_fits_rank(layout_parse(r.layout_text), partial_shape_from_text(r.shape_text)), r.fits)
        << r.layout_text << " " << r.shape_text;
  }
  // Negative indexes get the rank added: H goes from -2 to 4 and W from -1 to 5. Axes 2 and 3 stay
  // unnamed, and all 6 now count as left.
  layout resolved = layout_with_rank(layout_parse("NC...HW"), dimension_from_length(6));
  expect_layout(resolved, {{"N", 0}, {"C", 1}, {"H", 4}, {"W", 5}}, 6, 0, false, "resolved");
  // A layout without an ellipsis has nothing to resolve and comes back unchanged, even when the
  // rank differs.
  EXPECT_EQ(layout_with_rank(layout_parse("NCHW"), dimension_from_length(9)), layout_parse("NCHW"));
  EXPECT_THROW(layout_with_rank(layout_parse("N...C"), dimension()), check_failure_error);
  // A rank below the named positions would put C and N on one axis.
  EXPECT_THROW(layout_with_rank(layout_parse("NC...HW"), dimension_from_length(3)), check_failure_error);
  EXPECT_THROW(layout_conversion_order(layout_parse("NC...HW"), partial_shape_from_text("[1,2,3]"),
                                       layout_parse("NCHW")),
               check_failure_error);
}

// Looks up positions 0 to n - 1 only, so names behind an ellipsis would come out as "?". Callers
// pass layouts of fixed rank.
std::vector<std::string> axis_names(const layout& l, std::int64_t n) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < n; ++i) {
    auto it = l.index_to_name.find(i);
    out.push_back(it == l.index_to_name.end() ? "?" : it->second);
  }
  return out;
}

TEST(LayoutConversionOrder, EveryPermutationOfFourAxesAndItsInverse) {
  // std::next_permutation reaches all 24 orders only when it starts from the sorted one; it
  // returns false after the last.
  std::string letters = "CHNW";
  const layout source = layout_parse("NCHW");
  const std::vector<std::string> source_names = axis_names(source, 4);
  const partial_shape shape = partial_shape_from_text("[1,2,3,4]");
  do {
    const layout target = layout_parse(letters);
    std::vector<std::int64_t> order = layout_conversion_order(source, shape, target);
    std::vector<std::string> target_names = axis_names(target, 4);
    // An empty order means that no transpose is needed. The continue still evaluates the loop
    // condition, so the letters advance.
    if (target_names == source_names) {
      EXPECT_TRUE(order.empty());
      continue;
    }
    ASSERT_EQ(order.size(), 4u) << letters;
    // Target axis j is source axis order[j].
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(source_names[order[j]], target_names[j]) << letters;
    // For NHWC the order is {0,2,3,1} and back is {0,3,1,2}: order[back[1]] = order[3] = 1, as an
    // inverse must give.
    std::vector<std::int64_t> back = layout_conversion_order(target, shape, source);
    ASSERT_EQ(back.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(order[back[j]], static_cast<std::int64_t>(j)) << letters;
    // Transposing the layout by the order gives the target.
    std::vector<std::uint64_t> unsigned_order(order.begin(), order.end());
    EXPECT_EQ(layout_apply_order(source, unsigned_order), target) << letters;
  } while (std::next_permutation(letters.begin(), letters.end()));
}

TEST(LayoutConversionOrder, PartlyNamedAndEllipsisLayouts) {
  const partial_shape rank4 = partial_shape_from_text("[1,2,3,4]");
  struct row {
    const char* source;
    const char* target;
    std::vector<std::int64_t> expected;
  };
  const row rows[] = {
      {"NCHW", "NCHW", {}},
      {"NCHW", "", {}},
      {"", "NHWC", {}},
      // N at 0 and C at 3 in the source; unnamed target axes take the free source axes in order.
      {"N...C", "NC...", {0, 3, 1, 2}},
      {"NC??", "N??C", {0, 2, 3, 1}},
      // Fewer names in the target: computed from the target and inverted.
      {"NCHW", "[N,?,?,C]", {0, 2, 3, 1}},
      {"N?H?", "N?H?", {}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(layout_conversion_order(layout_parse(r.source), rank4, layout_parse(r.target)), r.expected)
        << r.source << " -> " << r.target;
  }
  std::vector<std::int64_t> out{9};
  EXPECT_EQ(&layout_conversion_order(layout_parse("NCHW"), rank4, layout_parse("NHWC"), out), &out);
  EXPECT_EQ(out, (std::vector<std::int64_t>{0, 2, 3, 1}));

  // "NCH" has too few axes; "NCHD" has the right number but a name the source lacks. The shape has
  // unknown rank, so it cannot be the cause.
  const std::pair<const char*, const char*> failures[] = {{"NCHW", "NCH"}, {"NCHW", "NCHD"}};
  for (const auto& [s, t] : failures) {
    EXPECT_THROW(layout_conversion_order(layout_parse(s), partial_shape_from_text("..."), layout_parse(t)),
                 check_failure_error)
        << s << " -> " << t;
  }
  EXPECT_THROW(
      layout_conversion_order(layout_parse("NCHW"), partial_shape_from_text("[1,2,3]"), layout_parse("NHWC")),
      check_failure_error);
}

TEST(LayoutApplyOrder, ChecksTheOrder) {
  // Axis j of the result is taken from axis order[j], so W at 3 comes first. The unnamed axis
  // moves like the others.
  EXPECT_EQ(layout_to_text(layout_apply_order(layout_parse("N?HW"), {3, 0, 1, 2})), "[W,N,?,H]");
  EXPECT_EQ(layout_apply_order(layout_make_default(), {1, 0}), layout_make_default());
  const std::vector<std::vector<std::uint64_t>> bad = {{0, 1, 2, 4}, {0, 1, 1, 2}, {1, 0}};
  for (const auto& order : bad)
    EXPECT_THROW(layout_apply_order(layout_parse("NCHW"), order), check_failure_error);
  try {
    layout_apply_order(layout_parse("NCHW"), {0, 4, 1, 2});
    FAIL();
  } catch (const check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("4"), std::string::npos);
  }
  EXPECT_THROW(layout_apply_order(layout_parse("N...C"), {0, 1}), check_failure_error);
}

TEST(LayoutSqueeze, KeepsTheTargetAxesInSourceOrder) {
  // The target only selects: "WC" keeps C and W, but their order comes from the source. The shape
  // loses the same positions, 0 and 2, which leaves 3 and 8.
  layout_with_shape r =
      layout_squeeze_to(layout_parse("NCHW"), partial_shape_from_text("[1,3,5..7,8]"), layout_parse("WC"));
  EXPECT_EQ(layout_to_text(r.result_layout), "[C,W]");
  EXPECT_EQ(r.shape, partial_shape_from_text("[3,8]"));

  r = layout_squeeze_to(layout_parse("NCHW"), partial_shape_from_text("..."), layout_parse("HW"));
  EXPECT_EQ(layout_to_text(r.result_layout), "[H,W]");
  EXPECT_FALSE(partial_shape_rank_is_static(r.shape));

  // Nothing to remove, or an ellipsis: unchanged copies.
  r = layout_squeeze_to(layout_parse("HW"), partial_shape_from_text("[2,3]"), layout_parse("NCHW"));
  EXPECT_EQ(r.result_layout, layout_parse("HW"));
  EXPECT_EQ(r.shape, partial_shape_from_text("[2,3]"));

  const std::tuple<const char*, const char*, const char*> failures[] = {
      {"N?HW", "[1,2,3,4]", "HW"},  // unnamed source axis
      {"NCHW", "[1,2,3,4]", "H?"},  // unnamed target axis
      {"NCHW", "[1,2,3]", "HW"},    // rank differs from the layout
      {"NCHW", "[1,2,3,4]", "HD"},  // target axis missing from the source
  };
  for (const auto& [s, shape, t] : failures) {
    EXPECT_THROW(layout_squeeze_to(layout_parse(s), partial_shape_from_text(shape), layout_parse(t)),
                 check_failure_error)
        << s << " " << shape << " " << t;
  }
  try {
    layout_squeeze_to(layout_parse("NCHW"), partial_shape_from_text("[1,2,3,4]"), layout_parse("[H,depth]"));
    FAIL();
  } catch (const check_failure_error& e) {
    // The message carries the normalised name D for "depth", unlike the lookup failure, which
    // repeats the caller's text.
    EXPECT_NE(std::string(e.what()).find("'D'"), std::string::npos) << e.what();
  }
}

TEST(LayoutUnsqueeze, InsertsTheTargetsExtraAxesInFront) {
  // The target has one axis more than the source, so one axis of length 1 goes in front. The
  // remaining target axes must carry the source's names.
  layout_unsqueezed r =
      layout_unsqueeze_to(layout_parse("CHW"), partial_shape_from_text("[3,4,5]"), layout_parse("NCHW"));
  EXPECT_EQ(r.inserted, 1);
  EXPECT_EQ(layout_to_text(r.result_layout), "[N,C,H,W]");
  EXPECT_EQ(r.shape, partial_shape_from_text("[1,3,4,5]"));

  r = layout_unsqueeze_to(layout_parse("HW"), partial_shape_from_text("[4,5]"), layout_parse("CNHW"));
  EXPECT_EQ(r.inserted, 2);
  EXPECT_EQ(layout_to_text(r.result_layout), "[C,N,H,W]");
  EXPECT_EQ(r.shape, partial_shape_from_text("[1,1,4,5]"));

  r = layout_unsqueeze_to(layout_parse("HW"), partial_shape_from_text("..."), layout_parse("NHW"));
  EXPECT_FALSE(partial_shape_rank_is_static(r.shape));

  r = layout_unsqueeze_to(layout_parse("NCHW"), partial_shape_from_text("[1,2,3,4]"), layout_parse("HW"));
  EXPECT_EQ(r.inserted, 0);
  EXPECT_EQ(r.result_layout, layout_parse("NCHW"));

  const std::tuple<const char*, const char*, const char*> failures[] = {
      {"CHW", "[3,4,5]", "[?,C,H,W]"},  // unnamed target axis
      {"CHW", "[3,4]", "NCHW"},         // shape shorter than the source layout
      {"CHW", "[3,4,5]", "[N,A,B,W]"},  // source axes the target does not name
  };
  for (const auto& [s, shape, t] : failures) {
    EXPECT_THROW(layout_unsqueeze_to(layout_parse(s), partial_shape_from_text(shape), layout_parse(t)),
                 check_failure_error)
        << s << " " << shape << " " << t;
  }
}

}  // namespace
}  // namespace inferium::core
