// The element-wise comparisons, the two-input arithmetic, the exponential and the element-type
// conversion on inputs whose shapes the plan learns only when it runs, on one thread and on
// several: every element must be what the rules worked out here give (IEEE comparisons and
// arithmetic of the values, integers wrapping in their width, the first operand of a maximum or
// minimum winning ties and keeping its NaN), for patterns of special values (NaN, the infinities,
// -0, subnormal numbers, integer extremes) in every pair, broadcast in every numpy pattern. No
// step of these plans may run host evaluation.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_minimum_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/comparison/greater_equal_op.hpp"
#include "inferium/ops/comparison/greater_op.hpp"
#include "inferium/ops/comparison/less_equal_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/comparison/not_equal_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/math/exponential_op.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/math/natural_log_op.hpp"
#include "inferium/ops/math/single_axis_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"

namespace inferium::compute {
namespace {

using core::element_type;

const std::vector<int> thread_counts = {1, 3, 8};

std::uint64_t count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

// A graph input of the shape's rank whose lengths the plan does not know.
std::shared_ptr<graph::graph_input_node> run_time_input(element_type type, std::size_t rank) {
  return graph::make_graph_input_node(
      type,
      core::partial_shape_dynamic_of_rank(core::dimension_from_length(static_cast<std::int64_t>(rank))));
}

// Runs the model on the inputs (their bytes and shapes) and returns the outputs, after checking
// that no step of its plan runs host evaluation.
struct input_data {
  element_type type;
  core::static_shape shape;
  std::vector<unsigned char> bytes;
};

tensor_list run_model(const std::shared_ptr<graph::model>& model, std::vector<input_data>& inputs,
                      int threads, std::size_t outputs_count) {
  const scoped_thread_count count(threads);
  const auto plan = execution_plan::build(model);
  EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
  plan_workspace workspace(*plan);
  tensor_list in;
  for (input_data& d : inputs) in.push_back(core::tensor_handle_wrap_memory(d.type, d.shape, d.bytes.data()));
  tensor_list outputs(outputs_count);
  plan->run(workspace, in, outputs);
  return outputs;
}

// ---- Values of every element type, kept as long doubles (exact for every value used here) and
// stored in the type's bytes.

std::vector<unsigned char> stored(element_type type, const std::vector<long double>& values) {
  const std::uint64_t width = core::element_type_byte_size(type);
  std::vector<unsigned char> bytes(values.size() * width);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const long double v = values[i];
    unsigned char* to = bytes.data() + i * width;
    auto put = [&](auto x) { std::memcpy(to, &x, sizeof(x)); };
    switch (type.id()) {
      case core::element_code::f16:
        put(core::f32_to_f16(static_cast<float>(v)));
        break;
      case core::element_code::bf16: {
        // The high half of the f32 (every value used here is exact in bf16).
        std::uint32_t bits = 0;
        const float f = static_cast<float>(v);
        std::memcpy(&bits, &f, sizeof(bits));
        put(static_cast<std::uint16_t>(bits >> 16));
        break;
      }
      case core::element_code::f32:
        put(static_cast<float>(v));
        break;
      case core::element_code::f64:
        put(static_cast<double>(v));
        break;
      case core::element_code::boolean:
      case core::element_code::u8:
        put(static_cast<std::uint8_t>(v));
        break;
      case core::element_code::i8:
        put(static_cast<std::int8_t>(v));
        break;
      case core::element_code::i32:
        put(static_cast<std::int32_t>(v));
        break;
      case core::element_code::i64:
        put(static_cast<std::int64_t>(v));
        break;
      case core::element_code::u32:
        put(static_cast<std::uint32_t>(v));
        break;
      case core::element_code::u64:
        put(static_cast<std::uint64_t>(v));
        break;
      default:
        ADD_FAILURE() << "no test values of " << core::element_type_name(type);
    }
  }
  return bytes;
}

constexpr long double nan_value = std::numeric_limits<long double>::quiet_NaN();
constexpr long double inf_value = std::numeric_limits<long double>::infinity();

struct typed_values {
  element_type type;
  std::vector<long double> values;
};

// The special values of each type: the float ones all exact in the type.
const std::vector<typed_values>& special_values() {
  static const std::vector<typed_values> table = {
      {core::element_type_f32,
       {nan_value, -inf_value, -std::numeric_limits<float>::max(), -1.0L, -std::numeric_limits<float>::min(),
        -std::numeric_limits<float>::denorm_min(), -0.0L, 0.0L, std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(), 1.0L, 1.0L + std::numeric_limits<float>::epsilon(),
        std::numeric_limits<float>::max(), inf_value}},
      {core::element_type_f16,
       {nan_value, -inf_value, -65504.0L, -1.0L, -0.0L, 0.0L, 0x1p-24L, 1.0L, 65504.0L, inf_value}},
      {core::element_type_bf16,
       {nan_value, -inf_value, -0x1.fep127L, -1.0L, -0.0L, 0.0L, 0x1p-133L, 0x1p-126L, 1.0L, 1.0078125L,
        0x1.fep127L, inf_value}},
      {core::element_type_f64,
       {nan_value, -inf_value, -std::numeric_limits<double>::max(), -1.0L, -0.0L, 0.0L,
        std::numeric_limits<double>::denorm_min(), 1.0L, inf_value}},
      {core::element_type_i32,
       {-2147483648.0L, -2147483647.0L, -1.0L, 0.0L, 1.0L, 2147483646.0L, 2147483647.0L}},
      {core::element_type_i64, {-0x1p63L, -0x1p63L + 1, -1.0L, 0.0L, 1.0L, 0x1p53L + 1, 0x1p63L - 1}},
      {core::element_type_u32, {0.0L, 1.0L, 0x1p31L, 0x1p32L - 1}},
      {core::element_type_u64, {0.0L, 1.0L, 0x1p63L, 0x1p64L - 1}},
      {core::element_type_u8, {0.0L, 1.0L, 127.0L, 128.0L, 200.0L, 255.0L}},
      {core::element_type_i8, {-128.0L, -1.0L, 0.0L, 1.0L, 127.0L}},
      {core::element_type_boolean, {0.0L, 1.0L}},
  };
  return table;
}

// ---- Broadcasting under numpy's rule, worked out here.

// The element of an operand of `shape` under the output coordinates `at` (the operand aligned at
// the last axis, its axes of length 1 repeated).
std::uint64_t operand_index(const core::static_shape& shape, const std::vector<std::uint64_t>& at) {
  std::uint64_t index = 0;
  const std::size_t offset = at.size() - shape.size();
  for (std::size_t k = 0; k < shape.size(); ++k)
    index = index * shape[k] + (shape[k] == 1 ? 0 : at[offset + k]);
  return index;
}

// For every output element in row-major order, the operands' element indices.
std::vector<std::pair<std::uint64_t, std::uint64_t>> broadcast_pairs(const core::static_shape& a,
                                                                     const core::static_shape& b,
                                                                     const core::static_shape& out) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  std::vector<std::uint64_t> at(out.size(), 0);
  for (std::uint64_t i = 0; i < count_of(out); ++i) {
    pairs.emplace_back(operand_index(a, at), operand_index(b, at));
    for (std::size_t k = at.size(); k-- > 0;) {
      if (++at[k] < out[k]) break;
      at[k] = 0;
    }
  }
  return pairs;
}

