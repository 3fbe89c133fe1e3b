/*
 * Exercises the resize operation versions through their enumeration name tables, attribute
 * visiting, constructor checks, shape inference, cloning, type records and evaluation.
 * Constructing a node already checks its inputs and infers its output shape, so refused arguments
 * show up as core::general_error thrown from the constructor. Inputs come in two kinds: ints and
 * floats make constants whose values shape inference can read, while input_of gives just an
 * element type and a shape, which leaves the dependent lengths unknown. The evaluation tests pass
 * real tensors to evaluate and compare the result with hand-worked numbers or with cv::resize.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/resize/resize_op_1.hpp"
#include "inferium/ops/resize/resize_op_2.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"
#include "inferium/ops/resize/resize_shape_inference.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Makes a rank-one constant with one entry per value, so ints({5, 7}) has shape [2]. The type
// argument lets a test present the same numbers under an element type that the operation refuses.
graph::output_port ints(const std::vector<std::int64_t>& values,
                        core::element_type type = core::element_type_i64) {
  return std::make_shared<graph::constant_node>(type, core::static_shape{values.size()}, values)
      ->output_port(0);
}
graph::output_port floats(const std::vector<float>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{values.size()},
                                                values)
      ->output_port(0);
}

// Leaves shape_calculation at its default and so relies on that default being sizes;
// BaseVisitsEightAttributesAndReadsThemBack checks this on a default node.
resize_attributes sizes_mode(resize_mode mode = resize_mode::nearest) {
  resize_attributes a;
  a.mode = mode;
  return a;
}
resize_attributes scales_mode(resize_mode mode = resize_mode::nearest) {
  resize_attributes a = sizes_mode(mode);
  a.shape_calculation = resize_shape_calculation::scales;
  return a;
}

// The position in a names list is the enumerator's numeric value and the entry is the length of
// its text. Entry 3 of the mode table is 5, for example, which agrees with "CUBIC" being found as
// value 3 below. Reordering an enumeration without its table, or the reverse, breaks this pairing.
TEST(ResizeOpsTest, EnumerationTablesHaveTheirLengths) {
  struct row {
    const core::enum_text_table& table;
    std::size_t type_length;
    std::vector<std::size_t> names;
  };
  const row rows[] = {
      {resize_mode_names(), 42, {7, 6, 11, 5, 15, 14}},
      {resize_shape_calculation_names(), 40, {5, 6}},
      {resize_coordinate_transform_names(), 50, {10, 18, 10, 20, 13}},
      {resize_nearest_rounding_names(), 38, {18, 17, 5, 4, 6}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.table.type_name().size(), r.type_length) << r.table.type_name();
    for (std::size_t v = 0; v < r.names.size(); ++v) {
      EXPECT_EQ(core::enum_value_to_name(r.table, static_cast<std::int32_t>(v)).size(), r.names[v]);
    }
  }
  // Names match without regard to case; unknown values and names fail naming the enumeration.
  EXPECT_EQ(core::enum_value_from_name(resize_mode_names(), "CUBIC"), 3);
  // EXPECT_THROW would check just the exception type. The message must also quote the rejected
  // text and the enumeration's type name, hence the explicit try block, with FAIL() covering the
  // case where nothing is thrown.
  try {
    core::enum_value_from_name(resize_nearest_rounding_names(), "sideways");
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("sideways"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(resize_nearest_rounding_names().type_name()), std::string::npos);
  }
  // The mode table is checked for values 0 to 5, so 6 is the first value past them.
  EXPECT_THROW(core::enum_value_to_name(resize_mode_names(), 6), core::general_error);
  EXPECT_EQ(resize_scales_input_name().size(), 6u);
  EXPECT_EQ(resize_sizes_input_name().size(), 5u);
}

TEST(ResizeOpsTest, BaseVisitsEightAttributesAndReadsThemBack) {
  resize_op_3 node;  // the operation-set form: defaults
  recording_attribute_visitor visitor;
  node.visit_attributes(visitor);
  EXPECT_EQ(visitor.texts.at("mode"), "nearest");
  EXPECT_EQ(visitor.texts.at("shape_calculation_mode"), "sizes");
  EXPECT_EQ(visitor.texts.at("coordinate_transformation_mode"), "half_pixel");
  EXPECT_EQ(visitor.texts.at("nearest_mode"), "round_prefer_floor");
  EXPECT_DOUBLE_EQ(visitor.doubles.at("cube_coeff"), -0.75);
  EXPECT_TRUE(visitor.int_lists.at("pads_begin").empty());
  EXPECT_TRUE(visitor.int_lists.at("pads_end").empty());
  const std::vector<std::string> names{"mode",
                                       "shape_calculation_mode",
                                       "coordinate_transformation_mode",
                                       "nearest_mode",
                                       "antialias",
                                       "pads_begin",
                                       "pads_end",
                                       "cube_coeff"};
  // The visitor logs its calls as text. Entries starting with "begin " carry the attribute name
  // after those six characters, so "begin mode" yields "mode". Comparing whole vectors fixes the
  // visiting order as well as the set of names.
  std::vector<std::string> begun;
  for (const std::string& c : visitor.calls) {
    if (c.rfind("begin ", 0) == 0) begun.push_back(c.substr(6));
  }
  EXPECT_EQ(begun, names);

  // The same visit now runs in the writing direction: entries placed in the store_ maps end up in
  // the node's attributes. The text "LINEAR" selects linear_window, which shows that the lookup
  // ignoring case also applies here and that the enumerator's name differs from its text.
  recording_attribute_visitor writer;
  writer.store_texts["mode"] = "LINEAR";
  writer.store_texts["coordinate_transformation_mode"] = "align_corners";
  writer.store_int_lists["pads_begin"] = {0, 1};
  writer.store_doubles["cube_coeff"] = -0.5;
  node.visit_attributes(writer);
  EXPECT_EQ(node.attributes().mode, resize_mode::linear_window);
  EXPECT_EQ(node.attributes().coordinate_transform, resize_coordinate_transform::align_corners);
  EXPECT_EQ(node.attributes().padding_begin, (std::vector<std::int64_t>{0, 1}));
  EXPECT_DOUBLE_EQ(node.attributes().cubic_coefficient, -0.5);

  // This reuses the node changed by the writer above, which stored nothing for nearest_mode. The
  // rounding therefore still has its default before the failing visit, and the last check shows
  // that a rejected name leaves it untouched.
  recording_attribute_visitor bad;
  bad.store_texts["nearest_mode"] = "sideways";
  EXPECT_THROW(node.visit_attributes(bad), core::general_error);
  EXPECT_EQ(node.attributes().nearest_rounding, resize_nearest_rounding::round_prefer_floor);
}

// The adapter writes through to the variable it was built on, so each result is read from field.
// It accepts either the text of a name or a value of the exact enumeration type.
TEST(ResizeOpsTest, EnumerationAdapterSetFromAnyValue) {
  resize_mode field = resize_mode::nearest;
  core::enum_attribute_adapter<resize_mode> adapter(field, resize_mode_names());
  adapter.set_from_any(core::any_value(std::string("cubic")));
  EXPECT_EQ(field, resize_mode::cubic);
  adapter.set_from_any(core::make_any_value(resize_mode::linear_corner));
  EXPECT_EQ(field, resize_mode::linear_corner);
  // A 32-bit value of another enumeration is refused; the field keeps its value.
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(resize_nearest_rounding::ceil)),
               core::general_error);
  // An empty value is refused like one of a foreign type, and field still holds linear_corner from
  // the last successful call.
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::general_error);
  EXPECT_EQ(field, resize_mode::linear_corner);
}

TEST(ResizeOpsTest, ElementTypeChecks) {
  const auto data = [](core::element_type t) { return input_of(t, ps("[1,3,4,6]")); };
  // Dynamic data passes the data check but a dynamic sizes input fails its check.
  EXPECT_NO_THROW(
      resize_op_3(data(core::element_type_dynamic), ints({1, 3, 8, 12}), floats({1, 1, 2, 2}), sizes_mode()));
  // The failing third-version cases each change one thing from an accepted combination of f32
  // data, i64 sizes and f32 scales, so the changed input is what causes the failure. Here it is
  // the sizes type, which must be known even though the data type need not be.
  EXPECT_THROW(resize_op_3(data(core::element_type_f32), input_of(core::element_type_dynamic, ps("[4]")),
                           floats({1, 1, 2, 2}), sizes_mode()),
               core::general_error);
  EXPECT_THROW(
      resize_op_3(data(core::element_type_f64), ints({1, 3, 8, 12}), floats({1, 1, 2, 2}), sizes_mode()),
      core::general_error);
  // Being an integer type is not enough for the sizes input: i8 is refused where the default i64
  // is accepted.
  EXPECT_THROW(resize_op_3(data(core::element_type_f32), ints({1, 3, 8, 12}, core::element_type_i8),
                           floats({1, 1, 2, 2}), sizes_mode()),
               core::general_error);
  EXPECT_THROW(
      resize_op_3(data(core::element_type_f32), ints({1, 3, 8, 12}), ints({1, 1, 2, 2}), sizes_mode()),
      core::general_error);
  // The four-input form adds axes as its last input, and axes of a floating-point type are
  // refused.
  EXPECT_THROW(resize_op_3(data(core::element_type_f32), ints({1, 3, 8, 12}), floats({1, 1, 2, 2}),
                           floats({2, 3}), sizes_mode()),
               core::general_error);
  // The first version's target shape must be of an integer type.
  EXPECT_THROW(resize_op_1(data(core::element_type_f32), floats({8, 12}), {}), core::general_error);
}

TEST(ResizeOpsTest, ThirdVersionRefusesTheSeparableModes) {
  for (std::int32_t mode = 0; mode <= 5; ++mode) {
    // Construction is wrapped in a lambda so that the accepting and the refusing branch run the
    // same expression for the current mode.
    const auto build = [&] {
      resize_op_3(input_of(core::element_type_f32, ps("[1,3,4,6]")), ints({1, 3, 8, 12}),
                  floats({1, 1, 2, 2}), sizes_mode(static_cast<resize_mode>(mode)));
    };
    // Values 0 to 3 end with cubic and are accepted. Values 4 and 5 have names in the mode table
    // but are refused by this version, and the error must contain the name of the mode.
    if (mode <= 3) {
      EXPECT_NO_THROW(build());
    } else {
      try {
        build();
        FAIL() << mode;
      } catch (const core::general_error& e) {
        EXPECT_NE(std::string(e.what()).find(core::enum_value_to_name(resize_mode_names(), mode)),
                  std::string::npos);
      }
    }
  }
}

// Each row builds a second-version node on f32 data and compares the inferred shape. A row without
// axes uses the constructor without an axes input, where sizes or scales need one entry per data
// axis; that is why two values for rank four fail.
TEST(ResizeOpsTest, ShapeInferenceTable) {
  struct row {
    const char* data;
    resize_attributes attributes;
    graph::output_port sizes_or_scales;
    std::optional<graph::output_port> axes;
    const char* expected;  // nullptr: check failure
  };
  // Paddings matter to the result differently in the two modes. With fixed sizes the listed axes
  // simply take the sizes, giving 5 and 7. With scales the padded length is multiplied: (4 + 1 +
  // 1) * 2 = 12 and (6 + 1 + 1) * 2 = 16.
  resize_attributes padded = sizes_mode();
  padded.padding_begin = {0, 0, 1, 1};
  padded.padding_end = {0, 0, 1, 1};
  resize_attributes padded_scales = padded;
  padded_scales.shape_calculation = resize_shape_calculation::scales;
  // These lists do not match rank four. The fifth begin entry is dropped and the end list is
  // filled with zeros, so [1,3,4,6] is padded to [4,4,5,7]. Sizes 1 and 3 then replace axes 0 and
  // 1, while axes 2 and 3 keep their padded lengths, giving [1,3,5,7].
  resize_attributes long_pads = sizes_mode();
  long_pads.padding_begin = {1, 1, 1, 1, 7};
  long_pads.padding_end = {2};
  // Unknown inputs widen the result only as far as needed. Unknown axes could name any axis, so
  // every length becomes unknown; known axes with unknown sizes affect just those axes. Axis -1
  // and axis 4 both fall outside 0 to 3 and fail. Scaled bounds are rounded down: 3..9 times 0.5
  // is 1.5..4.5, which becomes 1..4.
  const row rows[] = {
      {"...", sizes_mode(), ints({1, 3, 5, 7}), std::nullopt, "..."},
      {"[1,3,4,6]", sizes_mode(), ints({5, 7}), std::nullopt, nullptr},
      {"[1,3,4,6]", sizes_mode(), ints({1, 3, 5, 7}), std::nullopt, "[1,3,5,7]"},
      {"[1,3,4,6]", sizes_mode(), ints({5, 7}), ints({2, 3}), "[1,3,5,7]"},
      {"[1,3,4,6]", sizes_mode(), ints({5, 7}), ints({-1, 3}), nullptr},
      {"[1,3,4,6]", sizes_mode(), ints({5, 7}), ints({2, 4}), nullptr},
      {"[1,3,4,6]", sizes_mode(), ints({5, 7}), input_of(core::element_type_i64, ps("[2]")), "[?,?,?,?]"},
      {"[1,3,4,6]", sizes_mode(), input_of(core::element_type_i64, ps("[2]")), ints({2, 3}), "[1,3,?,?]"},
      {"[1,3,?,6]", scales_mode(), floats({1, 1, 2, 2}), std::nullopt, "[1,3,?,12]"},
      {"[1,3,4,6]", scales_mode(), floats({2}), std::nullopt, nullptr},
      // A NaN or negative scale leaves the length unknown instead of converting an undefined value.
      {"[1,3,4,6]", scales_mode(), floats({std::nanf(""), -2.0f}), ints({2, 3}), "[1,3,?,?]"},
      {"[1,3,3..9,6]", scales_mode(), floats({0.5f, 2.0f}), ints({2, 3}), "[1,3,1..4,12]"},
      {"[1,3,4,6]", padded, ints({5, 7}), ints({2, 3}), "[1,3,5,7]"},
      {"[1,3,4,6]", padded_scales, floats({2, 2}), ints({2, 3}), "[1,3,12,16]"},
      {"[1,3,4,6]", long_pads, ints({1, 3}), ints({0, 1}), "[1,3,5,7]"},
      {"[1,3,4,6]", sizes_mode(), input_of(core::element_type_i64, ps("[2,2]")), std::nullopt, nullptr},
  };
  for (const row& r : rows) {
    // Construction is deferred so that a failing row throws inside EXPECT_THROW and does not end
    // the whole loop.
    const auto build = [&]() -> std::shared_ptr<resize_op_2> {
      const graph::output_port data = input_of(core::element_type_f32, ps(r.data));
      if (r.axes) return std::make_shared<resize_op_2>(data, r.sizes_or_scales, *r.axes, r.attributes);
      return std::make_shared<resize_op_2>(data, r.sizes_or_scales, r.attributes);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(build(), core::general_error) << r.data;
    } else {
      // The expected text is parsed and printed again, so both sides are in the printer's own form
      // and a difference in spelling alone cannot fail the row.
      EXPECT_EQ(core::partial_shape_to_text(build()->output_partial_shape(0)),
                core::partial_shape_to_text(ps(r.expected)))
          << r.data;
    }
  }
}

// A scale of exactly one must carry the original dimension through, including its symbol, and not
// just an equal length. The symbol is attached before the node is built because inference runs in
// the constructor. Axis 3 takes the ordinary path: 6 * 2 = 12.
TEST(ResizeOpsTest, ScaleOneKeepsTheSymbol) {
  core::partial_shape data = ps("[1,3,4,6]");
  auto symbol = std::make_shared<core::symbol_node>();
  core::dimension_set_symbol(core::partial_shape_at_mutable(data, 2), symbol);
  const resize_op_2 node(input_of(core::element_type_f32, data), floats({1, 2}), ints({2, 3}), scales_mode());
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(node.output_partial_shape(0), 2)), symbol);
  EXPECT_EQ(core::dimension_length(core::partial_shape_at(node.output_partial_shape(0), 3)), 12);
}

// For rank two, begin {1, 2, 3} is cut to {1, 2} and end {1} is extended to {1, 0}. The node's own
// attributes may thus have lists of other lengths than the rank, and code that indexes by axis
// should use the adjusted lists.
TEST(ResizeOpsTest, PaddingHelpers) {
  resize_attributes a = sizes_mode();
  a.padding_begin = {1, 2, 3};
  a.padding_end = {1};
  const resize_op_2 node(input_of(core::element_type_f32, ps("[4,4]")), ints({4, 4}), a);
  std::vector<std::int64_t> begin, end;
  resize_paddings_for_rank(node, 2, begin, end);
  EXPECT_EQ(begin, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(end, (std::vector<std::int64_t>{1, 0}));
  // Begin and end paddings are summed per axis: 4 + 1 + 1 = 6, and 2..5 with 1 - 3 becomes 0..3.
  // An unknown length stays unknown, and 3 - 5 = -2 also becomes unknown here instead of failing.
  EXPECT_EQ(
      core::partial_shape_to_text(padded_partial_shape(ps("[4,2..5,?,3]"), {1, 1, 1, -5}, {1, -3, -1, 0})),
      core::partial_shape_to_text(ps("[6,0..3,?,?]")));
}

// In this version the axes are an attribute, not an input. Target values are matched to axes in
// ascending order, whatever order the axes were written in: with {3, 2} and target {8, 12}, axis 2
// gets 8 and axis 3 gets 12.
TEST(ResizeOpsTest, FirstVersion) {
  resize_op_1_attributes a;
  a.axes = {3, 2};
  a.mode_text = "linear";
  const resize_op_1 node(input_of(core::element_type_f32, ps("[1,3,4,6]")), ints({8, 12}), a);
  EXPECT_EQ(core::partial_shape_to_text(node.output_partial_shape(0)),
            core::partial_shape_to_text(ps("[1,3,8,12]")));
  EXPECT_TRUE(graph::has_input_marker_attribute(const_cast<resize_op_1&>(node).input_port(1)));
  recording_attribute_visitor visitor;
  const_cast<resize_op_1&>(node).visit_attributes(visitor);
  std::vector<std::string> begun;
  for (const std::string& c : visitor.calls) {
    if (c.rfind("begin ", 0) == 0) begun.push_back(c.substr(6));
  }
  // Here align_corners is an attribute of its own, whereas the later versions express it as a
  // value of the coordinate transform enumeration, which the next check confirms under value 4.
  EXPECT_EQ(begun, (std::vector<std::string>{"align_corners", "antialias", "axes", "mode", "pads_begin",
                                             "pads_end"}));
  EXPECT_EQ(std::string("align_corners"), core::enum_value_to_name(resize_coordinate_transform_names(), 4));
  // A target that is not constant leaves the axes dynamic; an axis beyond the rank fails.
  const resize_op_1 open(input_of(core::element_type_f32, ps("[1,3,4,6]")),
                         input_of(core::element_type_i32, ps("[2]")), a);
  EXPECT_EQ(core::partial_shape_to_text(open.output_partial_shape(0)),
            core::partial_shape_to_text(ps("[1,3,?,?]")));
  // For rank four the last valid axis is 3, so axis 4 is the first one refused.
  a.axes = {4};
  EXPECT_THROW(resize_op_1(input_of(core::element_type_f32, ps("[1,3,4,6]")), ints({8}), a),
               core::general_error);
  // The clone takes its shape from the new inputs and its attributes from the node. The node keeps
  // its own attribute copy: a.axes was changed to {4} just above, yet the clone still resizes axes
  // 2 and 3 to 7 and 9.
  const graph::node_ptr copy =
      node.clone_on_inputs({input_of(core::element_type_f32, ps("[2,3,5,5]")), ints({7, 9})});
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)),
            core::partial_shape_to_text(ps("[2,3,7,9]")));
  EXPECT_EQ(std::static_pointer_cast<resize_op_1>(copy)->attributes().mode_text, "linear");
}

TEST(ResizeOpsTest, CopiesAndMarkers) {
  const graph::output_port data = input_of(core::element_type_f32, ps("[1,3,4,6]"));
  // Cloning the form without axes gives two inputs again, and inference runs anew on the
  // replacement sizes. A list with just the data input is refused.
  const resize_op_2 two(data, ints({1, 3, 8, 12}), sizes_mode());
  const graph::node_ptr copy2 = two.clone_on_inputs({data, ints({1, 3, 2, 2})});
  EXPECT_EQ(copy2->input_count(), 2u);
  EXPECT_EQ(core::partial_shape_to_text(copy2->output_partial_shape(0)),
            core::partial_shape_to_text(ps("[1,3,2,2]")));
  EXPECT_THROW(two.clone_on_inputs({data}), core::general_error);

  const resize_op_3 three(data, ints({1, 3, 8, 12}), floats({1, 1, 2, 2}), sizes_mode());
  const graph::node_ptr copy3 = three.clone_on_inputs({data, ints({1, 3, 8, 12}), floats({1, 1, 2, 2})});
  // The clone has markers on its sizes and scales inputs, ports 1 and 2, but not on the data.
  EXPECT_TRUE(graph::has_input_marker_attribute(copy3->input_port(1)));
  EXPECT_TRUE(graph::has_input_marker_attribute(copy3->input_port(2)));
  EXPECT_FALSE(graph::has_input_marker_attribute(copy3->input_port(0)));
  // Port 2 means different things in the two versions: axes here, scales in the third version. The
  // axes input carries no marker in either one, so the marked ports cannot be chosen by index
  // alone.
  const resize_op_2 axes_form(data, ints({8, 12}), ints({2, 3}), sizes_mode());
  EXPECT_TRUE(graph::has_input_marker_attribute(const_cast<resize_op_2&>(axes_form).input_port(1)));
  EXPECT_FALSE(graph::has_input_marker_attribute(const_cast<resize_op_2&>(axes_form).input_port(2)));
  const resize_op_3 four(data, ints({8, 12}), floats({2, 2}), ints({2, 3}), sizes_mode());
  EXPECT_FALSE(graph::has_input_marker_attribute(const_cast<resize_op_3&>(four).input_port(3)));
}

// The versions share one operation name and are told apart by the version text. Parents are
// compared by address, so the base type record has to be the single object returned by its
// accessor.
TEST(ResizeOpsTest, RegisteredInTheirSets) {
  EXPECT_EQ(resize_op_1::type_info().name, resize_op_2::type_info().name);
  EXPECT_EQ(resize_op_2::type_info().name, resize_op_3::type_info().name);
  EXPECT_NE(std::string(resize_op_1::type_info().version), resize_op_3::type_info().version);
  EXPECT_EQ(resize_op_3::type_info().parent, &resize_op_base_type_info());
  EXPECT_NE(resize_op_1::type_info().parent, &resize_op_base_type_info());
  // The factory makes a node with no inputs attached, so construction by this route must succeed
  // without any shape or type to inspect.
  const auto node = resize_op_3_default_factory();
  EXPECT_EQ(&node->node_type_info(), &resize_op_3::type_info());
  EXPECT_EQ(node->input_count(), 0u);
}

// Gives whole numbers from -5 to 17, starting -5, 9, 0, 14. The pattern repeats after 23 entries
// while a 4 x 6 plane has 24, so neighbouring planes start at different points and a mix-up of
// channels changes the result.
std::vector<float> iota_values(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 37) % 23) - 5.0f;
  return v;
}

TEST(ResizeOpsTest, EvaluationSizesModeComputesScalesFromTheSizes) {
  // Scales input [9, 9, 9, 9] is ignored in sizes mode; the run equals a 2x linear-corner resize.
  const resize_op_3 node(input_of(core::element_type_f32, ps("[1,3,4,6]")),
                         input_of(core::element_type_i64, ps("[4]")),
                         input_of(core::element_type_f32, ps("[4]")), sizes_mode(resize_mode::linear_corner));
  EXPECT_TRUE(node.has_evaluate());
  const std::vector<float> values = iota_values(72);
  bool ok = false;
  const core::tensor_handle out =
      evaluate(node, core::element_type_f32,
               {tensor_of(core::element_type_f32, {1, 3, 4, 6}, values),
                tensor_of<std::int64_t>(core::element_type_i64, {4}, {1, 3, 8, 12}),
                tensor_of<float>(core::element_type_f32, {4}, {9, 9, 9, 9})},
               &ok);
  // The shape and values below are meaningful only if evaluation succeeded, so a failure has to
  // stop the test here.
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 3, 8, 12}));
  const std::vector<float> got = values_of<float>(out);
  // Batch and channel lengths are unchanged, so each channel can be checked as a separate 2D
  // resize. An input plane has 4 * 6 = 24 elements and an output plane 8 * 12 = 96.
  for (int ch = 0; ch < 3; ++ch) {
    // The matrix wraps the existing values without copying them, so values must outlive it. The
    // const_cast is needed because cv::Mat takes a mutable pointer; cv::resize only reads its
    // source.
    cv::Mat plane(4, 6, CV_32F, const_cast<float*>(values.data()) + ch * 24);
    cv::Mat expected;
    // cv::Size takes width before height, so the 8 x 12 output is written as (12, 8).
    cv::resize(plane, expected, cv::Size(12, 8), 0, 0, cv::INTER_LINEAR);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 12; ++c)
        EXPECT_NEAR(got[static_cast<std::size_t>(ch * 96 + r * 12 + c)], expected.at<float>(r, c), 1e-4);
    }
  }
}

TEST(ResizeOpsTest, EvaluationScalesModeAndPaddings) {
  const resize_op_3 node(input_of(core::element_type_f32, ps("[1,3,4,6]")),
                         input_of(core::element_type_i64, ps("[4]")),
                         input_of(core::element_type_f32, ps("[4]")), scales_mode());
  const core::tensor_handle out =
      evaluate(node, core::element_type_f32,
               {tensor_of(core::element_type_f32, {1, 3, 4, 6}, iota_values(72)),
                tensor_of<std::int64_t>(core::element_type_i64, {4}, {1, 1, 1, 1}),
                tensor_of<float>(core::element_type_f32, {4}, {1, 1, 0.5f, 0.5f})});
  // The scales decide: 4 * 0.5 = 2 and 6 * 0.5 = 3. The sizes tensor holds ones and would have
  // given [1,1,1,1] if it had been used.
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 3, 2, 3}));

  // Paddings of one on both spatial sides in sizes mode: nearest on [1, 1, 2, 2] padded to
  // [1, 1, 4, 4] and resized to 8 x 8 reads the zero frame and the data.
  resize_attributes a = sizes_mode();
  // Paddings are listed for all four data axes, although sizes, scales and axes below cover just
  // axes 2 and 3.
  a.padding_begin = {0, 0, 1, 1};
  a.padding_end = {0, 0, 1, 1};
  a.coordinate_transform = resize_coordinate_transform::asymmetric;
  a.nearest_rounding = resize_nearest_rounding::floor;
  // The scales of one are ignored in sizes mode. The effective scale comes from the padded length,
  // 8 / 4 = 2, not from the unpadded 8 / 2 = 4.
  const resize_op_3 padded(input_of(core::element_type_f32, ps("[1,1,2,2]")), ints({8, 8}), floats({1, 1}),
                           ints({2, 3}), a);
  EXPECT_EQ(core::partial_shape_to_text(padded.output_partial_shape(0)),
            core::partial_shape_to_text(ps("[1,1,8,8]")));
  const core::tensor_handle p =
      evaluate(padded, core::element_type_f32,
               {tensor_of<float>(core::element_type_f32, {1, 1, 2, 2}, {1, 2, 3, 4}),
                tensor_of<std::int64_t>(core::element_type_i64, {2}, {8, 8}),
                tensor_of<float>(core::element_type_f32, {2}, {1, 1}),
                tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, 3})});
  const std::vector<float> v = values_of<float>(p);
  // Row r reads padded row r / 2: rows 0-1 are the zero frame, rows 2-3 data row 0.
  EXPECT_EQ(v[0], 0.0f);
  // Row 2, column 2 reads padded element (1, 1), which is data element (0, 0). Columns follow the
  // same halving: column 4 reads padded column 2 and so the value 2.
  EXPECT_EQ(v[2 * 8 + 2], 1.0f);
  EXPECT_EQ(v[2 * 8 + 4], 2.0f);
  EXPECT_EQ(v[4 * 8 + 2], 3.0f);
  // Row 6, column 6 reads padded element (3, 3), the far corner of the zero frame.
  EXPECT_EQ(v[6 * 8 + 6], 0.0f);
}

TEST(ResizeOpsTest, EvaluationTypes) {
  const auto make = [](core::element_type t) {
    return resize_op_3(input_of(t, ps("[1,1,2,2]")), ints({1, 1, 4, 4}), floats({1, 1, 2, 2}), sizes_mode());
  };
  // The sizes and scales tensors are the same for the three data types below; only the data tensor
  // changes.
  const graph::tensor_list params{tensor_of<std::int64_t>(core::element_type_i64, {4}, {1, 1, 4, 4}),
                                  tensor_of<float>(core::element_type_f32, {4}, {1, 1, 2, 2})};
  // Half-precision data goes through 32-bit float copies.
  const resize_op_3 half = make(core::element_type_f16);
  EXPECT_TRUE(half.has_evaluate());
  const std::vector<std::uint16_t> h{0x3C00, 0x4000, 0x4200, 0x4400};  // 1, 2, 3, 4
  bool ok = false;
  const core::tensor_handle out =
      evaluate(half, core::element_type_f16,
               {tensor_of(core::element_type_f16, {1, 1, 2, 2}, h), params[0], params[1]}, &ok);
  ASSERT_TRUE(ok);
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(out);
  // Doubling 2 x 2 to 4 x 4 with nearest leaves the corner values in the corners, so index 0 holds
  // the first input and index 15 the last.
  EXPECT_EQ(got[0], 0x3C00);
  EXPECT_EQ(got[15], 0x4400);
  // Signed 32-bit data: refused by has_evaluate, and evaluation reports false.
  const resize_op_3 wide = make(core::element_type_i32);
  EXPECT_FALSE(wide.has_evaluate());
  evaluate(
      wide, core::element_type_i32,
      {tensor_of<std::int32_t>(core::element_type_i32, {1, 1, 2, 2}, {1, 2, 3, 4}), params[0], params[1]},
      &ok);
  // ok was true after the half-precision run, so a false here must have been written by this call.
  EXPECT_FALSE(ok);
  // Signed 8-bit data through the kernel.
  const resize_op_3 small = make(core::element_type_i8);
  const core::tensor_handle s = evaluate(
      small, core::element_type_i8,
      {tensor_of<std::int8_t>(core::element_type_i8, {1, 1, 2, 2}, {-1, 2, -3, 4}), params[0], params[1]},
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(values_of<std::int8_t>(s)[0], -1);
  EXPECT_EQ(values_of<std::int8_t>(s)[15], 4);
}

// The sizes and scales inputs are not constants, so the constructors succeed and the bad values
// first appear at evaluation. The checks done during shape inference cannot stand in for the ones
// tested here.
TEST(ResizeOpsTest, EvaluationRejectsZeroSizesAndNegativePaddedLengths) {
  resize_attributes a = sizes_mode(resize_mode::linear_window);
  a.antialias = true;
  const resize_op_3 node(input_of(core::element_type_f32, ps("[1,1,2,2]")),
                         input_of(core::element_type_i64, ps("[4]")),
                         input_of(core::element_type_f32, ps("[4]")), a);
  const core::tensor_handle data = tensor_of<float>(core::element_type_f32, {1, 1, 2, 2}, {1, 2, 3, 4});
  EXPECT_THROW(evaluate(node, core::element_type_f32,
                        {data, tensor_of<std::int64_t>(core::element_type_i64, {4}, {1, 1, 0, 4}),
                         tensor_of<float>(core::element_type_f32, {4}, {1, 1, 1, 1})}),
               core::general_error);
  resize_attributes scaled = scales_mode(resize_mode::linear_window);
  const resize_op_3 by_scale(input_of(core::element_type_f32, ps("[1,1,2,2]")),
                             input_of(core::element_type_i64, ps("[4]")),
                             input_of(core::element_type_f32, ps("[4]")), scaled);
  // The same NaN scale that merely makes a length unknown during shape inference is an error once
  // an actual output has to be computed.
  EXPECT_THROW(evaluate(by_scale, core::element_type_f32,
                        {data, tensor_of<std::int64_t>(core::element_type_i64, {4}, {1, 1, 1, 1}),
                         tensor_of<float>(core::element_type_f32, {4}, {1, 1, std::nanf(""), 2})}),
               core::general_error);
  // A negative padding that would cut an axis below zero.
  resize_attributes cut = sizes_mode();
  // On axis 2 the padded length would be 2 + 0 - 3 = -1.
  cut.padding_end = {0, 0, -3, 0};
  const resize_op_3 cropped(input_of(core::element_type_f32, ps("[1,1,2,2]")),
                            input_of(core::element_type_i64, ps("[4]")),
                            input_of(core::element_type_f32, ps("[4]")), cut);
  EXPECT_THROW(evaluate(cropped, core::element_type_f32,
                        {data, tensor_of<std::int64_t>(core::element_type_i64, {4}, {1, 1, 2, 2}),
                         tensor_of<float>(core::element_type_f32, {4}, {1, 1, 1, 1})}),
               core::general_error);
  // A negative padding inside the axis crops: the element moved outside is dropped.
  cut.padding_begin = {0, 0, -1, 0};
  // An empty list counts as zero padding on every axis. Axis 2 then has length 2 - 1 = 1, the
  // first row {1, 2} is cut away, and sizes {1, 1, 1, 2} keep the remaining row {3, 4} unscaled.
  cut.padding_end = {};
  const resize_op_3 crop(input_of(core::element_type_f32, ps("[1,1,2,2]")),
                         input_of(core::element_type_i64, ps("[4]")),
                         input_of(core::element_type_f32, ps("[4]")), cut);
  const core::tensor_handle c =
      evaluate(crop, core::element_type_f32,
               {data, tensor_of<std::int64_t>(core::element_type_i64, {4}, {1, 1, 1, 2}),
                tensor_of<float>(core::element_type_f32, {4}, {1, 1, 1, 1})});
  EXPECT_EQ(values_of<float>(c), (std::vector<float>{3, 4}));
}

}  // namespace
}  // namespace inferium::ops
