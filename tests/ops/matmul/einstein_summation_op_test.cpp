// Subscript summation: the equation parser, the shape rule over a table of equations, and host
// evaluation against numpy.einsum run by /usr/bin/python3 over the same data.

#include "inferium/ops/matmul/einstein_summation_op.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
const core::element_type f32 = core::element_type_f32, i32 = core::element_type_i32;

// Ports keep the order of the shape texts, which is the order of the operands in the equation.
graph::output_port_list inputs_of(const std::vector<const char*>& shapes, core::element_type type = f32) {
  graph::output_port_list ports;
  for (const char* s : shapes) ports.push_back(input_of(type, core::partial_shape_from_text(s)));
  return ports;
}

TEST(EinsteinSummationTest, ParsesSubscripts) {
  // An empty subscript is valid and stands for a scalar operand. The ellipsis may appear once, at
  // any position, and must have exactly three dots.
  EXPECT_TRUE(subscript_is_valid("").valid);
  EXPECT_TRUE(subscript_is_valid("...ab").has_ellipsis);
  EXPECT_TRUE(subscript_is_valid("a...B").valid);
  EXPECT_FALSE(subscript_is_valid("a......b").valid);
  EXPECT_FALSE(subscript_is_valid("a1").valid);
  EXPECT_FALSE(subscript_is_valid("..").valid);
  EXPECT_EQ(subscript_labels_split("a...B"), (std::vector<std::string>{"a", "...", "B"}));
  EXPECT_THROW(subscript_labels_split("a.b"), core::check_failure_error);

  // Puts a comma after every input subscript, so empty operands stay visible: the two commas in a
  // row in ab,,c show the empty one in the middle.
  const auto parsed = [](const char* e) {
    const summation_equation eq = summation_equation_parse(e);
    std::string text;
    for (const std::string& s : eq.input_subscripts) text += s + ",";
    return text + ">" + eq.output_subscript;
  };
  EXPECT_EQ(parsed("ab,bc->ac"), "ab,bc,>ac");
  // Without an arrow the output is made of the letters that occur once, in character order. In
  // ba,cb the b occurs twice and is summed, leaving ac; in bA,cb the upper case A sorts before c.
  EXPECT_EQ(parsed("ab,bc"), "ab,bc,>ac");
  EXPECT_EQ(parsed("ba,cb"), "ba,cb,>ac");
  EXPECT_EQ(parsed("bA,cb"), "bA,cb,>Ac");
  EXPECT_EQ(parsed("ab,,c"), "ab,,c,>abc");
  // A trailing comma adds no second operand, and an empty equation has no operands at all.
  EXPECT_EQ(parsed("ab,"), "ab,>ab");
  EXPECT_EQ(parsed(""), ">");
  EXPECT_EQ(parsed("...ij,...jk"), "...ij,...jk,>...ik");
  // A letter repeated within one subscript is summed, as everywhere else.
  EXPECT_EQ(parsed("ii"), "ii,>");
  EXPECT_EQ(parsed("iij"), "iij,>j");
  EXPECT_EQ(parsed("ij->"), "ij,>");
  // With an explicit output, the ellipsis must stand on both sides or on neither; the other
  // entries contain characters or dot runs that are not labels.
  for (const char* bad : {"...ab->ab", "ab->...ab", "a1,b->ab", "ab->a-b", "ab->a..b", "a.b"}) {
    EXPECT_THROW(summation_equation_parse(bad), core::check_failure_error) << bad;
  }
}

// One row of the shape table: an equation, the input shapes as text in operand order, and the
// output shape as text.
struct shape_case {
  const char* equation;
  std::vector<const char*> shapes;
  const char* expected;  // nullptr: a failure
};