struct broadcast_case {
  const char* name;
  core::static_shape a, b, out;
};

// Every pair of the special values (a column against a row), and each numpy pattern: equal
// shapes, one value on either side, a row repeated, axes of length 1 inside on both sides, a
// shorter rank, no elements, and an output long enough to be cut into parts on several threads.
const std::vector<broadcast_case> broadcast_cases = {
    {"EveryPair", {0, 1}, {0}, {0, 0}},  // lengths filled with the count of special values
    {"SameShape", {3, 5}, {3, 5}, {3, 5}},
    {"OneValueSecond", {2, 3, 4}, {}, {2, 3, 4}},
    {"OneValueFirst", {1}, {4, 6}, {4, 6}},
    {"RowRepeated", {5, 7}, {7}, {5, 7}},
    {"ColumnRepeated", {4, 1}, {4, 9}, {4, 9}},
    {"UnitAxesInside", {3, 1, 5}, {1, 4, 1}, {3, 4, 5}},
    {"NotTrailingAxes", {2, 6, 3, 7}, {2, 1, 3, 7}, {2, 6, 3, 7}},
    {"NoElements", {5, 0}, {1}, {5, 0}},
    {"ManyParts", {64, 1, 313}, {1, 3, 313}, {64, 3, 313}},
};

// The case's shapes, the lengths of "EveryPair" set to the count of values.
broadcast_case sized(broadcast_case c, std::uint64_t values) {
  if (std::string(c.name) == "EveryPair") {
    c.a = {values, 1};
    c.b = {values};
    c.out = {values, values};
  }
  return c;
}

// Operand values: the special values in two different orders, so that long operands meet every
// pair in many places.
std::vector<long double> operand_values(const std::vector<long double>& specials, std::uint64_t n, bool first,
                                        bool every_pair) {
  std::vector<long double> v(n);
  const std::uint64_t s = specials.size();
  for (std::uint64_t i = 0; i < n; ++i)
    v[i] = specials[every_pair ? i : (first ? (5 * i + 1) % s : (3 * i) % s)];
  return v;
}

// ---- The comparisons.

struct comparison {
  const char* name;
  std::function<graph::node_ptr(const graph::output_port&, const graph::output_port&)> make;
  std::function<bool(long double, long double)> holds;
};

const std::vector<comparison> comparisons = {
    {"equal", [](auto& a, auto& b) { return ops::make_equality_op_with_spec(a, b); },
     [](long double x, long double y) { return x == y; }},
    {"not_equal", [](auto& a, auto& b) { return ops::make_not_equal_op(a, b); },
     [](long double x, long double y) { return !(x == y); }},
    {"less", [](auto& a, auto& b) { return ops::make_less_op(a, b); },
     [](long double x, long double y) { return x < y; }},
    {"less_equal", [](auto& a, auto& b) { return ops::make_less_equal_op(a, b); },
     [](long double x, long double y) { return x <= y; }},
    {"greater", [](auto& a, auto& b) { return ops::make_greater_op(a, b); },
     [](long double x, long double y) { return x > y; }},
    {"greater_equal", [](auto& a, auto& b) { return ops::make_greater_equal_op(a, b); },
     [](long double x, long double y) { return x >= y; }},
};

