// The one-input kernels of the real functions and predicates that their operations leave to the
// compute floor (elementwise_support.hpp's unary kernel): every element type each takes, on one
// thread and on several (the tensors hold two parts of the kernel's least part and more), against
// the functions computed here in double precision and rounded once to the element type, bit for
// bit, over a ramp of values and the special ones (NaN, infinities, both zeros, a subnormal, the
// corners of the hard sigmoid).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/activation/unary_real_parameter_op.hpp"
#include "inferium/ops/bitwise/non_real_unary_op.hpp"
#include "inferium/ops/logical/logical_not_op.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/math/cosine_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"
#include "inferium/ops/math/exponential_op.hpp"
#include "inferium/ops/math/float_predicate_flags_op.hpp"
#include "inferium/ops/math/float_predicate_op.hpp"
#include "inferium/ops/math/float_predicate_second_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/math/natural_log_op.hpp"
#include "inferium/ops/math/negative_op.hpp"
#include "inferium/ops/math/sign_op.hpp"
#include "inferium/ops/math/sine_op.hpp"

namespace inferium::compute {
namespace {

// 1601 is odd and the total is 33621, so the elements split evenly neither over five threads nor
// into vectors of 8: 33621 = 8 * 4202 + 5. That leaves uneven ends for the kernels to handle.
const core::static_shape shape{3, 7, 1601};
// Must stay the product of shape's axes: the buffers are sized from count while the tensors laid
// over them take shape, so a larger shape alone would send the plan past the end of the buffers.
constexpr std::uint64_t count = 3 * 7 * 1601;

// Decides two things: whether inputs_of starts with NaN, infinities and the other special values,
// and whether same lets one NaN stand for another. Other types are treated as whole numbers.
bool is_real(core::element_type t) {
  return t == core::element_type_f16 || t == core::element_type_bf16 || t == core::element_type_f32 ||
         t == core::element_type_f64;
}

// The last return covers i8, u8 and boolean. A wider type added to the tables needs its size here
// and a branch in value_at and put, since those two also end in a one-byte case.
std::size_t bytes_of(core::element_type t) {
  if (t == core::element_type_f64 || t == core::element_type_i64) return 8;
  if (t == core::element_type_f32 || t == core::element_type_i32) return 4;
  if (t == core::element_type_f16 || t == core::element_type_bf16 || t == core::element_type_i16 ||
      t == core::element_type_u16)
    return 2;
  return 1;
}

// The element's exact value.
double value_at(core::element_type t, const unsigned char* p) {
  // Elements lie in plain byte buffers, so they are copied out with memcpy rather than read
  // through a cast pointer, which would break the aliasing rules. h is filled, and read, only for
  // the two 16-bit floats.
  std::uint16_t h;
  if (t == core::element_type_f16 || t == core::element_type_bf16) std::memcpy(&h, p, 2);
  if (t == core::element_type_f16) return core::f16_to_f32(h);
  if (t == core::element_type_bf16) return core::bf16_to_f32(h);
  if (t == core::element_type_f32) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  if (t == core::element_type_f64) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  // The sign has to be restored before widening: the byte 0x80 is -128 as i8, but would come back
  // as 128 through the last return.
  if (t == core::element_type_i8) return static_cast<std::int8_t>(*p);
  if (t == core::element_type_i16) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  if (t == core::element_type_u16) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  if (t == core::element_type_i32) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return *p;  // u8, boolean
}

// The value rounded once to the element type (reals through f32 for the 16-bit floats, as the
// kernels store them), written at p.
void put(core::element_type t, double v, unsigned char* p) {
  // The 16-bit floats go from double to float and then to their own format. Results of the
  // reference functions take this route, and so do the inputs, which is why the test reads an
  // input back before applying the function to it.
  if (t == core::element_type_f16 || t == core::element_type_bf16) {
    const float f = static_cast<float>(v);
    const std::uint16_t h = t == core::element_type_f16 ? core::f32_to_f16(f) : core::f32_to_bf16(f);
    std::memcpy(p, &h, 2);
  } else if (t == core::element_type_f32) {
    const float f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  } else if (t == core::element_type_f64) {
    std::memcpy(p, &v, 8);
  } else if (t == core::element_type_i8) {
    *p = static_cast<unsigned char>(static_cast<std::int8_t>(v));
  } else if (t == core::element_type_i16) {
    // The integer casts drop a fraction and are undefined outside the type's range, so a reference
    // function for an integer type must stay inside it. Those in the tables do: Relu never leaves
    // its input's range, and the bitwise not of -128 is 127.
    const auto s = static_cast<std::int16_t>(v);
    std::memcpy(p, &s, 2);
  } else if (t == core::element_type_u16) {
    const auto s = static_cast<std::uint16_t>(v);
    std::memcpy(p, &s, 2);
  } else if (t == core::element_type_i32) {
    const auto s = static_cast<std::int32_t>(v);
    std::memcpy(p, &s, 4);
  } else {
    *p = static_cast<unsigned char>(v);
  }
}

// The inputs: for reals the special values first, then a ramp from -30 to 30; for the others
// every value of a byte's range (or 0 and 1 for booleans) over and over.
std::vector<unsigned char> inputs_of(core::element_type t) {
  std::vector<unsigned char> bytes(count * bytes_of(t));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The last element of bf16 and f32 precision shows here: 1e-40 is below the smallest normal f32
  // (about 1.2e-38), so it is subnormal there, while in f64 it is an ordinary number. The values
  // 2.5 and 3 with either sign are where 0.2x + 0.5 and x/6 + 0.5 reach 0 and 1.
  const std::vector<double> special = {nan, inf, -inf, 0.0, -0.0, 1e-40, -1e-40, -2.5, 2.5, -3.0, 3.0, 60.0};
  for (std::uint64_t i = 0; i < count; ++i) {
    double v;
    if (!is_real(t)) {
      // The remainder becomes signed before 128 is taken off, since i is unsigned and i = 0 would
      // otherwise wrap instead of giving -128. Element 255 gives 127, and element 256 starts again
      // at -128.
      v = t == core::element_type_boolean ? static_cast<double>(i % 2)
                                          : static_cast<double>(static_cast<std::int64_t>(i % 256) - 128);
      // Replaces the signed value for the unsigned types, which cannot hold -128: they run over 0
      // to 255.
      if (t == core::element_type_u8 || t == core::element_type_u16) v = static_cast<double>(i % 256);
    } else if (i < special.size()) {
      v = special[i];
    } else {
      // The ramp uses the element's own index and does not restart after the special values, so
      // its first value, at i = 12, is about -29.98. The divisor count - 1 makes the last element
      // exactly 30.
      v = -30.0 + 60.0 * static_cast<double>(i) / static_cast<double>(count - 1);
    }
    put(t, v, bytes.data() + i * bytes_of(t));
  }
  return bytes;
}

// A row of the table: make builds the node under test for one element type, and f gives the
// expected value in double, which put then rounds to the output type. With boolean_output the
// output is boolean whatever the input type; otherwise the two types are the same.
struct unary_case {
  const char* name;
  std::vector<core::element_type> types;
  std::function<graph::node_ptr(const graph::output_port&, core::element_type)> make;
  std::function<double(double)> f;
  bool boolean_output = false;
  // Of f32, where the kernel computes in single precision: the function in float arithmetic.
  std::function<float(float)> single = nullptr;
};

// The parameter passes as a float for every element type, so the reference function has to widen
// that same float: 0.2f is about 0.200000003, and a double literal 0.2 would give other bits in
// f64.
graph::output_port scalar(core::element_type t, float v) {
  return std::make_shared<graph::constant_node>(t, core::static_shape{}, std::vector<float>{v})
      ->output_port(0);
}

// A NaN fails both comparisons and comes back unchanged, so a NaN input is expected to give NaN
// and not one of the bounds.
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// The hard sigmoid of parameters exact in every real type (and PyTorch's 1/6 in f32 and f64); of
// f32 the product and the sum each rounded to float.
unary_case hard_sigmoid_case(const char* name, std::vector<core::element_type> types, float alpha,
                             float beta) {
  return {
      name,
      std::move(types),
      [alpha, beta](const graph::output_port& x, core::element_type t) -> graph::node_ptr {
        return ops::make_two_parameter_activation_op(x, scalar(t, alpha), scalar(t, beta));
      },
      [alpha, beta](double x) { return clamp01(static_cast<double>(alpha) * x + static_cast<double>(beta)); },
      false,
      [alpha, beta](float x) {
        // Follows the rounding of f32 step by step. For alpha 0.2f and x = 2.5 the exact product
        // is about 0.5000000075, which rounds to 0.5f, and the sum is exactly 1. Elsewhere the two
        // roundings can end one bit away from the double result rounded once.
        const float product = alpha * x;
        const float v = product + beta;
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
      }};
}

const std::vector<core::element_type> reals = {core::element_type_f16, core::element_type_bf16,
                                               core::element_type_f32, core::element_type_f64};
// For rows that give no single function. With f32 added, such a row would be compared bit for bit
// with the double result rounded once.
const std::vector<core::element_type> reals_but_f32 = {core::element_type_f16, core::element_type_bf16,
                                                       core::element_type_f64};

std::vector<unary_case> cases() {
  // The first two hard sigmoids keep to f32 and f64 because 0.2 and 1/6 are not exact in binary.
  // The parameters 3/16, 1/2, -3/4 and 3/8 need so few bits that each of the four real types holds
  // them exactly. The negative slope swaps the ends: the result is 1 for low x and 0 from x = 0.5
  // up.
  return {
      hard_sigmoid_case("HardSigmoidOfOnnxDefaults", {core::element_type_f32, core::element_type_f64}, 0.2f,
                        0.5f),
      hard_sigmoid_case("HardSigmoidOfPyTorch", {core::element_type_f32, core::element_type_f64}, 1.0f / 6.0f,
                        0.5f),
      hard_sigmoid_case("HardSigmoidExactInEveryType", reals, 0.1875f, 0.5f),
      hard_sigmoid_case("HardSigmoidFalling", reals, -0.75f, 0.375f),
      {"Elu", reals_but_f32,
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         return ops::make_unary_real_parameter_op(x, 0.7);
       },
       [](double x) { return x > 0 ? x : 0.7 * std::expm1(x); }},
      {"GeluOfTheErrorFunction", reals_but_f32,
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         // At negative infinity the reference multiplies an infinity by 1 + erf = 0 and gives NaN,
         // not the limit 0, so NaN is what the kernel must return there too.
         return ops::make_gaussian_error_linear_op_v2(x);
       },
       [](double x) { return 0.5 * x * (1.0 + std::erf(x * 0.70710678118654752440)); }},
      {"Exp",
       {core::element_type_f64},
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         // In f64 put copies the double as it is, so no rounding hides a difference: here and in
         // the f64 rows below, the reference formula must yield the kernel's very bits. Rewriting
         // the logistic in an algebraically equal form could change the last one.
         return ops::make_exponential_op(x);
       },
       [](double x) { return std::exp(x); }},
      {"Logistic",
       {core::element_type_f64},
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         return ops::make_logistic_op(x);
       },
       [](double x) { return 1.0 / (std::exp(-x) + 1.0); }},
      {"Tanh",
       {core::element_type_f64},
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         return ops::make_hyperbolic_tangent_op(x);
       },
       [](double x) { return std::tanh(x); }},
      {"Relu",
       {core::element_type_f64, core::element_type_i8, core::element_type_i16, core::element_type_u8,
        core::element_type_u16},
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         // The order of the comparison matters: 0.0 > x is false for NaN and for -0.0, so both
         // pass through unchanged, and the comparison of bit patterns notices if the kernel
         // returns +0.0 for -0.0.
         return ops::make_rectify_op(x);
       },
       [](double x) { return 0.0 > x ? 0.0 : x; }},
      {"IsFinite", reals,
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         return ops::make_float_predicate_op(x);
       },
       [](double x) { return std::isfinite(x) ? 1.0 : 0.0; }, true},
      {"IsNan", reals,
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         return ops::make_float_predicate_second_op(x);
       },
       [](double x) { return std::isnan(x) ? 1.0 : 0.0; }, true},
      {"IsNegativeInfinity", reals,
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         // With the flags true and false, only negative infinity is expected to give 1. Both
         // infinities are among the special values, so a kernel that swapped the flags would fail
         // on elements 1 and 2.
         return ops::make_float_predicate_flags_op(x, true, false);
       },
       [](double x) { return std::isinf(x) && x < 0 ? 1.0 : 0.0; }, true},
      {"BitwiseNot",
       {core::element_type_i32, core::element_type_i8},
       [](const graph::output_port& x, core::element_type) -> graph::node_ptr {
         // The complement is taken in 64 bits and gives -x - 1, which is the same number in the
         // narrower signed type: 5 becomes -6 in i8 as well.
         return ops::make_non_real_unary_op(x);
       },
       [](double x) { return static_cast<double>(~static_cast<std::int64_t>(x)); }},
  };
}

