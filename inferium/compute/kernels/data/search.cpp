// search_sorted, bucketize and cum_sum over numeric element types.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/indexing/elementwise_index_op.hpp"
#include "inferium/ops/indexing/last_axis_index_op.hpp"
#include "inferium/ops/reduction/cumulative_sum_op.hpp"

namespace inferium::compute::data {
namespace {

bool comparable_type(core::element_type type) {
  using core::element_code;
  switch (type.id()) {
    case element_code::f16:
    case element_code::bf16:
    case element_code::f32:
    case element_code::f64:
    case element_code::i8:
    case element_code::i16:
    case element_code::i32:
    case element_code::i64:
    case element_code::u8:
    case element_code::u16:
    case element_code::u32:
    case element_code::u64:
      return true;
    default:
      return false;
  }
}

// The type in which values of the two element types compare exactly: f32 for floats of at most
// 32 bits, f64 for two f64 tensors, a 64-bit integer for two signed (or two unsigned) integer
// types; any other pair in long double, whose 64-bit significand holds every value of every
// numeric type. (Comparing in double would make 64-bit integers above 2^53 collide.)
enum class order_kind { f32, f64, i64, u64, wide };

bool is_unsigned_code(core::element_code c) {
  using core::element_code;
  return c == element_code::u8 || c == element_code::u16 || c == element_code::u32 || c == element_code::u64;
}
bool is_signed_code(core::element_code c) {
  using core::element_code;
  return c == element_code::i8 || c == element_code::i16 || c == element_code::i32 || c == element_code::i64;
}

order_kind order_kind_of(core::element_type a, core::element_type b) {
  using core::element_code;
  static_assert(std::numeric_limits<long double>::digits >= 64, "long double must hold every 64-bit integer");
  const element_code x = a.id(), y = b.id();
  if (is_signed_code(x) && is_signed_code(y)) return order_kind::i64;
  if (is_unsigned_code(x) && is_unsigned_code(y)) return order_kind::u64;
  if (x == y && x == element_code::f64) return order_kind::f64;
  auto narrow_float = [](element_code c) {
    return c == element_code::f16 || c == element_code::bf16 || c == element_code::f32;
  };
  if (narrow_float(x) && narrow_float(y)) return order_kind::f32;
  return order_kind::wide;
}

// Calls f(first values, second values) with both tensors read into vectors of the type in which
// they compare exactly.
template <typename F>
void with_ordered_values(const core::tensor_handle& first, const core::tensor_handle& second, F&& f) {
  auto call = [&]<typename K>(K) { f(numeric_values<K>(first), numeric_values<K>(second)); };
  switch (order_kind_of(core::tensor_handle_element_type(first), core::tensor_handle_element_type(second))) {
    case order_kind::f32:
      call(float{});
      break;
    case order_kind::f64:
      call(double{});
      break;
    case order_kind::i64:
      call(std::int64_t{});
      break;
    case order_kind::u64:
      call(std::uint64_t{});
      break;
    case order_kind::wide:
      call(static_cast<long double>(0));
      break;
  }
}

void write_indices(core::tensor_handle& out, const std::vector<std::int64_t>& values) {
  if (core::tensor_handle_element_type(out) == core::element_type_i64) {
    if (!values.empty())
      std::memcpy(core::tensor_handle_data(out), values.data(), values.size() * sizeof(std::int64_t));
  } else {
    auto* p = static_cast<std::int32_t*>(core::tensor_handle_data(out));
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = static_cast<std::int32_t>(values[i]);
  }
}

// For every value, the position in its row of the sorted sequence where it would be inserted:
// before the first element not below it (left), or after the last element not above it (right).
// A one-dimensional sequence serves every value; otherwise rows pair up by their leading axes.
class search_sorted_kernel final : public kernel {
 public:
  explicit search_sorted_kernel(bool right) : right_(right) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& sorted_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& value_shape = core::tensor_handle_shape(inputs[1]);
    core::tensor_handle& out = output_shaped(outputs, 0, value_shape);
    if (sorted_shape.empty()) INFERIUM_THROW("search_sorted takes a sorted sequence of rank 1 or more");
    const std::uint64_t row = sorted_shape.back();
    const bool shared = sorted_shape.size() == 1;
    const std::uint64_t value_row = value_shape.empty() ? 1 : value_shape.back();
    if (!shared && (sorted_shape.size() != value_shape.size() ||
                    !std::equal(sorted_shape.begin(), sorted_shape.end() - 1, value_shape.begin())))
      INFERIUM_THROW("search_sorted sequences and values differ on their leading axes");
    std::vector<std::int64_t> positions(core::tensor_handle_element_count(inputs[1]));
    with_ordered_values(inputs[0], inputs[1], [&](const auto& sorted, const auto& values) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto* begin = sorted.data() + (shared ? 0 : (i / value_row) * row);
        const auto* at = right_ ? std::upper_bound(begin, begin + row, values[i])
                                : std::lower_bound(begin, begin + row, values[i]);
        positions[i] = at - begin;
      }
    });
    write_indices(out, positions);
  }

 private:
  bool right_;
};

kernel_ptr make_search_sorted_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::last_axis_index_op&>(node);
  if (!comparable_type(node.input_element_type(0)) || !comparable_type(node.input_element_type(1)) ||
      !is_index_type(node.output_element_type(0)))
    return nullptr;
  return std::make_unique<search_sorted_kernel>(op.mode_flag());
}

