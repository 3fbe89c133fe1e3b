/*
 * Tests matrix multiplication at three levels: the shapes and element types a node infers, the
 * numbers it produces on the host, and the raw kernel beneath it. Shape tests build nodes from
 * textual shapes and compare the inferred output, or look for a fragment of the error message.
 * Value tests build a node, run it through the shared evaluate helper and compare the result with
 * plain loops written here, which take their dimensions by hand and so do not depend on the
 * operator's own shape logic. The floating-point comparison is exact, so the order and rounding of
 * the sums matter.
 */
#include "inferium/ops/matmul/matrix_multiply_op.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/reference/matrix_multiply_kernels.hpp"
#include "tests/ops/convolution/convolution_reference.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using core::partial_shape_from_text;

// Turns a thrown general_error into its message so that tests can search it. When nothing is
// thrown it returns a fixed text containing none of the fragments searched for below, so a missing
// error fails the search. Exceptions of other types pass through and fail the test.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no failure";
}

graph::output_port input_shaped(core::element_type type, const char* shape) {
  return testing::input_of(type, partial_shape_from_text(shape));
}

// One row of the shape table. In the shape text, "[]" is a scalar, "?" an unknown dimension,
// "2..5" an interval and "..." an unknown rank; ta and tb are the transpose flags of a and b.
struct shape_case {
  const char* a;
  const char* b;
  bool ta, tb;
  const char* expected;
};

// Batch dimensions align from the right: in [4,1,2,3] x [5,3,4] the batches [4,1] and [5] give
// [4,5], followed by the 2x4 matrix. A rank-1 operand contributes no dimension to the result, so
// [4] x [2,4,3] keeps batch 2 and the 3 columns, giving [2,3].
const std::vector<shape_case> shape_cases = {
    {"[3]", "[3]", false, false, "[]"},
    {"[2,3]", "[3]", false, false, "[2]"},
    {"[3]", "[3,4]", false, false, "[4]"},
    {"[5,2,3]", "[3,4]", false, false, "[5,2,4]"},
    {"[1,2,3]", "[7,3,4]", false, false, "[7,2,4]"},
    {"[2,3]", "[4,3]", false, true, "[2,4]"},
    {"[3,2]", "[3,4]", true, false, "[2,4]"},
    // A rank-1 operand ignores its flag.
    {"[3]", "[3,4]", true, false, "[4]"},
    {"[2,3]", "[3]", false, true, "[2]"},
    // Depth intervals are not compared.
    {"[2,2..5]", "[7..9,4]", false, false, "[2,4]"},
    // Disjoint batch intervals: that dimension is fully dynamic.
    {"[2..3,2,3]", "[5..6,3,4]", false, false, "[?,2,4]"},
    // 1 against an interval: the interval.
    {"[1,2,3]", "[2..8,3,4]", false, false, "[2..8,2,4]"},
    {"[4,1,2,3]", "[5,3,4]", false, false, "[4,5,2,4]"},
    {"[?,2,3]", "[3,?]", false, false, "[?,2,?]"},
    // A dynamic rank wins even over a scalar.
    {"...", "[]", false, false, "..."},
    {"[2,3]", "...", false, false, "..."},
    {"[2,3,4]", "[4]", false, false, "[2,3]"},
    {"[4]", "[2,4,3]", false, false, "[2,3]"},
};

TEST(MatrixMultiplyOp, ShapeTable) {
  for (const shape_case& c : shape_cases) {
    // Names the failing row, since every row reports from the same two expectations.
    SCOPED_TRACE(std::string(c.a) + " x " + c.b);
    auto node = make_matrix_multiply_op(input_shaped(core::element_type_f32, c.a),
                                        input_shaped(core::element_type_f32, c.b), c.ta, c.tb);
    EXPECT_EQ(node->output_partial_shape(0), partial_shape_from_text(c.expected));
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  }
}

