// unique: the distinct elements of the data (or its distinct slices along an axis), the position
// of each one's first occurrence, the entry every element (or slice) belongs to, and the count
// of each entry. Sorted, the entries come in ascending order (slices compare element by element
// in row-major order); unsorted, in the order of their first occurrence.

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/selection/distinct_elements_op.hpp"

namespace inferium::compute::data {
namespace {

enum class key_kind { real, signed_integer, unsigned_integer };

std::optional<key_kind> kind_of(core::element_type type) {
  using core::element_code;
  switch (type.id()) {
    case element_code::f16:
    case element_code::bf16:
    case element_code::f32:
    case element_code::f64:
      return key_kind::real;
    case element_code::boolean:
    case element_code::i8:
    case element_code::i16:
    case element_code::i32:
    case element_code::i64:
      return key_kind::signed_integer;
    case element_code::u8:
    case element_code::u16:
    case element_code::u32:
    case element_code::u64:
      return key_kind::unsigned_integer;
    default:
      return std::nullopt;
  }
}

void write_integers(core::tensor_handle& out, const std::vector<std::int64_t>& values) {
  if (core::tensor_handle_element_type(out) == core::element_type_i64) {
    if (!values.empty())
      std::memcpy(core::tensor_handle_data(out), values.data(), values.size() * sizeof(std::int64_t));
  } else {
    auto* p = static_cast<std::int32_t*>(core::tensor_handle_data(out));
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = static_cast<std::int32_t>(values[i]);
  }
}

struct distinct_entries {
  std::vector<std::int64_t> first;    // per entry, the position of its first member
  std::vector<std::int64_t> count;    // per entry, its number of members
  std::vector<std::int64_t> inverse;  // per position, its entry
};

// Positions 0 .. n-1 each stand for a run of m keys starting at position * m.
template <typename K>
distinct_entries find_entries(const std::vector<K>& keys, std::uint64_t n, std::uint64_t m, bool sorted) {
  auto less = [&](std::uint64_t a, std::uint64_t b) {
    return std::lexicographical_compare(keys.begin() + a * m, keys.begin() + (a + 1) * m,
                                        keys.begin() + b * m, keys.begin() + (b + 1) * m);
  };
  auto equal = [&](std::uint64_t a, std::uint64_t b) {
    return std::equal(keys.begin() + a * m, keys.begin() + (a + 1) * m, keys.begin() + b * m);
  };
  std::vector<std::uint64_t> records(n);
  std::iota(records.begin(), records.end(), 0);
  if (sorted) std::stable_sort(records.begin(), records.end(), less);
  distinct_entries result;
  result.inverse.assign(n, 0);
  for (std::uint64_t r : records) {
    std::size_t e = result.first.size();
    if (sorted) {
      // The entries stay in ascending order: the first one not below the record is its own.
      const auto at = std::lower_bound(result.first.begin(), result.first.end(), r,
                                       [&](std::int64_t entry, std::uint64_t rec) {
                                         return less(static_cast<std::uint64_t>(entry), rec);
                                       });
      e = static_cast<std::size_t>(at - result.first.begin());
    } else {
      for (std::size_t k = 0; k < result.first.size(); ++k) {
        if (equal(static_cast<std::uint64_t>(result.first[k]), r)) {
          e = k;
          break;
        }
      }
    }
    if (e == result.first.size()) {
      result.first.push_back(static_cast<std::int64_t>(r));
      result.count.push_back(1);
    } else {
      ++result.count[e];
    }
    result.inverse[r] = static_cast<std::int64_t>(e);
  }
  return result;
}

class unique_kernel final : public kernel {
 public:
  unique_kernel(key_kind kind, bool sorted) : kind_(kind), sorted_(sorted) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::tensor_handle& data = inputs[0];
    const core::static_shape& shape = core::tensor_handle_shape(data);
    std::optional<std::size_t> axis;
    if (inputs.size() > 1) {
      const std::vector<std::int64_t> a = index_values(inputs[1]);
      if (a.size() != 1) INFERIUM_THROW("unique takes one axis");
      axis = static_cast<std::size_t>(
          normalized_axis(a[0], static_cast<std::int64_t>(shape.size()), "unique axis"));
    }
    switch (kind_) {
      case key_kind::real:
        compute(numeric_values<double>(data), outputs, data, axis);
        break;
      case key_kind::signed_integer:
        compute(numeric_values<std::int64_t>(data), outputs, data, axis);
        break;
      case key_kind::unsigned_integer:
        compute(numeric_values<std::uint64_t>(data), outputs, data, axis);
        break;
    }
  }