TEST(RunTimeElementwise, ComparisonsOfEveryTypeAndBroadcast) {
  for (const typed_values& t : special_values()) {
    for (const broadcast_case& raw : broadcast_cases) {
      const broadcast_case c = sized(raw, t.values.size());
      const bool every_pair = std::string(c.name) == "EveryPair";
      std::vector<long double> a = operand_values(t.values, count_of(c.a), true, every_pair);
      std::vector<long double> b = operand_values(t.values, count_of(c.b), false, every_pair);
      auto x = run_time_input(t.type, c.a.size());
      auto y = run_time_input(t.type, c.b.size());
      graph::result_list results;
      for (const comparison& op : comparisons)
        results.push_back(
            graph::make_result_node(op.make(x->output_port(0), y->output_port(0))->output_port(0)));
      const auto model = graph::model::construct_results_parameters(results, {x, y}, "comparisons");
      const auto pairs = broadcast_pairs(c.a, c.b, c.out);
      for (int threads : thread_counts) {
        std::vector<input_data> inputs{{t.type, c.a, stored(t.type, a)}, {t.type, c.b, stored(t.type, b)}};
        const tensor_list out = run_model(model, inputs, threads, comparisons.size());
        for (std::size_t k = 0; k < comparisons.size(); ++k) {
          const std::string what = std::string(comparisons[k].name) + " of " +
                                   core::element_type_name(t.type) + " " + c.name + " on " +
                                   std::to_string(threads) + " threads";
          ASSERT_EQ(core::tensor_handle_shape(out[k]), c.out) << what;
          ASSERT_EQ(core::tensor_handle_element_type(out[k]), core::element_type_boolean) << what;
          const auto* got = static_cast<const std::uint8_t*>(core::tensor_handle_data(out[k]));
          std::uint64_t wrong = 0;
          for (std::size_t i = 0; i < pairs.size(); ++i) {
            const std::uint8_t want = comparisons[k].holds(a[pairs[i].first], b[pairs[i].second]) ? 1 : 0;
            if (got[i] != want && wrong++ == 0)
              ADD_FAILURE() << what << " at " << i << ": " << static_cast<double>(a[pairs[i].first]) << ", "
                            << static_cast<double>(b[pairs[i].second]) << " gave " << int{got[i]};
          }
          EXPECT_EQ(wrong, 0u) << what;
        }
      }
    }
  }
}

// ---- The arithmetic.

// An integer value as the 128-bit unsigned number of its two's complement bits: sums, differences
// and products of these wrap modulo 2^128, which keeps their low bits exact.
using wide = unsigned __int128;
wide wide_of(long double v) { return static_cast<wide>(static_cast<__int128>(v)); }

// The low bits of an integer result in the type's width, read as the type does.
long double wrapped(wide exact, element_type type) {
  const std::uint64_t bits = core::element_type_bit_width(type);
  const bool is_signed =
      type == core::element_type_i32 || type == core::element_type_i64 || type == core::element_type_i8;
  const wide modulus = static_cast<wide>(1) << bits;
  const wide r = exact & (modulus - 1);
  if (is_signed && r >= modulus / 2) return static_cast<long double>(static_cast<__int128>(r - modulus));
  return static_cast<long double>(r);
}

// A real value rounded to the type once (f32 and f16 computed in f32 first, as the operation does).
// f32 to bf16 by the library's brain-float encoding: 0x8000 added to the pattern when its lowest
// kept bit (bit 16) is set, then the upper half kept; a NaN stays a NaN.
float bf16_of(float f) {
  if (std::isnan(f)) return f;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof(bits));
  if ((bits >> 16) & 1u) bits += 0x8000u;
  bits &= 0xffff0000u;
  float r = 0;
  std::memcpy(&r, &bits, sizeof(r));
  return r;
}

long double rounded(long double v, element_type type) {
  if (type == core::element_type_f32) return static_cast<float>(v);
  if (type == core::element_type_bf16) return bf16_of(static_cast<float>(v));
  if (type == core::element_type_f16) return static_cast<float>(static_cast<_Float16>(static_cast<float>(v)));
  return static_cast<double>(v);
}

// The larger (or smaller) of x and y by the operations' rule: x when it is a NaN, x when y is a
// NaN, x on a tie (so max(+0, -0) is +0 and max(-0, +0) is -0), else the larger (smaller) one.
long double first_wins(long double x, long double y, bool larger) {
  if (std::isnan(x) || std::isnan(y) || x == y) return x;
  return (larger ? y > x : y < x) ? y : x;
}

struct arithmetic {
  const char* name;
  std::function<graph::node_ptr(const graph::output_port&, const graph::output_port&)> make;
  // The result of two values of the type.
  std::function<long double(long double, long double, element_type)> result;
  bool integers;  // whether the case runs on the integer types
};

bool is_real(element_type type) {
  return type == core::element_type_f32 || type == core::element_type_f16 ||
         type == core::element_type_bf16 || type == core::element_type_f64;
}

// The real result rounded to the type, or the integer one (computed from the operands by `integer`
// on their 128-bit forms) wrapped into it.
template <typename Integer>
long double real_or_wrapped(long double exact_real, long double x, long double y, element_type type,
                            Integer integer) {
  return is_real(type) ? rounded(exact_real, type) : wrapped(integer(wide_of(x), wide_of(y)), type);
}