TEST(MatrixMultiplyOp, ShapeAndTypeFailures) {
  // Returns a closure instead of building at once, so that the exception is raised inside
  // failure_text. The closure captures by copy because it outlives this call's parameters; the
  // shape pointers refer to string literals and stay valid.
  const auto build = [](const char* a, const char* b, bool ta = false, bool tb = false,
                        core::element_type tb_type = core::element_type_f32) {
    return [=] {
      make_matrix_multiply_op(input_shaped(core::element_type_f32, a), input_shaped(tb_type, b), ta, tb);
    };
  };
  EXPECT_NE(failure_text(build("[2,3]", "[4,3]")).find("depths do not match"), std::string::npos);
  // Axis 1 is where the first shape holds its depth of 3; the second holds its depth of 4 on axis
  // 0.
  EXPECT_NE(failure_text(build("[2,3]", "[4,3]")).find("on axis 1"), std::string::npos);
  // The depths agree at 3 here, so the batch dimensions 2 and 3 are what clash: they differ and
  // neither is 1.
  EXPECT_NE(failure_text(build("[2,2,3]", "[3,3,4]")).find("do not broadcast on axis 0"), std::string::npos);
  EXPECT_NE(failure_text(build("[]", "[3]")).find("scalars"), std::string::npos);
  // Both shapes are [3], so the depths agree and the message can come only from the f32 and i32
  // element types.
  EXPECT_NE(failure_text(build("[3]", "[3]", false, false, core::element_type_i32)).find("do not match"),
            std::string::npos);
  // A dynamic element type yields to the other.
  auto node = make_matrix_multiply_op(input_shaped(core::element_type_dynamic, "[2,3]"),
                                      input_shaped(core::element_type_i64, "[3,2]"));
  EXPECT_EQ(node->output_element_type(0), core::element_type_i64);
  std::vector<core::partial_shape> one = {partial_shape_from_text("[2]")};
  // Calls the shape function directly with a single shape. The node itself is valid, which leaves
  // the length of the list as the cause of the error.
  EXPECT_NE(failure_text([&] { matrix_multiply_shape_infer(*node, one); }).find("two input shapes"),
            std::string::npos);
}

// The product summed in increasing k from zero, rounding after each multiply and each add.
std::vector<float> reference_f32(const std::vector<float>& a, const std::vector<float>& b,
                                 std::size_t batches, std::size_t m, std::size_t k, std::size_t n,
                                 bool a_shared, bool b_shared) {
  // Row-major layout [batches, m, n]. An operand marked as shared holds one matrix that is reused
  // for each batch.
  std::vector<float> out(batches * m * n);
  for (std::size_t t = 0; t < batches; ++t)
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        // Volatile forces each intermediate result to be stored as a float. Without it the
        // compiler could fuse the multiply and add or keep extra precision, and the exact
        // comparisons in the tests could then differ in the last bit.
        volatile float acc = 0.0f;
        for (std::size_t q = 0; q < k; ++q) {
          // A shared operand has its batch index pinned to 0. With m = 2 and k = 3, batch 1 of an
          // unshared a starts at element 6, while a shared a is read from element 0 again.
          volatile float p =
              a[(a_shared ? 0 : t) * m * k + i * k + q] * b[(b_shared ? 0 : t) * k * n + q * n + j];
          acc = acc + p;
        }
        out[t * m * n + i * n + j] = acc;
      }
  return out;
}

// Produces a repeatable sequence from the seed, so a failure recurs with the same inputs. The
// shift leaves 24 bits, so the signed cast stays non-negative and the values run from 0 to 20010 /
// 1373, about 14.57. Dividing by a number that is not a power of two makes most values inexact,
// which lets differences in rounding show up.
std::vector<float> pseudo_floats(std::size_t count, unsigned seed) {
  std::vector<float> v(count);
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>(static_cast<std::int32_t>(x >> 8) % 20011) / 1373.0f;
  }
  return v;
}

TEST(MatrixMultiplyOp, FloatValuesMatchSequentialSums) {
  // The fields from batches onwards describe the multiplication after rank-1 promotion and
  // broadcasting, in the form reference_f32 expects. They must be kept consistent with a and b by
  // hand, or the reference indexes outside its inputs.
  struct value_case {
    core::static_shape a, b;
    bool ta, tb;
    std::size_t batches, m, k, n;
    bool a_shared, b_shared;
  };
  // For [3] x [3] the operands act as 1x3 and 3x1, hence m = 1, k = 3, n = 1. In [5,2,3] x [3,7]
  // the second operand serves all five batches, and in [1,2,3] x [7,3,4] the first serves all
  // seven. The last row has a depth of 33, long enough for a change in summation order to show.
  const std::vector<value_case> cases = {
      {{3}, {3}, false, false, 1, 1, 3, 1, false, false},
      {{2, 3}, {3}, false, false, 1, 2, 3, 1, false, false},
      {{3}, {3, 4}, false, false, 1, 1, 3, 4, false, false},
      {{5, 2, 3}, {3, 7}, false, false, 5, 2, 3, 7, false, true},
      {{1, 2, 3}, {7, 3, 4}, false, false, 7, 2, 3, 4, true, false},
      {{3, 9, 33}, {3, 33, 6}, false, false, 3, 9, 33, 6, false, false},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(testing::element_count(c.a));
    const std::vector<float> a = pseudo_floats(testing::element_count(c.a), 7);
    const std::vector<float> b = pseudo_floats(testing::element_count(c.b), 11);
    auto node = make_matrix_multiply_op(
        testing::input_of(core::element_type_f32, core::partial_shape_from_static_shape(c.a)),
        testing::input_of(core::element_type_f32, core::partial_shape_from_static_shape(c.b)));
    // Starts false, so the assertion below also fails if the evaluation leaves it untouched.
    bool ok = false;
    const core::tensor_handle out = testing::evaluate(*node, core::element_type_f32,
                                                      {testing::tensor_of(core::element_type_f32, c.a, a),
                                                       testing::tensor_of(core::element_type_f32, c.b, b)},
                                                      &ok);
    ASSERT_TRUE(ok);
    // Exact equality, with no tolerance: a kernel that reorders the additions or skips an
    // intermediate rounding can fail here even though its result is numerically close.
    EXPECT_EQ(testing::values_of<float>(out),
              reference_f32(a, b, c.batches, c.m, c.k, c.n, c.a_shared, c.b_shared));
  }
}