 private:
  template <typename K>
  void compute(const std::vector<K>& flat, tensor_list& outputs, const core::tensor_handle& data,
               std::optional<std::size_t> axis) const {
    const core::static_shape& shape = core::tensor_handle_shape(data);
    const std::uint64_t width = byte_width(data);
    const std::uint8_t* src = bytes_of(data);
    if (!axis) {
      const std::uint64_t n = flat.size();
      const distinct_entries d = find_entries(flat, n, 1, sorted_);
      const std::uint64_t e = d.first.size();
      core::tensor_handle& values = output_shaped(outputs, 0, {e});
      for (std::uint64_t k = 0; k < e; ++k)
        std::memcpy(mutable_bytes_of(values) + k * width,
                    src + static_cast<std::uint64_t>(d.first[k]) * width, width);
      write_outputs(outputs, d, n);
      return;
    }
    // Slice i of the axis gathers the elements with coordinate i there, in row-major order.
    const std::size_t a = *axis;
    std::uint64_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < a; ++i) outer *= shape[i];
    for (std::size_t i = a + 1; i < shape.size(); ++i) inner *= shape[i];
    const std::uint64_t n = shape[a];
    const std::uint64_t m = outer * inner;
    std::vector<K> slices(flat.size());
    for (std::uint64_t o = 0; o < outer; ++o)
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t r = 0; r < inner; ++r)
          slices[i * m + o * inner + r] = flat[(o * n + i) * inner + r];
    const distinct_entries d = find_entries(slices, n, m, sorted_);
    const std::uint64_t e = d.first.size();
    core::static_shape value_shape = shape;
    value_shape[a] = e;
    core::tensor_handle& values = output_shaped(outputs, 0, value_shape);
    std::uint8_t* dst = mutable_bytes_of(values);
    const std::uint64_t row = inner * width;
    for (std::uint64_t o = 0; o < outer; ++o)
      for (std::uint64_t k = 0; k < e; ++k)
        std::memcpy(dst + (o * e + k) * row, src + (o * n + static_cast<std::uint64_t>(d.first[k])) * row,
                    row);
    write_outputs(outputs, d, n);
  }

  static void write_outputs(tensor_list& outputs, const distinct_entries& d, std::uint64_t records) {
    const std::uint64_t e = d.first.size();
    write_integers(output_shaped(outputs, 1, {e}), d.first);
    write_integers(output_shaped(outputs, 2, {records}), d.inverse);
    write_integers(output_shaped(outputs, 3, {e}), d.count);
  }

  key_kind kind_;
  bool sorted_;
};

kernel_ptr make_unique_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::distinct_elements_op&>(node);
  const std::optional<key_kind> kind = kind_of(node.input_element_type(0));
  if (!kind || !is_index_type(op.index_type()) || !is_index_type(op.count_type())) return nullptr;
  if (node.input_count() > 1 && !is_index_type(node.input_element_type(1))) return nullptr;
  return std::make_unique<unique_kernel>(*kind, op.sorted_output());
}

}  // namespace

void add_unique_kernels(kernel_table& table) { table.add("unique", "opset10", make_unique_kernel); }

}  // namespace inferium::compute::data