const std::vector<arithmetic> arithmetics = {
    {"add", [](auto& a, auto& b) { return ops::make_element_wise_add_op(a, b); },
     [](long double x, long double y, element_type t) {
       // A float sum in the type's own precision (f16 in f32, then rounded once).
       const long double real =
           t == core::element_type_f64
               ? static_cast<long double>(static_cast<double>(x) + static_cast<double>(y))
               : static_cast<long double>(static_cast<float>(x) + static_cast<float>(y));
       return real_or_wrapped(real, x, y, t, [](wide u, wide v) { return u + v; });
     },
     true},
    {"subtract", [](auto& a, auto& b) { return ops::make_subtraction_op(a, b); },
     [](long double x, long double y, element_type t) {
       const long double real =
           t == core::element_type_f64
               ? static_cast<long double>(static_cast<double>(x) - static_cast<double>(y))
               : static_cast<long double>(static_cast<float>(x) - static_cast<float>(y));
       return real_or_wrapped(real, x, y, t, [](wide u, wide v) { return u - v; });
     },
     true},
    {"multiply", [](auto& a, auto& b) { return ops::make_multiply_op(a, b); },
     [](long double x, long double y, element_type t) {
       const long double real =
           t == core::element_type_f64
               ? static_cast<long double>(static_cast<double>(x) * static_cast<double>(y))
               : static_cast<long double>(static_cast<float>(x) * static_cast<float>(y));
       return real_or_wrapped(real, x, y, t, [](wide u, wide v) { return u * v; });
     },
     true},
    {"divide", [](auto& a, auto& b) { return ops::make_division_op(a, b, false); },
     [](long double x, long double y, element_type t) {
       const long double real =
           t == core::element_type_f64
               ? static_cast<long double>(static_cast<double>(x) / static_cast<double>(y))
               : static_cast<long double>(static_cast<float>(x) / static_cast<float>(y));
       return rounded(real, t);
     },
     false},
    {"maximum", [](auto& a, auto& b) { return ops::make_elementwise_maximum_op(a, b); },
     [](long double x, long double y, element_type t) {
       // f64, which the operation's evaluation leaves out, gives NaN for a NaN on either side.
       if (t == core::element_type_f64 && (std::isnan(x) || std::isnan(y))) return nan_value;
       return first_wins(x, y, true);
     },
     true},
    {"minimum", [](auto& a, auto& b) { return ops::make_elementwise_minimum_op(a, b); },
     [](long double x, long double y, element_type t) {
       if (t == core::element_type_f64 && (std::isnan(x) || std::isnan(y))) return nan_value;
       return first_wins(x, y, false);
     },
     true},
};

// The stored value of output element i as a long double.
long double value_at(const core::tensor_handle& t, std::uint64_t i) {
  const void* p = core::tensor_handle_data(t);
  switch (core::tensor_handle_element_type(t).id()) {
    case core::element_code::f16:
      return core::f16_to_f32(static_cast<const std::uint16_t*>(p)[i]);
    case core::element_code::bf16: {
      const std::uint32_t bits = std::uint32_t{static_cast<const std::uint16_t*>(p)[i]} << 16;
      float f = 0;
      std::memcpy(&f, &bits, sizeof(f));
      return f;
    }
    case core::element_code::f32:
      return static_cast<const float*>(p)[i];
    case core::element_code::f64:
      return static_cast<const double*>(p)[i];
    case core::element_code::i8:
      return static_cast<const std::int8_t*>(p)[i];
    case core::element_code::u8:
    case core::element_code::boolean:
      return static_cast<const std::uint8_t*>(p)[i];
    case core::element_code::i32:
      return static_cast<const std::int32_t*>(p)[i];
    case core::element_code::i64:
      return static_cast<const std::int64_t*>(p)[i];
    case core::element_code::u32:
      return static_cast<const std::uint32_t*>(p)[i];
    case core::element_code::u64:
      return static_cast<const std::uint64_t*>(p)[i];
    default:
      ADD_FAILURE() << "no reading of " << core::element_type_name(core::tensor_handle_element_type(t));
      return 0;
  }
}

// Equal values, -0 apart from +0, and NaN equal to NaN.
bool same_value(long double x, long double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return x == y && std::signbit(x) == std::signbit(y);
}