TEST(MatrixMultiplyOp, TransposedOperands) {
  // a is [3, 2] read as its transpose [2, 3]; b is [4, 3] read as [3, 4].
  const std::vector<float> a = pseudo_floats(6, 3), b = pseudo_floats(12, 5);
  std::vector<float> at(6), bt(12);
  // Transposes by hand so that the reference can run without flags. For i = 1, j = 0 element a[2]
  // moves to at[1]; in the next loop, i = 1, j = 2 moves b[5] to bt[9].
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 2; ++j) at[j * 3 + i] = a[i * 2 + j];
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 3; ++j) bt[j * 4 + i] = b[i * 3 + j];
  auto node = make_matrix_multiply_op(input_shaped(core::element_type_f32, "[3,2]"),
                                      input_shaped(core::element_type_f32, "[4,3]"), true, true);
  bool ok = false;
  const core::tensor_handle out = testing::evaluate(*node, core::element_type_f32,
                                                    {testing::tensor_of(core::element_type_f32, {3, 2}, a),
                                                     testing::tensor_of(core::element_type_f32, {4, 3}, b)},
                                                    &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 4}));
  EXPECT_EQ(testing::values_of<float>(out), reference_f32(at, bt, 1, 2, 3, 4, false, false));
}

TEST(MatrixMultiplyOp, IntegersWrap) {
  // [2, 2] x [2, 2] with products that overflow 32 bits, summed modulo 2^32.
  const std::vector<std::uint64_t> a{0x7fffffffu, 3, 0x10000u, 0xffffffffu};
  const std::vector<std::uint64_t> b{0x10001u, 2, 0x40000000u, 0xfffffffeu};
  std::vector<std::uint64_t> expected(4);
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j) {
      // Accumulates in unsigned 64-bit arithmetic, where overflow is well defined, and keeps the
      // low 32 bits. For row 0, column 1 the sum is 0x7fffffff * 2 + 3 * 0xfffffffe = 0x3fffffff8,
      // which is masked to 0xfffffff8.
      std::uint64_t acc = 0;
      for (std::size_t q = 0; q < 2; ++q) acc += a[i * 2 + q] * b[q * 2 + j];
      expected[i * 2 + j] = acc & 0xffffffffu;
    }
  // One expected table serves both types, because the low 32 bits of a sum of products are the
  // same for signed and unsigned operands in two's complement.
  for (core::element_type type : {core::element_type_i32, core::element_type_u32}) {
    SCOPED_TRACE(type);
    auto node = make_matrix_multiply_op(input_shaped(type, "[2,2]"), input_shaped(type, "[2,2]"));
    bool ok = false;
    const core::tensor_handle out = testing::evaluate(
        *node, type, {testing::integer_tensor(type, {2, 2}, a), testing::integer_tensor(type, {2, 2}, b)},
        &ok);
    ASSERT_TRUE(ok);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(testing::integer_at(out, i), expected[i]) << i;
  }
  // 64-bit: the same modulo 2^64.
  const std::vector<std::uint64_t> a64{0x7fffffffffffffffull, 5, 9, 0xffffffffffffffffull};
  for (core::element_type type : {core::element_type_i64, core::element_type_u64}) {
    auto node = make_matrix_multiply_op(input_shaped(type, "[2,2]"), input_shaped(type, "[2,2]"));
    bool ok = false;
    const core::tensor_handle out = testing::evaluate(
        *node, type, {testing::integer_tensor(type, {2, 2}, a64), testing::integer_tensor(type, {2, 2}, a64)},
        &ok);
    ASSERT_TRUE(ok);
    for (std::size_t i = 0; i < 2; ++i)
      for (std::size_t j = 0; j < 2; ++j) {
        // The matrix is multiplied by itself. Unsigned wrap-around supplies the modulus, so no
        // mask is needed: row 0, column 1 is 0x7fffffffffffffff * 5 + 5 * 0xffffffffffffffff,
        // which wraps to 0x7ffffffffffffff6.
        const std::uint64_t want = a64[i * 2] * a64[j] + a64[i * 2 + 1] * a64[2 + j];
        EXPECT_EQ(testing::integer_at(out, i * 2 + j), want);
      }
  }
}

