/*
 * Tests the two versions of the padding op, from construction and shape inference to evaluation.
 * Amounts given as constants let the node work out exact lengths while it is built; amounts given
 * as plain inputs leave lengths open until evaluation reads the tensors. Nodes may begin with
 * three inputs, in which case a constructor, factory or clone adds the fill value as a fourth.
 * Evaluation results are compared with numpy's pad on generated cases, and the test is skipped
 * when numpy cannot be imported.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/padding/padding_op_first_version.hpp"
#include "inferium/ops/padding/padding_op_later_version.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
// The probe for numpy and the reference run both use this interpreter, so a successful probe says
// something about the later run.
constexpr const char* python = "/usr/bin/python3";
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// A constant exposes its values to shape inference, unlike input_of, which supplies just a type
// and a shape. Tests choose between the two to make the amounts known or unknown.
graph::output_port ints(const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{values.size()},
                                                values)
      ->output_port(0);
}
// The empty shape means rank 0 with one element, the form the fill value needs in constant mode.
graph::output_port scalar_f32(float v) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                std::vector<float>{v})
      ->output_port(0);
}

std::string shape_of(const core::partial_shape& s) { return core::partial_shape_to_text(s); }

TEST(PaddingOpsTest, ThreeInputFormAddsAZeroFillValue) {
  const padding_op_first_version node(input_of(core::element_type_f32, ps("[2,3]")), ints({1, 0}),
                                      ints({0, 2}), pad_fill_mode::constant);
  ASSERT_EQ(node.input_count(), 4u);
  const std::shared_ptr<graph::constant_node> fill = graph::cast_to_constant(node.input_source_node(3));
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->element_type(), core::element_type_f32);
  EXPECT_TRUE(fill->shape().empty());
  EXPECT_EQ(*fill->typed_data<float>(core::element_type_f32), 0.0f);
  // Each length grows by its begin and end amounts: 2 + 1 + 0 = 3 and 3 + 0 + 2 = 5.
  EXPECT_EQ(shape_of(node.output_partial_shape(0)), "[3,5]");
  // The two amount inputs carry the marker and the added fill value does not.
  EXPECT_TRUE(graph::has_input_marker_attribute(const_cast<padding_op_first_version&>(node).input_port(1)));
  EXPECT_TRUE(graph::has_input_marker_attribute(const_cast<padding_op_first_version&>(node).input_port(2)));
  EXPECT_FALSE(graph::has_input_marker_attribute(const_cast<padding_op_first_version&>(node).input_port(3)));
}

TEST(PaddingOpsTest, ThreeInputFormOnStringsFillsTheEmptyString) {
  const graph::output_port data = input_of(core::element_type_string, ps("[2]"));
  // An ASSERT that fails in here leaves the lambda but not the test, so the remaining calls of
  // check_fill still run.
  const auto check_fill = [](const graph::node_base& node) {
    ASSERT_EQ(node.input_count(), 4u);
    const std::shared_ptr<graph::constant_node> fill = graph::cast_to_constant(node.input_source_node(3));
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->element_type(), core::element_type_string);
    EXPECT_TRUE(fill->shape().empty());
    EXPECT_EQ(*static_cast<const std::string*>(fill->data()), "");
    EXPECT_EQ(node.output_element_type(0), core::element_type_string);
    EXPECT_EQ(core::partial_shape_to_text(node.output_partial_shape(0)), "[5]");
  };
  const padding_op_first_version first(data, ints({1}), ints({2}), pad_fill_mode::constant);
  check_fill(first);
  const auto later = make_padding_op_three_inputs<padding_op_later_version>(data, ints({1}), ints({2}),
                                                                            pad_fill_mode::constant);
  check_fill(*later);
  // A reader's three-input node gets the fill when it is copied.
  padding_op_later_version three;
  // This follows the steps of a reader: default construction, then inputs, then the output count,
  // then validation. Validation accepts the three inputs as they are, and the fourth appears on
  // the clone.
  three.set_input_sources({data, ints({1}), ints({2})});
  three.set_output_count(1);
  three.run_validation();
  check_fill(*three.clone_on_inputs({data, ints({1}), ints({2})}));
}

TEST(PaddingOpsTest, CopiesOntoThreeOrFourInputs) {
  const graph::output_port data = input_of(core::element_type_i32, ps("[4]"));
  // A node a reader connected to three sources: copied onto four, the fourth a fresh zero.
  padding_op_later_version three;
  three.set_input_sources({data, ints({1}), ints({1})});
  three.set_output_count(1);
  three.run_validation();
  const graph::node_ptr copy = three.clone_on_inputs({data, ints({2}), ints({0})});
  ASSERT_EQ(copy->input_count(), 4u);
  EXPECT_EQ(copy->node_type_info().name, padding_op_later_version::type_info().name);
  // The clone is inferred from its own amounts, 4 + 2 + 0 = 6, not from those of the source node.
  EXPECT_EQ(shape_of(copy->output_partial_shape(0)), "[6]");
  // Two inputs lack the end amounts, so no default can complete them.
  EXPECT_THROW(three.clone_on_inputs({data, ints({2})}), core::general_error);

  // An f32 fill on i32 data is accepted here because the mode is edge, which does not use the fill
  // value. The same holds for the i64 list given to the clone below.
  const padding_op_later_version four(data, ints({1}), ints({1}), scalar_f32(0), pad_fill_mode::edge);
  const graph::node_ptr copy4 = four.clone_on_inputs({data, ints({3}), ints({3}), ints({7})});
  EXPECT_EQ(copy4->input_count(), 4u);
  // 4 + 3 + 3 = 10.
  EXPECT_EQ(shape_of(copy4->output_partial_shape(0)), "[10]");
  EXPECT_EQ(std::static_pointer_cast<padding_op_base>(copy4)->mode(), pad_fill_mode::edge);
}

TEST(PaddingOpsTest, DefaultsRecordsAndAttribute) {
  padding_op_first_version first;
  padding_op_later_version later;
  EXPECT_EQ(first.mode(), pad_fill_mode::constant);
  EXPECT_EQ(later.mode(), pad_fill_mode::constant);
  // Both versions share one name and differ in the version text, so code that tells them apart has
  // to compare both.
  EXPECT_STREQ(padding_op_first_version::type_info().name, padding_op_later_version::type_info().name);
  EXPECT_STRNE(padding_op_first_version::type_info().version, padding_op_later_version::type_info().version);
  // The parents are compared by address, so both versions must point at the very same base record.
  EXPECT_EQ(padding_op_first_version::type_info().parent, &padding_op_base_type_info());
  EXPECT_EQ(padding_op_later_version::type_info().parent, &padding_op_base_type_info());
  recording_attribute_visitor visitor;
  // The mixed-case spelling is accepted as symmetric. The visitor still records "constant",
  // because it reads the mode before replacing it.
  visitor.store_texts["pad_mode"] = "Symmetric";
  first.visit_attributes(visitor);
  EXPECT_EQ(visitor.texts.at("pad_mode"), "constant");
  EXPECT_EQ(first.mode(), pad_fill_mode::symmetric);
  EXPECT_EQ(std::string(pad_fill_mode_attribute_name).size(), 8u);
  recording_attribute_visitor bad;
  bad.store_texts["pad_mode"] = "wrap";
  EXPECT_THROW(first.visit_attributes(bad), core::general_error);
  // The unknown name throws before the mode changes, so symmetric is kept.
  EXPECT_EQ(first.mode(), pad_fill_mode::symmetric);
}

TEST(PaddingOpsTest, ShapeInferenceTable) {
  struct row {
    const char* data;
    pad_fill_mode mode;
    std::vector<std::int64_t> begin, end;
    const char* expected;  // nullptr: check failure
  };
  // Each mode limits how far it can reach. Reflect leaves out the border element, so length 3
  // allows at most 2 per side and gives 2 + 3 + 2 = 7. Symmetric repeats the border and allows 3,
  // giving 9. Edge needs one element to repeat but then takes any amount, so length 1 grows to 11.
  // Constant works even on length 0.
  const row rows[] = {
      {"[3,4]", pad_fill_mode::constant, {1, 2}, {0, 1}, "[4,7]"},
      {"[0]", pad_fill_mode::constant, {2}, {1}, "[3]"},
      {"[0]", pad_fill_mode::edge, {1}, {0}, nullptr},
      {"[1]", pad_fill_mode::edge, {5}, {5}, "[11]"},
      {"[0]", pad_fill_mode::reflect, {0}, {0}, nullptr},
      {"[1]", pad_fill_mode::reflect, {1}, {0}, nullptr},
      {"[3]", pad_fill_mode::reflect, {2}, {2}, "[7]"},
      {"[3]", pad_fill_mode::reflect, {3}, {0}, nullptr},
      {"[3]", pad_fill_mode::symmetric, {3}, {3}, "[9]"},
      {"[3]", pad_fill_mode::symmetric, {4}, {0}, nullptr},
      {"[5]", pad_fill_mode::constant, {2}, {-2}, "[5]"},
      {"[5]", pad_fill_mode::constant, {-7}, {0}, "[?]"},
      {"[2..6,?]", pad_fill_mode::constant, {1, 1}, {1, 0}, "[4..8,1..]"},
      {"...", pad_fill_mode::constant, {1}, {1}, "..."},
      {"[3,4]", pad_fill_mode::constant, {1, 2, 3}, {0, 1, 0}, nullptr},
      {"[3,4]", pad_fill_mode::constant, {1, 2}, {0}, nullptr},
  };
  for (const row& r : rows) {
    // Construction runs inside the lambda so that the same call can be expected to throw or be
    // inspected for its shape.
    const auto build = [&] {
      return padding_op_first_version(input_of(core::element_type_f32, ps(r.data)), ints(r.begin),
                                      ints(r.end), r.mode);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(build(), core::general_error) << r.data << " mode " << static_cast<int>(r.mode);
    } else {
      // The expected text is parsed and printed again, so both sides have the same spelling, also
      // for intervals. For example, 2..6 with 1 on each side becomes 4..8, and an unknown length
      // with 1 in front becomes 1 or more. Amounts that would give 5 - 7 = -2 yield an unknown
      // length instead of a failure.
      EXPECT_EQ(shape_of(build().output_partial_shape(0)), shape_of(ps(r.expected))) << r.data;
    }
  }
}

TEST(PaddingOpsTest, SymbolSurvivesCancellingAmounts) {
  core::partial_shape data = ps("[5,3]");
  auto symbol = std::make_shared<core::symbol_node>();
  core::dimension_set_symbol(core::partial_shape_at_mutable(data, 0), symbol);
  // Axis 0 gets 2 and -2, which cancel, so its length stays 5 and its symbol has to survive.
  const padding_op_first_version node(input_of(core::element_type_f32, data), ints({2, 1}), ints({-2, 0}),
                                      pad_fill_mode::constant);
  // Symbols are shared pointers, so this asks for the same object and not for an equal one.
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(node.output_partial_shape(0), 0)), symbol);
}

TEST(PaddingOpsTest, UnknownAmounts) {
  const graph::output_port data = input_of(core::element_type_f32, ps("[3,4]"));
  const padding_op_first_version open(data, input_of(core::element_type_i64, ps("[2]")),
                                      input_of(core::element_type_i64, ps("[2]")), pad_fill_mode::constant);
  // The rank is still known from the data, so two open lengths come out instead of a fully dynamic
  // shape.
  EXPECT_EQ(shape_of(open.output_partial_shape(0)), "[?,?]");
  const padding_op_first_version any_rank(input_of(core::element_type_f32, ps("...")),
                                          input_of(core::element_type_i64, ps("[2]")), ints({1, 1}),
                                          pad_fill_mode::constant);
  EXPECT_EQ(shape_of(any_rank.output_partial_shape(0)), "...");
  // A list longer than the rank fails whether its values are known or only its length.
  EXPECT_THROW(padding_op_first_version(data, input_of(core::element_type_i64, ps("[3]")),
                                        input_of(core::element_type_i64, ps("[2]")), pad_fill_mode::constant),
               core::general_error);
  // A list of unknown length is accepted.
  const padding_op_first_version unknown_length(data, input_of(core::element_type_i64, ps("[?]")),
                                                input_of(core::element_type_i64, ps("[2]")),
                                                pad_fill_mode::constant);
  // The begin amounts might turn out to have length 2, so nothing can be refused yet.
  EXPECT_EQ(shape_of(unknown_length.output_partial_shape(0)), "[?,?]");
}

TEST(PaddingOpsTest, TypeChecks) {
  const graph::output_port data = input_of(core::element_type_f32, ps("[3]"));
  // The fill is an i64 list against f32 data, wrong in type and in shape. The last check of this
  // test gets the type right and fails on the shape [1] alone.
  EXPECT_THROW(padding_op_first_version(data, ints({1}), ints({1}), ints({0}), pad_fill_mode::constant),
               core::general_error);
  // In another mode the fill value's type and shape are not checked.
  EXPECT_NO_THROW(padding_op_first_version(data, ints({1}), ints({1}), ints({0, 0}), pad_fill_mode::edge));
  // The amounts must be integers, whatever their shape.
  EXPECT_THROW(padding_op_first_version(data, input_of(core::element_type_f32, ps("[1]")), ints({1}),
                                        pad_fill_mode::constant),
               core::general_error);
  EXPECT_THROW(
      padding_op_first_version(data, ints({1}), ints({1}),
                               std::make_shared<graph::constant_node>(
                                   core::element_type_f32, core::static_shape{1}, std::vector<float>{0})
                                   ->output_port(0),
                               pad_fill_mode::constant),
      core::general_error);
}

// numpy's pad is the reference for the four modes (constant, edge, reflect, symmetric).
std::vector<std::string> run_numpy(const std::string& program) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/inferium_pad_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  std::fputs("import numpy as np\n", file);
  std::fputs(program.c_str(), file);
  // Closing flushes the program to disk and must come before the interpreter is started. It also
  // closes the descriptor taken over by fdopen.
  std::fclose(file);
  FILE* pipe = popen((std::string(python) + " " + path).c_str(), "r");
  std::vector<std::string> lines;
  // fgets splits a line that does not fit. The largest case has 15 * 15 * 15 = 3375 values of at
  // most five characters each, separator included, which is about 17000 and fits.
  char buffer[1 << 16];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  // A Python error gives a nonzero exit status and fails the test here, even if some lines were
  // printed before it.
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(path);
  return lines;
}

TEST(PaddingOpsTest, EvaluationMatchesNumpyPad) {
  // A nonzero status covers a missing interpreter as well as a missing module.
  if (std::system((std::string(python) + " -c 'import numpy' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "numpy is not available";
  }
  struct evaluation_case {
    core::static_shape shape;
    std::vector<std::int64_t> begin, end;
    pad_fill_mode mode;
  };
  // The seed is fixed and the generator's sequence is set by the C++ standard, so each run draws
  // the same cases.
  std::mt19937 generator(12);
  std::vector<evaluation_case> cases;
  const char* numpy_modes[] = {"constant", "edge", "reflect", "symmetric"};
  // The number serves both as the enum value and as the index into numpy_modes, and the limits
  // below take 2 as reflect and 3 as symmetric. A reordered enum would pair the op with the wrong
  // numpy mode.
  for (int mode = 0; mode < 4; ++mode) {
    for (int k = 0; k < 6; ++k) {
      evaluation_case c;
      const std::size_t rank = 1 + generator() % 3;
      for (std::size_t i = 0; i < rank; ++i) {
        const std::uint64_t length = 2 + generator() % 4;
        c.shape.push_back(length);
        // The largest amounts are those the shape table accepts: length - 1 for reflect, length
        // for symmetric, and 4 for the other modes. Adding 1 before the modulo makes the limit
        // itself reachable.
        const std::uint64_t limit = mode == 2 ? length - 1 : (mode == 3 ? length : 4);
        c.begin.push_back(static_cast<std::int64_t>(generator() % (limit + 1)));
        c.end.push_back(static_cast<std::int64_t>(generator() % (limit + 1)));
      }
      c.mode = static_cast<pad_fill_mode>(mode);
      cases.push_back(c);
    }
  }
  std::ostringstream program;
  std::vector<std::vector<float>> outputs;
  for (const evaluation_case& c : cases) {
    const std::uint64_t n = shape_element_count(c.shape);
    std::vector<float> values(n);
    // Multiples of one half in this small range are exact in a float, so the results can be
    // compared with ==. The numpy program builds its input with the same formula, and the two must
    // change together.
    for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<float>(i) * 0.5f - 3.0f;
    const std::vector<std::int64_t> rank_list(c.shape.size(), 0);
    // Neither the values nor the count of the amounts is known to the node, so evaluation has to
    // take both from the tensors.
    const padding_op_first_version node(
        input_of(core::element_type_f32, core::partial_shape_from_static_shape(c.shape)),
        input_of(core::element_type_i64, ps("[?]")), input_of(core::element_type_i64, ps("[?]")),
        scalar_f32(7.5f), c.mode);
    const core::tensor_handle out = evaluate(node, core::element_type_f32,
                                             {tensor_of(core::element_type_f32, c.shape, values),
                                              tensor_of(core::element_type_i64, {c.begin.size()}, c.begin),
                                              tensor_of(core::element_type_i64, {c.end.size()}, c.end),
                                              tensor_of<float>(core::element_type_f32, {}, {7.5f})});
    outputs.push_back(values_of<float>(out));
    // The trailing commas written here and below are valid Python, so rank 1 needs no special
    // case.
    program << "a = (np.arange(" << n << ", dtype=np.float32) * 0.5 - 3.0).reshape(";
    for (std::uint64_t v : c.shape) program << v << ",";
    program << ")\nw = [";
    for (std::size_t i = 0; i < c.shape.size(); ++i) program << "(" << c.begin[i] << "," << c.end[i] << "),";
    program << "]\n";
    const auto m = static_cast<int>(c.mode);
    // constant_values is passed in constant mode alone, since numpy rejects the keyword in other
    // modes. Each case prints one line, which ties line k to case k.
    program << "r = np.pad(a, w, mode='" << numpy_modes[m] << "'" << (m == 0 ? ", constant_values=7.5" : "")
            << ")\nprint(' '.join(repr(float(v)) for v in r.ravel()))\n";
  }
  const std::vector<std::string> lines = run_numpy(program.str());
  // This has to be an ASSERT, because the loop indexes lines by the number of cases.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::istringstream in(lines[k]);
    std::vector<float> expected;
    for (double v; in >> v;) expected.push_back(static_cast<float>(v));
    EXPECT_EQ(outputs[k], expected) << "case " << k << " mode " << static_cast<int>(cases[k].mode);
  }
}

TEST(PaddingOpsTest, StringsAreNotEvaluated) {
  const padding_op_first_version node(
      input_of(core::element_type_string, ps("[2]")), input_of(core::element_type_i64, ps("[1]")),
      input_of(core::element_type_i64, ps("[1]")), ints({0}), pad_fill_mode::edge);
  // Starting from true, the final check passes only if evaluation returned false. Strings are
  // declined by the return value and not by an exception.
  bool ok = true;
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_string, {}, core::make_default_allocator())};
  ok = node.evaluate_on_host(
      outputs, {core::tensor_handle_allocate(core::element_type_string, {2}, core::make_default_allocator()),
                tensor_of<std::int64_t>(core::element_type_i64, {1}, {1}),
                tensor_of<std::int64_t>(core::element_type_i64, {1}, {1}),
                tensor_of<std::int32_t>(core::element_type_i32, {}, {0})});
  EXPECT_FALSE(ok);
}

TEST(PaddingOpsTest, EvaluationCropsAndRejectsNegativeLengths) {
  // The constructor adds the fourth input, so evaluation is given a tensor for the fill value too.
  const padding_op_first_version node(input_of(core::element_type_i32, ps("[4]")),
                                      input_of(core::element_type_i64, ps("[1]")),
                                      input_of(core::element_type_i64, ps("[1]")), pad_fill_mode::constant);
  const core::tensor_handle data = tensor_of<std::int32_t>(core::element_type_i32, {4}, {1, 2, 3, 4});
  const core::tensor_handle cropped =
      evaluate(node, core::element_type_i32,
               {data, tensor_of<std::int64_t>(core::element_type_i64, {1}, {-1}),
                tensor_of<std::int64_t>(core::element_type_i64, {1}, {2}),
                tensor_of<std::int32_t>(core::element_type_i32, {}, {0})});
  // The begin amount -1 drops the leading 1 and the end amount 2 appends two zeros: 4 - 1 + 2 = 5
  // values.
  EXPECT_EQ(values_of<std::int32_t>(cropped), (std::vector<std::int32_t>{2, 3, 4, 0, 0}));
  // 4 - 3 - 2 = -1. Shape inference turns such a length into an unknown one, but evaluation needs
  // a real length and throws.
  EXPECT_THROW(evaluate(node, core::element_type_i32,
                        {data, tensor_of<std::int64_t>(core::element_type_i64, {1}, {-3}),
                         tensor_of<std::int64_t>(core::element_type_i64, {1}, {-2}),
                         tensor_of<std::int32_t>(core::element_type_i32, {}, {0})}),
               core::general_error);
  // Two begin amounts do not match rank 1. Construction could not see this, because it was told of
  // a list of length 1.
  EXPECT_THROW(evaluate(node, core::element_type_i32,
                        {data, tensor_of<std::int64_t>(core::element_type_i64, {2}, {1, 1}),
                         tensor_of<std::int64_t>(core::element_type_i64, {1}, {1}),
                         tensor_of<std::int32_t>(core::element_type_i32, {}, {0})}),
               core::general_error);
}

}  // namespace
}  // namespace inferium::ops