TEST(RunTimeElementwise, ArithmeticOfEveryTypeAndBroadcast) {
  for (const typed_values& t : special_values()) {
    if (t.type == core::element_type_boolean) continue;  // no arithmetic of booleans
    std::vector<const arithmetic*> ops_of_type;
    for (const arithmetic& op : arithmetics) {
      if (is_real(t.type) || op.integers) ops_of_type.push_back(&op);
    }
    for (const broadcast_case& raw : broadcast_cases) {
      const broadcast_case c = sized(raw, t.values.size());
      const bool every_pair = std::string(c.name) == "EveryPair";
      std::vector<long double> a = operand_values(t.values, count_of(c.a), true, every_pair);
      std::vector<long double> b = operand_values(t.values, count_of(c.b), false, every_pair);
      auto x = run_time_input(t.type, c.a.size());
      auto y = run_time_input(t.type, c.b.size());
      graph::result_list results;
      for (const arithmetic* op : ops_of_type)
        results.push_back(
            graph::make_result_node(op->make(x->output_port(0), y->output_port(0))->output_port(0)));
      const auto model = graph::model::construct_results_parameters(results, {x, y}, "arithmetic");
      const auto pairs = broadcast_pairs(c.a, c.b, c.out);
      for (int threads : thread_counts) {
        std::vector<input_data> inputs{{t.type, c.a, stored(t.type, a)}, {t.type, c.b, stored(t.type, b)}};
        const tensor_list out = run_model(model, inputs, threads, ops_of_type.size());
        for (std::size_t k = 0; k < ops_of_type.size(); ++k) {
          const std::string what = std::string(ops_of_type[k]->name) + " of " +
                                   core::element_type_name(t.type) + " " + c.name + " on " +
                                   std::to_string(threads) + " threads";
          ASSERT_EQ(core::tensor_handle_shape(out[k]), c.out) << what;
          std::uint64_t wrong = 0;
          for (std::size_t i = 0; i < pairs.size(); ++i) {
            const long double u = a[pairs[i].first], v = b[pairs[i].second];
            const long double want = ops_of_type[k]->result(u, v, t.type);
            const long double got = value_at(out[k], i);
            if (!same_value(got, want) && wrong++ == 0)
              ADD_FAILURE() << what << " at " << i << ": " << static_cast<double>(u) << ", "
                            << static_cast<double>(v) << " gave " << static_cast<double>(got) << ", not "
                            << static_cast<double>(want);
          }
          EXPECT_EQ(wrong, 0u) << what;
        }
      }
    }
  }
}

// ---- The exponential and the conversion.

// Integer quotients rounded toward minus infinity (the operation's default) or toward zero, the
// smallest value over -1 wrapping to itself; a divisor of 0 is an error of the run.
TEST(RunTimeElementwise, IntegerQuotientsByTheRoundingFlag) {
  struct quotient_values {
    element_type type;
    std::vector<long double> dividends, divisors;
  };
  const std::vector<quotient_values> table = {
      {core::element_type_i32,
       {-2147483648.0L, -2147483647.0L, -7.0L, -6.0L, -1.0L, 0.0L, 1.0L, 6.0L, 7.0L, 2147483647.0L},
       {-2147483648.0L, -3.0L, -2.0L, -1.0L, 1.0L, 2.0L, 3.0L, 2147483647.0L}},
      {core::element_type_i64,
       {-0x1p63L, -0x1p63L + 1, -7.0L, -1.0L, 0.0L, 1.0L, 7.0L, 0x1p63L - 1},
       {-0x1p63L, -3.0L, -1.0L, 1.0L, 3.0L, 0x1p63L - 1}},
      {core::element_type_u32, {0.0L, 1.0L, 7.0L, 0x1p31L, 0x1p32L - 1}, {1.0L, 3.0L, 0x1p31L, 0x1p32L - 1}},
      {core::element_type_u64, {0.0L, 7.0L, 0x1p63L, 0x1p64L - 1}, {1.0L, 3.0L, 0x1p63L, 0x1p64L - 1}},
  };
  for (const quotient_values& t : table) {
    const bool is_signed = t.type == core::element_type_i32 || t.type == core::element_type_i64;
    for (bool floor : {true, false}) {
      // Every pair (a column against a row), and a long row repeated over many parts.
      for (const bool long_case : {false, true}) {
        const std::uint64_t rows = long_case ? 64 * t.dividends.size() : t.dividends.size();
        const std::uint64_t columns = long_case ? 313 : t.divisors.size();
        const core::static_shape a_shape{rows, long_case ? columns : 1}, b_shape{columns};
        std::vector<long double> a(count_of(a_shape)), b(columns);
        for (std::size_t i = 0; i < a.size(); ++i)
          a[i] = t.dividends[(long_case ? 3 * i + i / columns : i) % t.dividends.size()];
        for (std::size_t j = 0; j < b.size(); ++j) b[j] = t.divisors[j % t.divisors.size()];
        auto x = run_time_input(t.type, 2);
        auto y = run_time_input(t.type, 1);
        auto op = ops::make_division_op(x->output_port(0), y->output_port(0), floor);
        const auto model = graph::model::construct_results_parameters(
            {graph::make_result_node(op->output_port(0))}, {x, y}, "quotients");
        const core::static_shape out_shape{rows, columns};
        const auto pairs = broadcast_pairs(a_shape, b_shape, out_shape);
        for (int threads : thread_counts) {
          std::vector<input_data> inputs{{t.type, a_shape, stored(t.type, a)},
                                         {t.type, b_shape, stored(t.type, b)}};
          const tensor_list out = run_model(model, inputs, threads, 1);
          const std::string what = std::string(core::element_type_name(t.type)) +
                                   (floor ? " floor" : " truncated") + (long_case ? " long" : " pairs") +
                                   " on " + std::to_string(threads) + " threads";
          ASSERT_EQ(core::tensor_handle_shape(out[0]), out_shape) << what;
          std::uint64_t wrong = 0;
          for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto n = static_cast<__int128>(a[pairs[i].first]),
                       d = static_cast<__int128>(b[pairs[i].second]);
            // Exact in 128 bits, then wrapped into the type (2^31 or 2^63 of the smallest over -1).
            __int128 q = n / d;
            if (floor && is_signed && n % d != 0 && ((n < 0) != (d < 0))) q -= 1;
            const long double want = wrapped(static_cast<wide>(q), t.type);
            const long double got = value_at(out[0], i);
            if (got != want && wrong++ == 0)
              ADD_FAILURE() << what << ": " << static_cast<double>(a[pairs[i].first]) << " / "
                            << static_cast<double>(b[pairs[i].second]) << " gave " << static_cast<double>(got)
                            << ", not " << static_cast<double>(want);
          }
          EXPECT_EQ(wrong, 0u) << what;
        }
      }
    }
    // A divisor of 0 among others.
    auto x = run_time_input(t.type, 1);
    auto y = run_time_input(t.type, 1);
    auto op = ops::make_division_op(x->output_port(0), y->output_port(0), true);
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(op->output_port(0))}, {x, y}, "quotients");
    std::vector<long double> a(40000, 7.0L), b(40000, 1.0L);
    b[23456] = 0.0L;
    for (int threads : thread_counts) {
      std::vector<input_data> inputs{{t.type, {a.size()}, stored(t.type, a)},
                                     {t.type, {b.size()}, stored(t.type, b)}};
      EXPECT_ANY_THROW(run_model(model, inputs, threads, 1))
          << core::element_type_name(t.type) << " on " << threads << " threads";
    }
  }
}