TEST(EinsteinSummationTest, ShapeTable) {
  // A repeated label merges its dimensions: [2..6] and [4..9] meet in [4..6], and ii over [3,?]
  // settles both on 3. Ellipsis dimensions are aligned from the right and broadcast, so [5]
  // against [7,5] gives [7,5] and 5 against 1 gives 5, but 5 against 4 fails. An ellipsis that has
  // no dimension left to cover, as in ...i over [4], is refused, and so is one over an input of
  // unknown rank.
  const shape_case cases[] = {
      {"ab,bc->ac", {"[2,3]", "[3,4]"}, "[2,4]"},
      {"ab,bc->ac", {"[2,3]", "[5,4]"}, nullptr},
      {"ab,bc", {"[2,3]", "[3,4]"}, "[2,4]"},
      {"ba,cb", {"[3,2]", "[4,3]"}, "[2,4]"},
      {"ii", {"[3,3]"}, "[]"},
      {"ii->i", {"[3,3]"}, "[3]"},
      {"ii->i", {"[3,4]"}, nullptr},
      {"ii->ii", {"[3,?]"}, "[3,3]"},
      {"...ij,...jk->...ik", {"[5,2,3]", "[1,3,4]"}, "[5,2,4]"},
      {"...ij,...jk->...ik", {"[5,2,3]", "[7,5,3,4]"}, "[7,5,2,4]"},
      {"...ij,...jk->...ik", {"[5,2,3]", "[4,3,4]"}, nullptr},
      {"...ij,...jk", {"[5,2,3]", "[1,3,4]"}, "[5,2,4]"},
      {"...i->...i", {"[4]"}, nullptr},
      {"...i->...i", {"[?,4]"}, "[?,4]"},
      {"i...->...", {"[4,2,3]"}, "[2,3]"},
      // Every dimension needs a label when there is no ellipsis.
      {"ij->ij", {"[2,3,4]"}, nullptr},
      {"ij->ij", {"[2]"}, nullptr},
      {"ij,jk->ik", {"...", "[3,4]"}, "[?,4]"},
      {"ij,jk->ik", {"[2,?]", "[3,4]"}, "[2,4]"},
      {"...i,i->...", {"...", "[3]"}, nullptr},
      {"i,i->i", {"[?]", "[5]"}, "[5]"},
      {"i,i->i", {"[2..6]", "[4..9]"}, "[4..6]"},
      {"a b , b c -> a c", {"[2,3]", "[3,4]"}, "[2,4]"},
      {"ab,bc->ad", {"[2,3]", "[3,4]"}, nullptr},
      {"...ab->ab", {"[2,3]"}, nullptr},
      {"ab,bc,cd->ad", {"[2,3]", "[3,4]"}, nullptr},
      {"ab->", {"[2,3]"}, "[]"},
      {"Ab,bA->A", {"[2,3]", "[3,2]"}, "[2]"},
      {"Ab,bA->A", {"[2,3]", "[3,3]"}, nullptr},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.equation);
    if (c.expected == nullptr) {
      // Construction alone runs both the parser and the shape rule. The general error type covers
      // refusals of the equation, such as ...ab->ab, as well as clashes between shapes.
      EXPECT_THROW(make_einstein_summation_op(inputs_of(c.shapes), c.equation), core::general_error);
      continue;
    }
    auto node = make_einstein_summation_op(inputs_of(c.shapes), c.equation);
    EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), c.expected);
  }
}