// Whether two elements of the type are the same pattern, any NaN matching any NaN.
bool same(core::element_type t, const unsigned char* a, const unsigned char* b) {
  // Equal bytes settle most elements. Zeros of opposite sign differ here and are not excused by
  // the NaN rule below, so the sign of a zero counts.
  if (std::memcmp(a, b, bytes_of(t)) == 0) return true;
  return is_real(t) && std::isnan(value_at(t, a)) && std::isnan(value_at(t, b));
}

TEST(UnaryFunctionKernels, EveryTypeOnAnyThreadCountMatchesTheFunctionRoundedOnce) {
  for (const unary_case& c : cases()) {
    for (const core::element_type type : c.types) {
      const std::vector<unsigned char> x = inputs_of(type);
      const core::element_type out_type = c.boolean_output ? core::element_type_boolean : type;
      std::vector<unsigned char> want(count * bytes_of(out_type));
      for (std::uint64_t i = 0; i < count; ++i) {
        // The input is read back from the buffer, after put has rounded it to the type, so the
        // reference function starts from the exact number the kernel sees and not from the ramp's
        // double.
        const double v = value_at(type, x.data() + i * bytes_of(type));
        const bool single = c.single && type == core::element_type_f32;
        // A float result widens to double without loss, so the rounding inside put leaves the
        // single-precision value as it was.
        put(out_type, single ? c.single(static_cast<float>(v)) : c.f(v),
            want.data() + i * bytes_of(out_type));
      }
      for (const int threads : {1, 5}) {
        const std::string what = std::string(c.name) + " of " + core::element_type_name(type) + " on " +
                                 std::to_string(threads) + " threads";
        auto input = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(shape));
        const graph::node_ptr op = c.make(input->output_port(0), type);
        auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                                {input}, "unary");
        // Set before the plan is built and still in scope while it runs, so both happen under the
        // same thread count.
        const scoped_thread_count count_of_threads(threads);
        auto plan = execution_plan::build(model);
        // Without this check, a type the kernel does not take could be computed by host evaluation
        // and the test would pass without having run the kernel.
        EXPECT_TRUE(plan->host_evaluated_steps().empty()) << what;
        plan_workspace workspace(*plan);
        // The fill makes elements that no thread wrote stand out; as a boolean, 0xA5 is neither 0
        // nor 1. The comparison reads y itself, so the plan has to write into the tensor it was
        // handed.
        std::vector<unsigned char> y(want.size(), 0xA5);
        tensor_list out{core::tensor_handle_wrap_memory(out_type, shape, y.data())};
        // Each run gets its own copy, so x stays as it was for the failure messages and for the
        // next thread count.
        std::vector<unsigned char> in = x;
        plan->run(workspace, {core::tensor_handle_wrap_memory(type, shape, in.data())}, out);
        std::size_t bad = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
          const std::size_t at = i * bytes_of(out_type);
          // The count rises for every mismatch, but only the first three are described, so a
          // kernel that is wrong everywhere does not print 33621 failures. The check after the
          // loop reports the total.
          if (!same(out_type, y.data() + at, want.data() + at) && ++bad <= 3)
            ADD_FAILURE() << what << ", element " << i << " of "
                          << value_at(type, x.data() + i * bytes_of(type)) << ": got "
                          << value_at(out_type, y.data() + at) << ", want "
                          << value_at(out_type, want.data() + at);
        }
        EXPECT_EQ(bad, 0u) << what;
      }
    }
  }
}