TEST(RunTimeElementwise, ExponentialOfFloats) {
  // Every 2^-7 from -110 to 100 (results that overflow, that are subnormal, that vanish), and the
  // special values, in groups of eight of mixed kinds and a tail.
  std::vector<long double> values;
  for (int i = -110 * 128; i <= 100 * 128; ++i) values.push_back(static_cast<long double>(i) / 128);
  for (long double v : {nan_value, -inf_value, inf_value, -0.0L, 0.0L, 87.0L, -87.0L, 88.7L, -103.9L})
    values.push_back(v);
  values.push_back(1.5L);  // a tail of fewer than eight
  for (element_type type : {core::element_type_f32, core::element_type_f16, core::element_type_bf16}) {
    // The values as the type holds them.
    std::vector<long double> in = values;
    for (long double& v : in) v = rounded(v, type);
    auto x = run_time_input(type, 1);
    auto op = ops::make_exponential_op(x->output_port(0));
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(op->output_port(0))}, {x}, "exponential");
    for (int threads : thread_counts) {
      std::vector<input_data> inputs{{type, {in.size()}, stored(type, in)}};
      const tensor_list out = run_model(model, inputs, threads, 1);
      ASSERT_EQ(core::tensor_handle_shape(out[0]), core::static_shape{in.size()});
      std::uint64_t wrong = 0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        const long double e = std::exp(in[i]);
        const long double got = value_at(out[0], i);
        bool ok = false;
        if (type != core::element_type_f32) {
          // e^x in f32 rounded once to the 16-bit type: within one unit in its last place of the
          // exact value.
          const long double want = rounded(e, type);
          const long double unit = type == core::element_type_f16 ? 0x1p-10L : 0x1p-7L;
          ok = same_value(got, want) ||
               (std::isfinite(want) && std::fabs(got - e) <= unit * std::fabs(e) + 0x1p-24L);
        } else if (std::isnan(e) || std::isinf(e) || e > std::numeric_limits<float>::max()) {
          ok = same_value(got, static_cast<float>(e));
        } else {
          // Within 3 units in the last place relative, or 1 of the smallest subnormal.
          ok = std::fabs(got - e) <= 3.6e-7L * e + std::numeric_limits<float>::denorm_min();
        }
        if (!ok && wrong++ == 0)
          ADD_FAILURE() << "e^" << static_cast<double>(in[i]) << " of " << core::element_type_name(type)
                        << " gave " << static_cast<double>(got) << ", not " << static_cast<double>(e);
      }
      EXPECT_EQ(wrong, 0u) << core::element_type_name(type) << " on " << threads << " threads";
    }
  }
}