TEST(EinsteinSummationTest, ElementTypesAttributeAndCopy) {
  const auto make = [](core::element_type a, core::element_type b) {
    return make_einstein_summation_op({input_of(a, core::partial_shape_from_text("[2,3]")),
                                       input_of(b, core::partial_shape_from_text("[3,4]"))},
                                      "ab,bc->ac");
  };
  EXPECT_EQ(make(i32, i32)->output_element_type(0), i32);
  // An unknown element type is compatible with a known one, but the output takes the type of the
  // first input: unknown first stays unknown, f32 first gives f32.
  EXPECT_EQ(make(core::element_type_dynamic, f32)->output_element_type(0), core::element_type_dynamic);
  EXPECT_EQ(make(f32, core::element_type_dynamic)->output_element_type(0), f32);
  EXPECT_THROW(make(core::element_type_boolean, core::element_type_boolean), graph::node_check_error);
  EXPECT_THROW(make(f32, core::element_type_f16), graph::node_check_error);
  // An empty equation parses, so it is the node that insists on at least one input.
  EXPECT_THROW(make_einstein_summation_op({}, ""), graph::node_check_error);

  // Spaces are removed before the equation is stored, and visitors therefore see the compact form.
  auto node = make_einstein_summation_op(inputs_of({"[2,3]", "[3,4]"}), " ab , bc -> ac ");
  EXPECT_EQ(node->equation(), "ab,bc->ac");
  recording_attribute_visitor v;
  ASSERT_TRUE(node->visit_attributes(v));
  ASSERT_EQ(v.texts.size(), 1U);
  // The attribute name is checked by length here and taken from the record below when storing, so
  // it is not spelled out.
  EXPECT_EQ(v.texts.begin()->first.size(), 8U);
  EXPECT_EQ(v.texts.begin()->second, "ab,bc->ac");
  // A visitor stores the text as given; the copy keeps it.
  recording_attribute_visitor store;
  // Swapping the output labels makes the change visible in the copy: a is 5 and c is 7, so ca
  // gives [7,5] where the first equation would give [5,7].
  store.store_texts[v.texts.begin()->first] = "ab,bc->ca";
  node->visit_attributes(store);
  auto copy = node->clone_on_inputs(inputs_of({"[5,3]", "[3,7]"}));
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[7,5]");
  EXPECT_TRUE(node->has_evaluate());
  // A node built without inputs or equation has nothing to evaluate.
  EXPECT_FALSE(einstein_summation_op().has_evaluate());
}

// ---- values against numpy ----

struct value_case {
  // Used twice per element type, once inside the numpy program and once for the node, so both
  // sides see the same text.
  const char* equation;
  std::vector<core::static_shape> shapes;
};

// Small exact values (quarters for floats), so that both sides compute exact sums.
std::vector<double> data_for(std::size_t input, std::size_t count, bool fractional) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The remainder lies in 0..10, so x runs from -5 to 5. For input 1 and element 2, (7 + 6) % 11
    // = 2 gives -3, or -0.75 when fractional. The cast to a signed type comes before the
    // subtraction, which would otherwise wrap around below zero.
    const double x = static_cast<double>(static_cast<std::int64_t>((input * 7 + i * 3) % 11) - 5);
    v[i] = fractional ? x / 4.0 : x;
  }
  return v;
}

// A scalar shape counts one element because the product starts at 1, and a zero dimension makes
// the count 0.
std::size_t count_of(const core::static_shape& s) {
  std::size_t n = 1;
  for (auto d : s) n *= d;
  return n;
}

// Writes the shape, a bar and the values, for example 2 2|1 0.5 3 4; a scalar starts directly with
// the bar. Values are widened to double and written with 17 significant digits, enough to read the
// same double back.
template <typename T>
std::string result_line(const core::tensor_handle& t) {
  std::ostringstream out;
  out.precision(17);
  const core::static_shape& shape = core::tensor_handle_shape(t);
  for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? " " : "") << shape[i];
  out << "|";
  const std::vector<T> values = values_of<T>(t);
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << static_cast<double>(values[i]);
  return out.str();
}