// The one-input operations whose host evaluation computes each element alone run it in parts over
// the threads: every element on 1 and 5 threads within a few units in the last place of the
// function in double precision (exactly for the exact ones), and the same on either thread count.
TEST(UnaryFunctionKernels, ElementEvaluationsInPartsMatchTheFunctionOnAnyThreadCount) {
  using make_fn = std::function<graph::node_ptr(const graph::output_port&)>;
  struct parted_case {
    const char* name;
    core::element_type type;
    make_fn make;
    std::function<double(double)> f;
    bool positive = false;  // inputs above 0 only
  };
  const core::element_type f32 = core::element_type_f32, i32 = core::element_type_i32;
  // Wraps a factory that can be called with one port, so the table can name the factories
  // directly. The type of make is deduced, so an overloaded factory name would need a lambda of
  // its own.
  const auto op = [](auto make) { return make_fn([make](const graph::output_port& x) { return make(x); }); };
  const std::vector<parted_case> table = {
      {"Exp", f32, op(ops::make_exponential_op), [](double x) { return std::exp(x); }},
      {"Log", f32, op(ops::make_natural_log_op), [](double x) { return std::log(x); }, true},
      {"Erf", f32, op(ops::make_error_function_op), [](double x) { return std::erf(x); }},
      {"Sqrt", f32, op(ops::make_square_root_op), [](double x) { return std::sqrt(x); }, true},
      {"Abs", f32, op(ops::make_absolute_value_op), [](double x) { return std::fabs(x); }},
      {"AbsOfI32", i32, op(ops::make_absolute_value_op), [](double x) { return std::fabs(x); }},
      {"Negative", f32, op(ops::make_negative_op), [](double x) { return -x; }},
      {"NegativeOfI32", i32, op(ops::make_negative_op), [](double x) { return -x; }},
      {"Sign", f32, op(ops::make_sign_op), [](double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }},
      {"Floor", f32, op(ops::make_floor_op), [](double x) { return std::floor(x); }},
      {"Ceiling", f32, op(ops::make_ceiling_op), [](double x) { return std::ceil(x); }},
      {"Sin", f32, op(ops::make_sine_op), [](double x) { return std::sin(x); }},
      {"Cos", f32, op(ops::make_cosine_op), [](double x) { return std::cos(x); }},
      {"LogicalNot", core::element_type_boolean, op(ops::make_logical_not_op),
       [](double x) { return x != 0 ? 0.0 : 1.0; }},
  };
  for (const parted_case& c : table) {
    std::vector<unsigned char> x(count * bytes_of(c.type));
    for (std::uint64_t i = 0; i < count; ++i) {
      // A ramp over -8..8 (0.01..16 for the positive ones), whole numbers for i32, 0 and 1 for booleans.
      double v = -8.0 + 16.0 * static_cast<double>(i) / static_cast<double>(count - 1);
      // Folds the ramp so that it falls from 16.01 to 0.01 at the middle element and rises again,
      // which keeps zero and negative numbers away from the logarithm and the square root.
      // Unfolded, element 16810 is exactly 0, which gives Sign its third result.
      if (c.positive) v = 0.01 + std::fabs(v) * 2.0;
      if (c.type == i32) v = static_cast<double>(static_cast<std::int64_t>(i % 201) - 100);
      if (c.type == core::element_type_boolean) v = static_cast<double>(i % 3 == 0);
      put(c.type, v, x.data() + i * bytes_of(c.type));
    }
    // Holds one output buffer for each thread count, in the order of the loop: the comparison at
    // the end relies on index 0 being one thread and index 1 being five.
    std::vector<std::vector<unsigned char>> results;
    for (const int threads : {1, 5}) {
      const std::string what = std::string(c.name) + " on " + std::to_string(threads) + " threads";
      auto input = graph::make_graph_input_node(c.type, core::partial_shape_from_static_shape(shape));
      const graph::node_ptr node = c.make(input->output_port(0));
      auto model = graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))},
                                                              {input}, "parted");
      const scoped_thread_count count_of_threads(threads);
      auto plan = execution_plan::build(model);
      plan_workspace workspace(*plan);
      std::vector<unsigned char> y(x.size(), 0xA5);
      tensor_list out{core::tensor_handle_wrap_memory(c.type, shape, y.data())};
      std::vector<unsigned char> in = x;
      plan->run(workspace, {core::tensor_handle_wrap_memory(c.type, shape, in.data())}, out);
      std::size_t bad = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        const double v = value_at(c.type, x.data() + i * bytes_of(c.type));
        const double want = c.f(v), got = value_at(c.type, y.data() + i * bytes_of(c.type));
        // Written as a negated <= so that a NaN result counts as bad. The relative part is between
        // three and four f32 epsilons, and the absolute part serves results near 0, such as the
        // sine near pi. For whole numbers it amounts to equality: at 100 the margin is about
        // 0.00004.
        if (!(std::fabs(got - want) <= 4e-7 * std::fabs(want) + 1e-7) && ++bad <= 3)
          ADD_FAILURE() << what << ", element " << i << " of " << v << ": got " << got << ", want " << want;
      }
      EXPECT_EQ(bad, 0u) << what;
      // Moves the buffer away, so this has to come after the last read of y.
      results.push_back(std::move(y));
    }
    // Compares the bytes, which is stricter than the margin above: a result that depends on where
    // a part begins or ends fails here even when both values are close enough to the function.
    EXPECT_EQ(results[0], results[1]) << c.name << ": the parts changed an element";
  }
}

}  // namespace
}  // namespace inferium::compute