TEST(RunTimeElementwise, ConversionsOfEveryKind) {
  struct conversion_case {
    element_type from, to;
    std::vector<long double> in;
    std::function<long double(long double)> want;
  };
  // Integers to f32 round to nearest, ties to even (2^24 + 1 and 2^53 + 1 are ties below);
  // f32 to integers truncate toward zero, and NaN and values out of range give the smallest
  // value of the width; anything to boolean is 1 unless it equals 0 (a NaN gives 1, -0 gives 0);
  // booleans give 0 and 1.
  const auto to_f32 = [](long double v) { return static_cast<long double>(static_cast<float>(v)); };
  const std::vector<conversion_case> cases = {
      {core::element_type_i64,
       core::element_type_f32,
       {-0x1p63L, -1.0L, 0.0L, 1.0L, 0x1p24L + 1, 0x1p24L + 3, 0x1p53L + 1, 0x1p63L - 1},
       to_f32},
      {core::element_type_i32,
       core::element_type_f32,
       {-2147483648.0L, -1.0L, 16777217.0L, 2147483647.0L},
       to_f32},
      {core::element_type_u8, core::element_type_f32, {0.0L, 127.0L, 128.0L, 255.0L}, to_f32},
      {core::element_type_boolean, core::element_type_f32, {0.0L, 1.0L}, to_f32},
      {core::element_type_f32,
       core::element_type_i32,
       {nan_value, -inf_value, -3e9L, -2.75L, -0.5L, -0.0L, 0.5L, 2.75L, 2147483520.0L, 3e9L, inf_value},
       [](long double v) {
         const long double t = std::trunc(v) + 0.0L;  // -0 made +0
         return std::isnan(v) || t < -0x1p31L || t >= 0x1p31L ? -0x1p31L : t;
       }},
      {core::element_type_f32,
       core::element_type_i64,
       {nan_value, -2.75L, 2.75L, 0x1p62L, 0x1p64L},
       [](long double v) {
         const long double t = std::trunc(v) + 0.0L;
         return std::isnan(v) || t < -0x1p63L || t >= 0x1p63L ? -0x1p63L : t;
       }},
      {core::element_type_f32,
       core::element_type_boolean,
       {nan_value, -inf_value, -1.0L, -0.0L, 0.0L, 1e-45L, 2.0L},
       [](long double v) { return v == 0 ? 0.0L : 1.0L; }},
  };
  for (const conversion_case& c : cases) {
    // Long enough to be cut into parts: the values repeated.
    std::vector<long double> in;
    for (std::size_t i = 0; i < 40000; ++i) in.push_back(c.in[i % c.in.size()]);
    auto x = run_time_input(c.from, 2);
    auto op = ops::make_element_type_conversion_op(x->output_port(0), c.to);
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(op->output_port(0))}, {x}, "conversion");
    const core::static_shape shape{8, 5000};
    for (int threads : thread_counts) {
      std::vector<input_data> inputs{{c.from, shape, stored(c.from, in)}};
      const tensor_list out = run_model(model, inputs, threads, 1);
      const std::string what = std::string(core::element_type_name(c.from)) + " to " +
                               core::element_type_name(c.to) + " on " + std::to_string(threads) + " threads";
      ASSERT_EQ(core::tensor_handle_shape(out[0]), shape) << what;
      ASSERT_EQ(core::tensor_handle_element_type(out[0]), c.to) << what;
      std::uint64_t wrong = 0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        const long double want = c.want(in[i]);
        const long double got = value_at(out[0], i);
        if (!same_value(got, want) && wrong++ == 0)
          ADD_FAILURE() << what << ": " << static_cast<double>(in[i]) << " gave " << static_cast<double>(got)
                        << ", not " << static_cast<double>(want);
      }
      EXPECT_EQ(wrong, 0u) << what;
    }
  }
}

// ---- f32 rows whose count the plan learns only when it runs (the regions a detector keeps): a
// product with a constant matrix (either way round), the row functions over the last axis and the
// element functions, against values worked out here in double precision.

std::vector<float> test_floats(std::size_t n, float low, float high, unsigned seed) {
  std::vector<float> v(n);
  std::uint32_t state = seed * 2654435761u + 1;
  for (float& f : v) {
    state = state * 1664525u + 1013904223u;
    f = low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
  }
  return v;
}

input_data f32_input(const core::static_shape& shape, const std::vector<float>& values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(float));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return {core::element_type_f32, shape, std::move(bytes)};
}

std::vector<float> f32_values(const core::tensor_handle& t) {
  const auto* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

TEST(RunTimeRows, ProductsWithAConstantMatrixOfEveryRowCount) {
  const std::uint64_t depth = 37, columns = 19;
  const std::vector<float> weights = test_floats(depth * columns, -1.0f, 1.0f, 3);
  for (const bool transposed : {false, true}) {
    // B as [depth, columns], or as its transpose [columns, depth].
    const core::static_shape b_shape =
        transposed ? core::static_shape{columns, depth} : core::static_shape{depth, columns};
    auto b = std::make_shared<graph::constant_node>(core::element_type_f32, b_shape, weights);
    const auto weight = [&](std::uint64_t k, std::uint64_t j) {
      return static_cast<double>(transposed ? weights[j * depth + k] : weights[k * columns + j]);
    };
    for (const core::static_shape& shape : {core::static_shape{5, depth}, core::static_shape{1, depth},
                                            core::static_shape{0, depth}, core::static_shape{2, 3, depth}}) {
      auto x = run_time_input(core::element_type_f32, shape.size());
      auto product = ops::make_matrix_multiply_op(x->output_port(0), b->output_port(0), false, transposed);
      const auto model = graph::model::construct_results_parameters(
          {graph::make_result_node(product->output_port(0))}, {x}, "rows_product");
      const std::vector<float> a = test_floats(count_of(shape), -2.0f, 2.0f, 4);
      core::static_shape want_shape(shape.begin(), shape.end() - 1);
      want_shape.push_back(columns);
      for (int threads : thread_counts) {
        std::vector<input_data> inputs{f32_input(shape, a)};
        const tensor_list out = run_model(model, inputs, threads, 1);
        const std::string what = std::string(transposed ? "B transposed, " : "") +
                                 std::to_string(a.size() / depth) + " rows on " + std::to_string(threads) +
                                 " threads";
        ASSERT_EQ(core::tensor_handle_shape(out[0]), want_shape) << what;
        const std::vector<float> got = f32_values(out[0]);
        for (std::size_t r = 0; r < a.size() / depth; ++r)
          for (std::uint64_t j = 0; j < columns; ++j) {
            double want = 0.0;
            for (std::uint64_t k = 0; k < depth; ++k)
              want += static_cast<double>(a[r * depth + k]) * weight(k, j);
            EXPECT_NEAR(got[r * columns + j], want, 1e-4) << what << ", row " << r << " column " << j;
          }
      }
    }
  }
}

// The values between steps keep their memory from run to run: runs of growing and shrinking shapes
// each compute their own values, and an output a caller holds stays as it was given.
TEST(RunTimeRows, RunsOfOtherShapesLeaveTheOutputsHeldUntouched) {
  auto x = run_time_input(core::element_type_f32, 2);
  const auto inner = ops::make_square_root_op(x->output_port(0));
  const auto outer = ops::make_clamp_op(inner->output_port(0), 0.0, 2.5);
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(outer->output_port(0))}, {x}, "kept");
  const scoped_thread_count count(3);
  const auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  std::vector<std::pair<std::vector<float>, tensor_list>> held;
  for (const std::uint64_t rows : {40u, 7u, 300u, 0u, 41u}) {
    const core::static_shape shape{rows, 33};
    std::vector<float> values = test_floats(count_of(shape), 0.0f, 9.0f, static_cast<unsigned>(rows));
    tensor_list outputs(1);
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, values.data())},
              outputs);
    held.emplace_back(std::move(values), std::move(outputs));
  }
  for (const auto& [values, outputs] : held) {
    const std::vector<float> got = f32_values(outputs[0]);
    ASSERT_EQ(got.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(got[i], std::min(std::sqrt(values[i]), 2.5f)) << values.size() / 33 << " rows, element " << i;
  }
}