// All equations for all types go into one Python program, so the interpreter starts once. Its
// output lines carry no names and are matched to the cases purely by position.
TEST(EinsteinSummationTest, ValuesMatchNumpy) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not installed for " << numpy_python;
  // Besides plain products the table covers diagonals, traces, transposes, outer products,
  // broadcast ellipses and three operands. The {2, 0} by {0, 3} case sums over no terms and has to
  // give a 2 by 3 result of zeros.
  const value_case cases[] = {
      {"ij,jk->ik", {{2, 3}, {3, 4}}},
      {"ij,jk", {{2, 3}, {3, 4}}},
      {"ii->i", {{3, 3}}},
      {"ii", {{4, 4}}},
      {"ij->ji", {{2, 3}}},
      {"ij->", {{2, 3}}},
      {"i,i->", {{5}, {5}}},
      {"i,j->ij", {{3}, {4}}},
      {"bij,bjk->bik", {{2, 2, 3}, {2, 3, 2}}},
      {"...ij,...jk->...ik", {{5, 2, 3}, {1, 3, 4}}},
      {"...ij,...jk->...ik", {{1, 2, 3}, {4, 3, 2}}},
      {"i...->...i", {{3, 2, 2}}},
      {"abc,cd,de->abe", {{2, 2, 3}, {3, 2}, {2, 4}}},
      {"iij->ij", {{3, 3, 2}}},
      {"Ab,bA->A", {{2, 3}, {3, 2}}},
      {"ij,ij->ij", {{2, 3}, {2, 3}}},
      {"bii->bi", {{2, 3, 3}}},
      {"...,...->...", {{2, 3}, {3}}},
      {"ij,jk->ik", {{2, 0}, {0, 3}}},
      {"ab,cd->", {{2, 2}, {3, 1}}},
  };
  // Pairs each element type with its numpy name, so both sides compute in the same type.
  const std::pair<core::element_type, const char*> types[] = {{f32, "float32"},
                                                              {core::element_type_f64, "float64"},
                                                              {i32, "int32"},
                                                              {core::element_type_i64, "int64"}};
  std::ostringstream program;
  // asarray also turns the plain scalar of a full summation into an array, so shape and ravel work
  // on it. ravel lists the values row by row, and float() gives integers the same spelling as real
  // values.
  program << "import numpy as np\n"
          << "def out(a):\n  a = np.asarray(a)\n"
          << "  print(' '.join(str(x) for x in a.shape) + '|' + ' '.join(str(float(v)) for v in "
             "a.ravel().tolist()))\n";
  for (const auto& [type, dtype] : types) {
    const bool fractional = core::element_type_is_real(type);
    for (const value_case& c : cases) {
      program << "out(np.einsum('" << c.equation << "'";
      for (std::size_t k = 0; k < c.shapes.size(); ++k) {
        program << ", np.array([";
        // The default stream precision of six digits loses nothing, since these values are whole
        // numbers or quarters no larger than 5. The trailing comma is legal Python, and an operand
        // without elements becomes an empty list.
        for (double v : data_for(k, count_of(c.shapes[k]), fractional)) program << v << ",";
        program << "], dtype=np." << dtype << ").reshape([";
        for (auto d : c.shapes[k]) program << d << ",";
        program << "])";
      }
      program << "))\n";
    }
  }
  const std::vector<std::string> expected = run_numpy_program(program.str());
  // One line per type and case, 4 * 20 = 80. This must stop the test on a mismatch, because the
  // loop below indexes the lines without checking.
  ASSERT_EQ(expected.size(), std::size(cases) * std::size(types));

  std::size_t line = 0;
  // The nesting, types outside and cases inside, has to match the loop that wrote the program;
  // otherwise results are compared with the wrong lines.
  for (const auto& [type, dtype] : types) {
    const bool fractional = core::element_type_is_real(type);
    for (const value_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.equation << " " << dtype);
      graph::output_port_list ports;
      graph::tensor_list tensors;
      for (std::size_t k = 0; k < c.shapes.size(); ++k) {
        ports.push_back(input_of(type, core::partial_shape_from_static_shape(c.shapes[k])));
        // The same operand index and element count reproduce exactly the numbers written into the
        // program.
        const std::vector<double> d = data_for(k, count_of(c.shapes[k]), fractional);
        if (type == f32)
          tensors.push_back(tensor_of(type, c.shapes[k], std::vector<float>(d.begin(), d.end())));
        if (type == core::element_type_f64) tensors.push_back(tensor_of(type, c.shapes[k], d));
        // Integer data is generated without fractions, so these conversions from double are exact.
        if (type == i32)
          tensors.push_back(tensor_of(type, c.shapes[k], std::vector<std::int32_t>(d.begin(), d.end())));
        if (type == core::element_type_i64) {
          tensors.push_back(tensor_of(type, c.shapes[k], std::vector<std::int64_t>(d.begin(), d.end())));
        }
      }
      auto node = make_einstein_summation_op(ports, c.equation);
      bool ok = false;
      const core::tensor_handle result = evaluate(*node, type, tensors, &ok);
      // A failed evaluation ends the test here, before its output is read and compared.
      ASSERT_TRUE(ok);
      std::string got;
      if (type == f32) got = result_line<float>(result);
      if (type == core::element_type_f64) got = result_line<double>(result);
      if (type == i32) got = result_line<std::int32_t>(result);
      if (type == core::element_type_i64) got = result_line<std::int64_t>(result);
      // numpy prints floats with a trailing ".0"; compare the numbers, not the spelling.
      std::istringstream want_stream(expected[line++]);
      std::string want_shape, want_values;
      // The part before the bar is the shape and the rest is the values. If there are no values
      // the second read leaves its string empty, which parses to an empty list.
      std::getline(want_stream, want_shape, '|');
      std::getline(want_stream, want_values);
      const std::size_t bar = got.find('|');
      EXPECT_EQ(got.substr(0, bar), want_shape);
      std::istringstream want_numbers(want_values), got_numbers(got.substr(bar + 1));
      std::vector<double> want_list, got_list;
      for (double x; want_numbers >> x;) want_list.push_back(x);
      for (double x; got_numbers >> x;) got_list.push_back(x);
      // Equality without a tolerance is sound because the products and sums of these small
      // quarters are exact even in single precision.
      EXPECT_EQ(got_list, want_list);
    }
  }
}