TEST(MatrixMultiplyOp, PromotedTypesAndBadTensorLists) {
  auto node = make_matrix_multiply_op(input_shaped(core::element_type_f16, "[2]"),
                                      input_shaped(core::element_type_f16, "[2]"));
  EXPECT_TRUE(node->has_evaluate());
  const std::vector<std::uint16_t> a{core::f32_to_f16(1.5f), core::f32_to_f16(2.0f)};
  const std::vector<std::uint16_t> b{core::f32_to_f16(4.0f), core::f32_to_f16(-0.25f)};
  bool ok = false;
  const core::tensor_handle out = testing::evaluate(*node, core::element_type_f16,
                                                    {testing::tensor_of(core::element_type_f16, {2}, a),
                                                     testing::tensor_of(core::element_type_f16, {2}, b)},
                                                    &ok);
  ASSERT_TRUE(ok);
  // 1.5 * 4 + 2 * -0.25 = 5.5. The inputs, both products and the sum are exact in half precision,
  // so equality holds whatever precision is used in between.
  EXPECT_EQ(core::f16_to_f32(testing::values_of<std::uint16_t>(out).at(0)), 5.5f);

  auto f32 = make_matrix_multiply_op(input_shaped(core::element_type_f32, "[2]"),
                                     input_shaped(core::element_type_f32, "[2]"));
  const core::tensor_handle t = testing::tensor_of(core::element_type_f32, {2}, std::vector<float>{1, 2});
  // One operand tensor only: nothing is read past the list.
  testing::evaluate(*f32, core::element_type_f32, {t}, &ok);
  // The half-precision run above left ok true, so this passes only if the call reset it. A missing
  // input is reported through the flag, unlike the two cases below, which throw.
  EXPECT_FALSE(ok);
  graph::tensor_list two_outputs{t, t};
  // Both inputs are valid here, so the number of outputs is what gets refused.
  EXPECT_THROW(f32->evaluate_on_host(two_outputs, {t, t}), core::general_error);
  // Tensors whose shapes break the rule are rejected, not read out of bounds.
  EXPECT_THROW(
      testing::evaluate(*f32, core::element_type_f32,
                        {t, testing::tensor_of(core::element_type_f32, {3}, std::vector<float>{1, 2, 3})}),
      core::general_error);
  // An i8 node can still be built and its shape inferred; it just reports that it has no host
  // evaluation.
  EXPECT_FALSE(make_matrix_multiply_op(input_shaped(core::element_type_i8, "[2]"),
                                       input_shaped(core::element_type_i8, "[2]"))
                   ->has_evaluate());
}

TEST(MatrixMultiplyOp, KernelChecksItsOutputShape) {
  const std::vector<float> a(6, 1.0f), b(6, 1.0f);
  std::vector<float> out(4);
  // The kernel receives bare pointers, so the shapes are its sole source of sizes. An output
  // declared as {2, 3} would need six elements while out holds four, which is why the check has to
  // come before any write.
  EXPECT_THROW(
      matrix_multiply_kernel<float>(a.data(), b.data(), out.data(), {2, 3}, {3, 2}, {2, 3}, false, false),
      core::general_error);
  matrix_multiply_kernel<float>(a.data(), b.data(), out.data(), {2, 3}, {3, 2}, {2, 2}, false, false);
  EXPECT_EQ(out, (std::vector<float>{3, 3, 3, 3}));
}

TEST(MatrixMultiplyOp, CopyAndAttributes) {
  auto node = make_matrix_multiply_op(input_shaped(core::element_type_f32, "[2,3]"),
                                      input_shaped(core::element_type_f32, "[4,3]"), false, true);
  // The new first input has 5 rows, so the copy must infer its shape again. Its transpose flag
  // must survive too: without it the depths would be 3 and 4 and the clone would throw.
  const auto copy = std::dynamic_pointer_cast<matrix_multiply_op>(node->clone_on_inputs(
      {input_shaped(core::element_type_f32, "[5,3]"), input_shaped(core::element_type_f32, "[4,3]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->transpose_second());
  EXPECT_FALSE(copy->transpose_first());
  EXPECT_EQ(copy->output_partial_shape(0), partial_shape_from_text("[5,4]"));
  EXPECT_THROW(node->clone_on_inputs({input_shaped(core::element_type_f32, "[5,3]")}), core::general_error);
  EXPECT_EQ(std::string(transpose_first_attribute_name).size(), 11u);
  EXPECT_EQ(std::string(transpose_second_attribute_name).size(), 11u);
}

}  // namespace
}  // namespace inferium::ops