TEST(RunTimeRows, RowAndElementFunctionsTakeTheShapeTheyAreGiven) {
  struct function_case {
    const char* name;
    std::function<graph::output_port(const graph::output_port&)> make;
    float low, high;
    // The value of element `i` of a row of `n` values `x`.
    std::function<double(const float* x, std::size_t n, std::size_t i)> want;
  };
  const auto row_max = [](const float* x, std::size_t n) { return *std::max_element(x, x + n); };
  const auto exp_sum = [row_max](const float* x, std::size_t n) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) sum += std::exp(static_cast<double>(x[k]) - row_max(x, n));
    return sum;
  };
  const std::vector<function_case> cases = {
      {"softmax",
       [](const graph::output_port& v) {
         return ops::make_normalized_exponential_op_v2(v, -1)->output_port(0);
       },
       -5.0f, 5.0f,
       [=](const float* x, std::size_t n, std::size_t i) {
         return std::exp(x[i] - row_max(x, n)) / exp_sum(x, n);
       }},
      {"log_softmax",
       [](const graph::output_port& v) { return ops::make_single_axis_op(v, 1)->output_port(0); }, -5.0f,
       5.0f,
       [=](const float* x, std::size_t n, std::size_t i) {
         return x[i] - row_max(x, n) - std::log(exp_sum(x, n));
       }},
      {"sqrt", [](const graph::output_port& v) { return ops::make_square_root_op(v)->output_port(0); }, 0.0f,
       9.0f, [](const float* x, std::size_t, std::size_t i) { return std::sqrt(static_cast<double>(x[i])); }},
      {"log", [](const graph::output_port& v) { return ops::make_natural_log_op(v)->output_port(0); }, 0.01f,
       50.0f, [](const float* x, std::size_t, std::size_t i) { return std::log(static_cast<double>(x[i])); }},
      {"floor", [](const graph::output_port& v) { return ops::make_floor_op(v)->output_port(0); }, -9.0f,
       9.0f,
       [](const float* x, std::size_t, std::size_t i) { return std::floor(static_cast<double>(x[i])); }},
      {"clamp", [](const graph::output_port& v) { return ops::make_clamp_op(v, -1.5, 2.0)->output_port(0); },
       -4.0f, 4.0f,
       [](const float* x, std::size_t, std::size_t i) {
         return std::clamp(static_cast<double>(x[i]), -1.5, 2.0);
       }},
      {"relu", [](const graph::output_port& v) { return ops::make_rectify_op(v)->output_port(0); }, -4.0f,
       4.0f,
       [](const float* x, std::size_t, std::size_t i) { return std::max(static_cast<double>(x[i]), 0.0); }},
  };
  for (const function_case& c : cases) {
    auto x = run_time_input(core::element_type_f32, 2);
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(c.make(x->output_port(0)))}, {x}, c.name);
    // Rows of 91 values (a detector's classes), as many as a run keeps: none, one, several.
    for (const std::uint64_t rows : {0u, 1u, 300u}) {
      const core::static_shape shape{rows, 91};
      const std::vector<float> values = test_floats(count_of(shape), c.low, c.high, 5);
      for (int threads : thread_counts) {
        std::vector<input_data> inputs{f32_input(shape, values)};
        const tensor_list out = run_model(model, inputs, threads, 1);
        const std::string what = std::string(c.name) + " of " + std::to_string(rows) + " rows on " +
                                 std::to_string(threads) + " threads";
        ASSERT_EQ(core::tensor_handle_shape(out[0]), shape) << what;
        const std::vector<float> got = f32_values(out[0]);
        std::uint64_t wrong = 0;
        for (std::uint64_t r = 0; r < rows; ++r)
          for (std::size_t i = 0; i < 91; ++i) {
            const double want = c.want(values.data() + r * 91, 91, i);
            if (!(std::fabs(got[r * 91 + i] - want) <= 1e-5 * std::max(1.0, std::fabs(want))) && wrong++ == 0)
              ADD_FAILURE() << what << ": row " << r << " element " << i << " is " << got[r * 91 + i]
                            << ", not " << want;
          }
        EXPECT_EQ(wrong, 0u) << what;
      }
    }
  }
}

}  // namespace
}  // namespace inferium::compute