// Tensors carry the raw 16-bit patterns. Both results are exact in that format: 4.5 is 1.125 *
// 2^2, giving 0x4400 + 0x80, and 9.5 is 1.1875 * 2^3, giving 0x4800 + 0xC0.
TEST(EinsteinSummationTest, HalfPrecisionGoesThroughSingle) {
  const core::element_type f16 = core::element_type_f16;
  auto node = make_einstein_summation_op({input_of(f16, core::partial_shape_from_text("[2,2]")),
                                          input_of(f16, core::partial_shape_from_text("[2]"))},
                                         "ij,j->i");
  // 1, 2, 3, 4 and 0.5, 2 in half precision.
  const std::vector<std::uint16_t> a = {0x3C00, 0x4000, 0x4200, 0x4400}, b = {0x3800, 0x4000};
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, f16, {tensor_of(f16, {2, 2}, a), tensor_of(f16, {2}, b)}, &ok);
  ASSERT_TRUE(ok);
  // 1*0.5 + 2*2 = 4.5 and 3*0.5 + 4*2 = 9.5.
  EXPECT_EQ(values_of<std::uint16_t>(out), (std::vector<std::uint16_t>{0x4480, 0x48C0}));
}

// The node itself is well formed here; evaluation must check the actual tensors again, since they
// need not match the inputs the node was built with.
TEST(EinsteinSummationTest, EvaluationRejectsMismatchedTensors) {
  auto node = make_einstein_summation_op(inputs_of({"[2,3]", "[3,4]"}), "ab,bc->ac");
  // One tensor for an equation with two operands.
  graph::tensor_list one{tensor_of(f32, {2, 3}, std::vector<float>(6, 1.0F))};
  EXPECT_THROW(evaluate(*node, f32, one), core::check_failure_error);
  // The label b is 3 in the first tensor and 4 in the second.
  graph::tensor_list wrong{tensor_of(f32, {2, 3}, std::vector<float>(6, 1.0F)),
                           tensor_of(f32, {4, 4}, std::vector<float>(16, 1.0F))};
  EXPECT_THROW(evaluate(*node, f32, wrong), core::general_error);
  // The shapes fit, so only the differing element types can cause the refusal.
  graph::tensor_list mixed{tensor_of(f32, {2, 3}, std::vector<float>(6, 1.0F)),
                           tensor_of(i32, {3, 4}, std::vector<std::int32_t>(12, 1))};
  EXPECT_THROW(evaluate(*node, f32, mixed), core::check_failure_error);
  // A repeated output label is refused by evaluation.
  auto repeated = make_einstein_summation_op(inputs_of({"[3]"}), "i->ii");
  // The shape rule accepts the repeated label and sizes both output dimensions from i, so
  // construction succeeds and the failure comes only with evaluation.
  EXPECT_EQ(core::partial_shape_to_text(repeated->output_partial_shape(0)), "[3,3]");
  EXPECT_THROW(evaluate(*repeated, f32, {tensor_of(f32, {3}, std::vector<float>(3, 1.0F))}),
               core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
