/*
 * Evaluates addition, subtraction and multiplication on host tensors and compares the results with
 * references computed here or worked by hand. A shared table pairs a maker for each operation with
 * a 64-bit wrapping reference and a double reference, and the integer, float and half-precision
 * tests loop over it. Nodes from that table have no inputs of their own; the tensors reach them at
 * evaluation. Other tests connect nodes to graph inputs to check type and shape inference, copying
 * and the query for host evaluation. The last part tests the base of one-input operations through
 * a small derived class.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/half_reference.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
using core::broadcast_kind;

// Bit patterns around every width's sign and carry boundaries.
const std::vector<std::uint64_t> integer_patterns = {0,
                                                     1,
                                                     2,
                                                     3,
                                                     0x7f,
                                                     0x80,
                                                     0xff,
                                                     0x7fff,
                                                     0x8000,
                                                     0xffff,
                                                     0x10000,
                                                     0x7fffffff,
                                                     0x80000000,
                                                     0xffffffff,
                                                     0x8000000000000000ull,
                                                     0xffffffffffffffffull,
                                                     12345678901ull};

// One row per operation: a maker for the node under test and the references its results are held
// against.
struct arithmetic {
  const char* name;
  // Returns a node without inputs, which is enough when the tensors are passed directly to the
  // evaluation.
  std::function<std::unique_ptr<arithmetic_binary_op_base>()> make;
  std::function<std::uint64_t(std::uint64_t, std::uint64_t)> wrap;  // exact in 64 bits, then masked
  std::function<double(double, double)> real;
  // Element type codes for which the integer test expects a result. The lists differ because
  // support differs: subtraction leaves out 9 and 18, multiplication also 8 and 17, in line with
  // the rows of HostEvaluationQueries.
  std::vector<std::int32_t> integer_codes;
};

// The table is built on the first call and then shared, so the returned reference stays valid for
// the tests that loop over it.
const std::vector<arithmetic>& arithmetics() {
  static const std::vector<arithmetic> list = {
      {"add",
       [] { return std::make_unique<element_wise_add_op>(); },
       [](std::uint64_t x, std::uint64_t y) { return x + y; },
       [](double x, double y) { return x + y; },
       {8, 17, 9, 18, 10, 19, 11, 20}},
      {"subtract",
       [] { return std::make_unique<subtraction_op>(); },
       [](std::uint64_t x, std::uint64_t y) { return x - y; },
       [](double x, double y) { return x - y; },
       {8, 17, 10, 19, 11, 20}},
      {"multiply",
       [] { return std::make_unique<multiply_op>(); },
       [](std::uint64_t x, std::uint64_t y) { return x * y; },
       [](double x, double y) { return x * y; },
       {10, 19, 11, 20}},
  };
  return list;
}

// Eight bytes need their own branch because shifting a 64-bit value by 64 is undefined. For 2
// bytes the result is (1 << 16) - 1 = 0xffff.
std::uint64_t mask_of(std::size_t bytes) { return bytes == 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }

// One unsigned reference serves signed and unsigned types, because the low bits of a sum,
// difference or product depend on the low bits of the operands alone. In an 8-bit type, 0x80 * 2 =
// 0x100, which masks to 0.
TEST(ArithmeticOpsTest, IntegersWrapInTheElementWidthForEveryPair) {
  const std::size_t n = integer_patterns.size();
  for (const arithmetic& op : arithmetics()) {
    const auto node = op.make();
    for (std::int32_t code : op.integer_codes) {
      const core::element_type type(code);
      SCOPED_TRACE(std::string(op.name) + " " + core::element_type_name(type));
      const std::uint64_t mask = mask_of(core::element_type_byte_size(type));
      // [n, 1] against [n] pairs every pattern with every other.
      const core::tensor_handle out =
          testing::evaluate(*node, type,
                            {testing::integer_tensor(type, {n, 1}, integer_patterns),
                             integer_tensor(type, {n}, integer_patterns)});
      // The shape is asserted first because the loops below read the flat index i * n + j, which
      // is valid for an n by n result.
      ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{n, n}));
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          // Operands are masked before the operation to match what the narrow tensors can hold,
          // and the result is masked again to drop the carry. The comparison is therefore between
          // bit patterns, with -1 in an 8-bit type seen as 0xff.
          const std::uint64_t expected =
              op.wrap(integer_patterns[i] & mask, integer_patterns[j] & mask) & mask;
          ASSERT_EQ(testing::integer_at(out, i * n + j), expected)
              << integer_patterns[i] << ", " << integer_patterns[j];
        }
      }
    }
  }
}

TEST(ArithmeticOpsTest, HandWorkedIntegerEdges) {
  const multiply_op mul;
  // 65536 * 65536 is 2^32, whose low 32 bits are 0. The second element shows that an ordinary
  // negative product is unaffected.
  EXPECT_EQ(values_of<std::int32_t>(
                testing::evaluate(mul, core::element_type_i32,
                                  {testing::tensor_of<std::int32_t>(core::element_type_i32, {2}, {65536, -2}),
                                   tensor_of<std::int32_t>(core::element_type_i32, {2}, {65536, 3})})),
            (std::vector<std::int32_t>{0, -6}));
  // 2^63 * 2 is 2^64, one past the 64-bit range, so nothing of it remains. The empty shape makes
  // both operands scalars.
  EXPECT_EQ(
      values_of<std::uint64_t>(evaluate(mul, core::element_type_u64,
                                        {tensor_of<std::uint64_t>(core::element_type_u64, {}, {1ull << 63}),
                                         tensor_of<std::uint64_t>(core::element_type_u64, {}, {2})})),
      (std::vector<std::uint64_t>{0}));
  const subtraction_op sub;
  // 0 - 1 gives the same eight bits in both of the next checks; the signed type reads them as -1
  // and the unsigned type as 255.
  EXPECT_EQ(values_of<std::int8_t>(evaluate(sub, core::element_type_i8,
                                            {tensor_of<std::int8_t>(core::element_type_i8, {}, {0}),
                                             tensor_of<std::int8_t>(core::element_type_i8, {}, {1})})),
            (std::vector<std::int8_t>{-1}));
  EXPECT_EQ(values_of<std::uint8_t>(evaluate(sub, core::element_type_u8,
                                             {tensor_of<std::uint8_t>(core::element_type_u8, {}, {0}),
                                              tensor_of<std::uint8_t>(core::element_type_u8, {}, {1})})),
            (std::vector<std::uint8_t>{255}));
  const element_wise_add_op add;
  // 200 + 100 = 300, and 300 - 256 = 44: the sum wraps and is not held at 255.
  EXPECT_EQ(values_of<std::uint8_t>(evaluate(add, core::element_type_u8,
                                             {tensor_of<std::uint8_t>(core::element_type_u8, {}, {200}),
                                              tensor_of<std::uint8_t>(core::element_type_u8, {}, {100})})),
            (std::vector<std::uint8_t>{44}));
}

// Comparing bits tells 0.0 from -0.0, which == treats as equal. Copying the bytes avoids reading a
// float through a pointer of another type.
std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Pairs each value with each other one by broadcasting a column against a row, so results such as
// inf - inf and 0 * inf are reached without being listed.
TEST(ArithmeticOpsTest, FloatsKeepNanInfinityAndSignedZero) {
  const float inf = std::numeric_limits<float>::infinity();
  // The list reaches both ends of the range. 3.0e38f + 3.0e38f passes the largest float, about
  // 3.4e38, and must give infinity, while 1.0e-45f is subnormal and would be lost if tiny values
  // were flushed to zero.
  const std::vector<float> values = {0.0f, -0.0f,         1.5f,    -2.25f,   inf,
                                     -inf, std::nanf(""), 3.0e38f, 1.0e-45f, 7.0f};
  const std::size_t n = values.size();
  for (const arithmetic& op : arithmetics()) {
    SCOPED_TRACE(op.name);
    const auto node = op.make();
    const core::tensor_handle out =
        evaluate(*node, core::element_type_f32,
                 {testing::tensor_of<float>(core::element_type_f32, {n, 1}, values),
                  tensor_of<float>(core::element_type_f32, {1, n}, values)});
    const std::vector<float> got = testing::values_of<float>(out);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        // The double result of these values is exact or rounds once to the same float.
        const float expected = static_cast<float>(op.real(values[i], values[j]));
        // NaN has many bit patterns, so a NaN result is checked for being NaN and the other
        // results bit by bit.
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(got[i * n + j])) << values[i] << ", " << values[j];
        } else {
          EXPECT_EQ(bits(got[i * n + j]), bits(expected)) << values[i] << ", " << values[j];
        }
      }
    }
  }
  const multiply_op mul;
  // Multiplied by the scalar -2.0, the leading -0.0 must become +0.0 and infinity must change its
  // sign.
  const std::vector<double> doubles = {-0.0, 0.5, 3.0, std::numeric_limits<double>::infinity()};
  const std::vector<double> got = testing::values_of<double>(
      testing::evaluate(mul, core::element_type_f64,
                        {testing::tensor_of<double>(core::element_type_f64, {4}, doubles),
                         testing::tensor_of<double>(core::element_type_f64, {}, {-2.0})}));
  EXPECT_EQ(got, (std::vector<double>{0.0, -1.0, -6.0, -std::numeric_limits<double>::infinity()}));
  // The vector comparison above would accept -0.0 as equal to 0.0, so the sign is checked
  // separately.
  EXPECT_TRUE(std::signbit(got[0]) == false);
}

// Half-precision tensors hold raw 16-bit patterns, so operands and expected results are converted
// with compiler_half_bits.
TEST(ArithmeticOpsTest, SixteenBitFloatsEvaluateThroughPromotion) {
  // Sums, differences and products of these values are exact in half precision.
  // Every value is exact in half precision.
  const std::vector<float> a = {1.5f, -2.25f, 0.125f, 1000.0f};
  const std::vector<float> b = {0.25f, 4.0f, -0.5f, 2.0f};
  std::vector<std::uint16_t> a_bits, b_bits;
  for (auto v : a) a_bits.push_back(compiler_half_bits(v));
  for (auto v : b) b_bits.push_back(compiler_half_bits(v));
  for (const arithmetic& op : arithmetics()) {
    SCOPED_TRACE(op.name);
    const auto node = op.make();
    // Starts as false, so the assertion below holds only if the evaluation reports success.
    bool ok = false;
    const core::tensor_handle out = evaluate(*node, core::element_type_f16,
                                             {tensor_of<std::uint16_t>(core::element_type_f16, {4}, a_bits),
                                              tensor_of<std::uint16_t>(core::element_type_f16, {4}, b_bits)},
                                             &ok);
    ASSERT_TRUE(ok);
    const std::vector<std::uint16_t> got = values_of<std::uint16_t>(out);
    for (std::size_t i = 0; i < 4; ++i) {
      // Because the results are exact, computing in double and converting once gives the same bits
      // as any wider route. For the last pair, 1002, 998 and 2000 all fit the 11 significant bits
      // of half precision.
      const std::uint16_t expected =
          compiler_half_bits(op.real(static_cast<double>(a[i]), static_cast<double>(b[i])));
      EXPECT_EQ(got[i], expected) << i;
    }
  }
  // Brain floats: values whose 32-bit results keep their upper 16 bits exactly.
  const element_wise_add_op add;
  bool ok = false;
  // A brain float is the upper half of a 32-bit float, so these patterns are 1.5 and 2.25 plus 1.0
  // and -2.0.
  const core::tensor_handle out =
      evaluate(add, core::element_type_bf16,
               {tensor_of<std::uint16_t>(core::element_type_bf16, {2}, {0x3fc0, 0x4010}),
                tensor_of<std::uint16_t>(core::element_type_bf16, {2}, {0x3f80, 0xc000})},
               &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(testing::values_of<std::uint16_t>(out),
            (std::vector<std::uint16_t>{0x4020, 0x3e80}));  // 2.5, 0.25
}

// The broadcast rule is changed on an existing node between evaluations, so the evaluation has to
// read it at each call and not keep an earlier one.
TEST(ArithmeticOpsTest, BroadcastKindsOfOneOperation) {
  const core::element_type i32 = core::element_type_i32;
  std::vector<std::int32_t> a(24);
  for (int i = 0; i < 24; ++i) a[i] = i;
  ops::multiply_op mul;
  // Axis 1 lines the three factors up with the middle dimension of [2,3,4]. Right alignment would
  // set 3 against 4 instead.
  mul.set_broadcast_spec({broadcast_kind::axis_aligned, 1});
  const std::vector<std::int32_t> got = values_of<std::int32_t>(testing::evaluate(
      mul, i32, {testing::tensor_of(i32, {2, 3, 4}, a), tensor_of<std::int32_t>(i32, {3}, {1, 10, 100})}));
  // i / 4 % 3 is the middle index of flat element i. For i = 17, 17 / 4 = 4 and 4 % 3 = 1, so the
  // factor is 10 and the result 170.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(got[i], i * (i / 4 % 3 == 0 ? 1 : i / 4 % 3 == 1 ? 10 : 100)) << i;

  subtraction_op sub;
  // Without broadcasting the two shapes must be equal.
  sub.set_broadcast_spec({broadcast_kind::none, 0});
  EXPECT_EQ(values_of<std::int32_t>(evaluate(sub, i32,
                                             {tensor_of<std::int32_t>(i32, {3}, {5, 6, 7}),
                                              tensor_of<std::int32_t>(i32, {3}, {1, 2, 3})})),
            (std::vector<std::int32_t>{4, 4, 4}));
  // Lengths 3 and 2 differ, which throws and is not reported as a false result.
  EXPECT_THROW(
      evaluate(sub, i32, {tensor_of<std::int32_t>(i32, {3}, {}), tensor_of<std::int32_t>(i32, {2}, {})}),
      core::general_error);

  // The row {1, 1, 2} is taken from both rows of the first operand: {1, 2, 3} gives {0, 1, 1} and
  // {4, 5, 6} gives {3, 4, 4}.
  sub.set_broadcast_spec({broadcast_kind::right_aligned, 0});
  EXPECT_EQ(values_of<std::int32_t>(evaluate(sub, i32,
                                             {tensor_of<std::int32_t>(i32, {2, 3}, {1, 2, 3, 4, 5, 6}),
                                              tensor_of<std::int32_t>(i32, {3}, {1, 1, 2})})),
            (std::vector<std::int32_t>{0, 1, 1, 3, 4, 4}));
}

// Separates three outcomes: an empty result counts as success, an unsupported kind or type gives
// false, and a wrong number of output tensors throws.
TEST(ArithmeticOpsTest, EvaluationRefusesWhatItCannotCompute) {
  ops::element_wise_add_op add;
  const core::element_type f32 = core::element_type_f32;
  // The length 1 stretches to match the 0, so the output has no rows although the second operand
  // holds three values.
  const graph::tensor_list inputs{tensor_of<float>(f32, {0, 3}, {}),
                                  tensor_of<float>(f32, {1, 3}, {1, 2, 3})};
  // An empty broadcast: true, an empty output, nothing written.
  bool ok = false;
  EXPECT_EQ(core::tensor_handle_shape(testing::evaluate(add, f32, inputs, &ok)), (core::static_shape{0, 3}));
  EXPECT_TRUE(ok);
  // The axis-aligned walk covers the first shape: its 1 facing a 0 must not be written either.
  add.set_broadcast_spec({broadcast_kind::axis_aligned, -1});
  // The first shape has two elements but the output has none, so a walk over the first shape would
  // write outside the output.
  EXPECT_EQ(
      core::tensor_handle_element_count(evaluate(
          add, f32, {testing::tensor_of<float>(f32, {2, 1}, {1, 2}), tensor_of<float>(f32, {0}, {})}, &ok)),
      0u);
  EXPECT_TRUE(ok);
  // An unknown kind is refused, never reported as computed.
  add.set_broadcast_spec({static_cast<broadcast_kind>(3), 0});
  // The shapes are equal and the type is supported, which leaves the kind as the reason for the
  // false result.
  evaluate(add, f32, {tensor_of<float>(f32, {3}, {1, 2, 3}), tensor_of<float>(f32, {3}, {1, 2, 3})}, &ok);
  EXPECT_FALSE(ok);
  // Types without a kernel and without promotion.
  add.set_broadcast_spec({broadcast_kind::right_aligned, 0});
  // Support depends on the operation as well as the type: multiplication computes this type in the
  // float test above, addition does not.
  evaluate(add, core::element_type_f64,
           {tensor_of<double>(core::element_type_f64, {1}, {1}),
            tensor_of<double>(core::element_type_f64, {1}, {1})},
           &ok);
  EXPECT_FALSE(ok);
  // Exactly one output tensor.
  graph::tensor_list two{tensor_of<float>(f32, {1}, {0}), tensor_of<float>(f32, {1}, {0})};
  // The operands are valid here, so the second output tensor is what causes the throw.
  EXPECT_THROW(add.evaluate_on_host(two, {tensor_of<float>(f32, {1}, {1}), tensor_of<float>(f32, {1}, {1})}),
               core::general_error);
}

TEST(ArithmeticOpsTest, OutputInferenceOfTheArithmeticBase) {
  using core::partial_shape_from_text;
  const auto shape = [](const char* t) { return core::partial_shape_from_text(t); };
  // The known type wins over the dynamic one, giving f32. Aligned from the right, [2,1,3] and
  // [4,1] stretch to [2,4,3], since 1 meets 4 and 3 meets 1.
  const auto mul = ops::make_multiply_op(testing::input_of(core::element_type_f32, shape("[2,1,3]")),
                                         input_of(core::element_type_dynamic, shape("[4,1]")));
  EXPECT_EQ(mul->output_element_type(0), core::element_type_f32);
  EXPECT_EQ(core::partial_shape_to_text(mul->output_partial_shape(0)), "[2,4,3]");
  EXPECT_THROW(ops::make_element_wise_add_op(input_of(core::element_type_boolean, shape("[2]")),
                                             input_of(core::element_type_boolean, shape("[2]"))),
               core::general_error);
  // A dynamic partner does not hide the boolean: the types combine to boolean, which is refused as
  // before.
  EXPECT_THROW(ops::make_element_wise_add_op(input_of(core::element_type_boolean, shape("[2]")),
                                             input_of(core::element_type_dynamic, shape("[2]"))),
               core::general_error);
  EXPECT_THROW(ops::make_subtraction_op(input_of(core::element_type_string, shape("[2]")),
                                        input_of(core::element_type_string, shape("[2]"))),
               core::general_error);

  // Copies keep the broadcast rule; a wrong input count is refused.
  const auto axis_mul =
      make_multiply_op(input_of(core::element_type_i32, shape("[2,3,4]")),
                       input_of(core::element_type_i32, shape("[3]")), {broadcast_kind::axis_aligned, 1});
  // The new inputs have another element type, which shows that the copy infers its output again
  // while its broadcast rule comes from the source.
  const auto copy = std::dynamic_pointer_cast<ops::multiply_op>(axis_mul->clone_on_inputs(
      {input_of(core::element_type_i64, shape("[2,3,4]")), input_of(core::element_type_i64, shape("[3]"))}));
  ASSERT_NE(copy, nullptr);
  // Had the copy fallen back to right alignment, the shapes [2,3,4] and [3] would not match at
  // all.
  EXPECT_EQ(copy->get_broadcast_spec(), (core::broadcast_spec{broadcast_kind::axis_aligned, 1}));
  EXPECT_EQ(copy->output_element_type(0), core::element_type_i64);
  EXPECT_THROW(axis_mul->clone_on_inputs({input_of(core::element_type_i64, shape("[2]"))}),
               core::general_error);

  // Family membership through the type records; defaults of the operation-set form.
  EXPECT_TRUE(copy->node_type_info().is_castable(ops::arithmetic_binary_op_base::type_info()));
  // A node made without arguments starts with right alignment.
  EXPECT_EQ(ops::element_wise_add_op().get_broadcast_spec(),
            (core::broadcast_spec{broadcast_kind::right_aligned, 0}));

  // Arithmetic claims no value symbols and no bounds; the bounds need exactly one output tensor.
  graph::symbol_lists symbols(1);
  // The inputs of mul were given neither symbols nor bounds in this test, so the symbol and bound
  // queries answer false.
  EXPECT_FALSE(mul->compute_value_symbols(symbols));
  graph::tensor_list one{tensor_of<float>(core::element_type_f32, {1}, {0})};
  EXPECT_FALSE(mul->compute_lower_values(one));
  // Listing the same tensor twice is enough, because the number of entries decides and not their
  // contents.
  graph::tensor_list two{one[0], one[0]};
  EXPECT_THROW(mul->compute_upper_values(two), core::general_error);
}

// Asks whether an operation can be computed on the host for a given input type, without running
// it.
TEST(ArithmeticOpsTest, HostEvaluationQueries) {
  struct row {
    std::int32_t code;
    bool add, subtract, multiply;
  };
  // Each row holds an element type code and the expected answer for the three operations. Code 9,
  // for example, is supported by addition alone.
  const row rows[] = {{2, false, false, false}, {3, true, true, true},   {4, true, true, true},
                      {5, true, true, true},    {6, false, false, true}, {8, true, true, false},
                      {9, true, false, false},  {10, true, true, true},  {17, true, true, false},
                      {18, true, false, false}, {20, true, true, true},  {24, false, false, false}};
  const auto shape = core::partial_shape_from_text("[2]");
  for (const row& r : rows) {
    const core::element_type t(r.code);
    SCOPED_TRACE(core::element_type_name(t));
    // Boolean and string inputs are rejected by inference, so the query is asked of a node on
    // a dynamic-typed pair whose input 0 type is then the row's.
    const auto in0 = graph::make_graph_input_node(core::element_type_f32, shape);
    const auto in1 = graph::make_graph_input_node(core::element_type_f32, shape);
    // The nodes are built while both inputs are f32, a type that inference accepts.
    ops::element_wise_add_op add(in0->output_port(0), in1->output_port(0));
    ops::subtraction_op sub(in0->output_port(0), in1->output_port(0));
    ops::multiply_op mul(in0->output_port(0), in1->output_port(0));
    // The type of input 0 is replaced after the operations exist, and validation is run on that
    // input and not on the operations. Their own type check therefore does not reject the row, and
    // has_evaluate answers from the type now on input 0 while input 1 stays f32.
    in0->set_declared_element_type(t);
    in0->run_validation();
    EXPECT_EQ(add.has_evaluate(), r.add);
    EXPECT_EQ(sub.has_evaluate(), r.subtract);
    EXPECT_EQ(mul.has_evaluate(), r.multiply);
  }
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

// The smallest concrete class over the one-input base, so that the base's inference can be tested
// without a real operation.
class negation_for_test final : public unary_op_base {
 public:
  // Validation runs inside the constructor, so the output type and shape are ready once the object
  // exists, and a refused input throws before there is an object.
  explicit negation_for_test(const graph::output_port& input) : unary_op_base(input) { run_validation(); }
  // Reuses the type record of the base, so this class cannot be told apart from it by type
  // information.
  const core::type_info_record& node_type_info() const override { return unary_op_base::type_info(); }
  // A stub to satisfy the interface. The test below makes no copies, and a caller would get null.
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

// A dynamic type and the unknown dimension must come through unchanged, since neither can be
// judged yet. Boolean and string inputs throw, in contrast to the operation with a real parameter,
// which lets them pass.
TEST(UnaryOpBaseTest, OutputKeepsTheInputTypeAndShapeButNotBooleansOrStrings) {
  const auto shape = core::partial_shape_from_text("[2,?]");
  const negation_for_test dynamic(testing::input_of(core::element_type_dynamic, shape));
  EXPECT_EQ(dynamic.output_element_type(0), core::element_type_dynamic);
  EXPECT_EQ(core::partial_shape_to_text(dynamic.output_partial_shape(0)), "[2,?]");
  const negation_for_test halves(testing::input_of(core::element_type_f16, shape));
  EXPECT_EQ(halves.output_element_type(0), core::element_type_f16);
  EXPECT_THROW(negation_for_test(testing::input_of(core::element_type_boolean, shape)), core::general_error);
  EXPECT_THROW(negation_for_test(testing::input_of(core::element_type_string, shape)), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