// The bucket of every element: the number of boundaries below it (with_right_bound, a boundary
// closes the bucket on its left) or not above it (the boundary opens the next bucket).
class bucketize_kernel final : public kernel {
 public:
  explicit bucketize_kernel(bool right_bound) : right_bound_(right_bound) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, core::tensor_handle_shape(inputs[0]));
    std::vector<std::int64_t> buckets(core::tensor_handle_element_count(inputs[0]));
    with_ordered_values(inputs[0], inputs[1], [&](const auto& values, const auto& bounds) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = right_bound_ ? std::lower_bound(bounds.begin(), bounds.end(), values[i])
                                     : std::upper_bound(bounds.begin(), bounds.end(), values[i]);
        buckets[i] = at - bounds.begin();
      }
    });
    write_indices(out, buckets);
  }

 private:
  bool right_bound_;
};

kernel_ptr make_bucketize_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::elementwise_index_op&>(node);
  if (!comparable_type(node.input_element_type(0)) || !comparable_type(node.input_element_type(1)) ||
      !is_index_type(node.output_element_type(0)))
    return nullptr;
  return std::make_unique<bucketize_kernel>(op.flag());
}

// The running sums along the axis of [outer, length, inner] in the element type's own arithmetic
// (16-bit floats sum in f32), each sum the last one plus the next value in order (the first the
// value itself, an exclusive one 0 and then the values before): the evaluation's sums of f32,
// element for element. Blocks of up to 64 neighbouring lines over the run's threads.
template <typename T, typename Acc = T>
void cumulative_sums(const T* in, T* out, std::uint64_t outer, std::uint64_t length, std::uint64_t inner,
                     bool exclusive, bool reverse) {
  constexpr std::uint64_t block = 64;
  in_line_blocks<block>(outer, length, inner, 32768,
                        [&](std::uint64_t o, std::uint64_t first, std::uint64_t count) {
                          Acc sum[block];
                          for (std::uint64_t step = 0; step < length; ++step) {
                            const std::uint64_t j = reverse ? length - 1 - step : step;
                            const T* row_in = in + (o * length + j) * inner + first;
                            T* row_out = out + (o * length + j) * inner + first;
                            for (std::uint64_t r = 0; r < count; ++r) {
                              const Acc x = static_cast<Acc>(row_in[r]);
                              if (exclusive) {
                                const Acc before = step == 0 ? Acc{} : sum[r];
                                sum[r] = step == 0 ? x : static_cast<Acc>(before + x);
                                row_out[r] = static_cast<T>(before);
                              } else {
                                sum[r] = step == 0 ? x : static_cast<Acc>(sum[r] + x);
                                row_out[r] = static_cast<T>(sum[r]);
                              }
                            }
                          }
                        });
}

struct f16_value {
  std::uint16_t bits;
  f16_value() : bits(0) {}
  explicit f16_value(float v) : bits(core::f32_to_f16(v)) {}
  explicit operator float() const { return core::f16_to_f32(bits); }
};

class cum_sum_kernel final : public kernel {
 public:
  cum_sum_kernel(bool exclusive, bool reverse) : exclusive_(exclusive), reverse_(reverse) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const std::vector<std::int64_t> axis_value = index_values(inputs[1]);
    if (axis_value.size() != 1) INFERIUM_THROW("cum_sum takes one axis");
    const auto axis = static_cast<std::size_t>(
        normalized_axis(axis_value[0], static_cast<std::int64_t>(shape.size()), "cum_sum axis"));
    std::uint64_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < axis; ++i) outer *= shape[i];
    for (std::size_t i = axis + 1; i < shape.size(); ++i) inner *= shape[i];
    const std::uint64_t length = shape[axis];
    const void* in = core::tensor_handle_data(inputs[0]);
    void* o = core::tensor_handle_data(out);
    using core::element_code;
    switch (core::tensor_handle_element_type(inputs[0]).id()) {
      case element_code::f16:
        cumulative_sums<f16_value, float>(static_cast<const f16_value*>(in), static_cast<f16_value*>(o),
                                          outer, length, inner, exclusive_, reverse_);
        break;
      case element_code::f32:
        cumulative_sums(static_cast<const float*>(in), static_cast<float*>(o), outer, length, inner,
                        exclusive_, reverse_);
        break;
      case element_code::f64:
        cumulative_sums(static_cast<const double*>(in), static_cast<double*>(o), outer, length, inner,
                        exclusive_, reverse_);
        break;
      case element_code::i32:
        cumulative_sums(static_cast<const std::int32_t*>(in), static_cast<std::int32_t*>(o), outer, length,
                        inner, exclusive_, reverse_);
        break;
      case element_code::i64:
        cumulative_sums(static_cast<const std::int64_t*>(in), static_cast<std::int64_t*>(o), outer, length,
                        inner, exclusive_, reverse_);
        break;
      default:
        INFERIUM_THROW("cum_sum does not take ",
                       core::element_type_name(core::tensor_handle_element_type(inputs[0])));
    }
  }

 private:
  bool exclusive_;
  bool reverse_;
};

kernel_ptr make_cum_sum_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::cumulative_sum_op&>(node);
  const core::element_type type = node.input_element_type(0);
  const bool taken =
      node.input_count() >= 2 && is_index_type(node.input_element_type(1)) &&
      (type == core::element_type_f32 || type == core::element_type_f16 || type == core::element_type_f64 ||
       type == core::element_type_i32 || type == core::element_type_i64);
  if (!taken) return op.has_evaluate() ? make_host_evaluation_kernel(node) : nullptr;
  return std::make_unique<cum_sum_kernel>(op.exclusive(), op.reverse());
}

}  // namespace

void add_search_kernels(kernel_table& table) {
  table.add("search_sorted", "opset15", make_search_sorted_kernel);
  table.add("bucketize", "opset3", make_bucketize_kernel);
  table.add("cum_sum", "opset3", make_cum_sum_kernel);
}

}  // namespace inferium::compute::data
