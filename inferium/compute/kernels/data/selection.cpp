// The selections of a detector's post-processing, over the run's threads: the k-selection (topk,
// every version) and the coordinates of the non-zero elements (non_zero). Both write what the
// operations' host evaluations write, element for element: the k-selection runs the same
// selection of a line (ops/reference/k_selection_kernels.hpp) on blocks of lines at once, and a
// selection of one walks the axis once for blocks of neighbouring lines; the
// non-zero coordinates are counted part by part, and each part then writes its own at the place
// the counts before it give.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/ops/indexing/non_zero_op.hpp"
#include "inferium/ops/reference/k_selection_kernels.hpp"
#include "inferium/ops/selection/k_selection_ops.hpp"

namespace inferium::compute::data {
namespace {

using code = core::element_code;

// Records a part of a run takes at least, so that small selections stay on the calling thread.
constexpr std::int64_t least_part_records = 8192;

// ---- The k-selection.

bool native_selection_type(core::element_type type) {
  return type.id() == code::f32 || type.id() == code::i32 || type.id() == code::i64 ||
         type.id() == code::u32 || type.id() == code::u64;
}

// The selection of one (k = 1, an ArgMax or ArgMin as converters write it) over [outer, n, inner]:
// each line's first preferred value and its position, as the selection orders them (the larger or
// smaller value first, equal values by ascending position, NaN after every number). The lines go
// over the run's threads in blocks of up to 256 neighbouring positions after the axis, each block
// walking the axis once for all its lines.
template <typename T, typename I>
void select_one(const T* data, T* values, I* indices, std::uint64_t outer, std::uint64_t n,
                std::uint64_t inner, bool largest) {
  constexpr std::uint64_t block = 256;
  in_line_blocks<block>(
      outer, n, inner, 8192, [&](std::uint64_t o, std::uint64_t first, std::uint64_t count) {
        T best[block];
        I at[block];
        const T* line = data + o * n * inner + first;
        for (std::uint64_t i = 0; i < count; ++i) {
          best[i] = line[i];
          at[i] = 0;
        }
        for (std::uint64_t j = 1; j < n; ++j) {
          const T* row = line + j * inner;
          for (std::uint64_t i = 0; i < count; ++i) {
            const T x = row[i];
            // A number takes the place of a NaN; a NaN never takes a number's.
            const bool taken = (largest ? x > best[i] : x < best[i]) || (best[i] != best[i] && x == x);
            if (taken) {
              best[i] = x;
              at[i] = static_cast<I>(j);
            }
          }
        }
        std::copy(best, best + count, values + o * inner + first);
        std::copy(at, at + count, indices + o * inner + first);
      });
}

class k_selection_kernel final : public kernel {
 public:
  explicit k_selection_kernel(const ops::k_selection_op_base& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(outputs.size() == 2, "A k-selection writes 2 tensors, not ", outputs.size());
    const ops::k_selection_run_shape shape = ops::k_selection_shape_of_run(node_, inputs);
    core::tensor_handle& values = output_shaped(outputs, 0, shape.output);
    core::tensor_handle& indices = output_shaped(outputs, 1, shape.output);
    const core::element_type type = core::tensor_handle_element_type(inputs[0]);
    const core::element_type index_type = core::tensor_handle_element_type(indices);
    INFERIUM_CHECK(core::tensor_handle_element_type(values) == type && native_selection_type(type) &&
                       (index_type == core::element_type_i32 || index_type == core::element_type_i64),
                   "A k-selection of ", type, " data with ", index_type, " indices");
    const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
    // The data as [outer, n, inner]: each part selects in a block of whole outer rows.
    std::uint64_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < data_shape.size(); ++i) {
      if (i < shape.axis) outer *= data_shape[i];
      if (i > shape.axis) inner *= data_shape[i];
    }
    const std::uint64_t n = data_shape.empty() ? 1 : data_shape[shape.axis];
    const std::uint64_t k = shape.output.empty() ? 1 : shape.output[shape.axis];
    if (outer * inner == 0 || k == 0) return;
    const std::uint64_t element = core::element_type_byte_size(type);
    const std::uint64_t index_bytes = core::element_type_byte_size(index_type);
    const auto* data = static_cast<const unsigned char*>(core::tensor_handle_data(inputs[0], type));
    auto* value_out = static_cast<unsigned char*>(core::tensor_handle_data(values, type));
    auto* index_out = static_cast<unsigned char*>(core::tensor_handle_data(indices, index_type));
    const bool largest = node_.mode() == ops::k_selection_mode::largest;
    const auto order = static_cast<ops::k_selection_kernel_order>(node_.order());
    if (k == 1) {
      core::dispatch_element_type<
          core::element_code_list<code::f32, code::i32, code::i64, code::u32, code::u64>>(
          type, [&]<code C>() {
            using T = core::element_type_t<C>;
            if (index_type == core::element_type_i32) {
              select_one(reinterpret_cast<const T*>(data), reinterpret_cast<T*>(value_out),
                         reinterpret_cast<std::int32_t*>(index_out), outer, n, inner, largest);
            } else {
              select_one(reinterpret_cast<const T*>(data), reinterpret_cast<T*>(value_out),
                         reinterpret_cast<std::int64_t*>(index_out), outer, n, inner, largest);
            }
          });
      return;
    }
    const auto rows = static_cast<std::int64_t>(outer);
    const std::int64_t least_rows =
        std::max<std::int64_t>(1, least_part_records / static_cast<std::int64_t>(n * inner));
    parallel_parts(rows, least_rows, [&](std::int64_t begin, std::int64_t end) {
      const auto first = static_cast<std::uint64_t>(begin);
      const auto count = static_cast<std::uint64_t>(end - begin);
      const core::static_shape block_in{count, n, inner};
      const core::static_shape block_out{count, k, inner};
      ops::k_selection_dispatch_by_type(
          type, index_type, data + first * n * inner * element, value_out + first * k * inner * element,
          index_out + first * k * inner * index_bytes, block_in, block_out, 1, largest, order);
    });
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const ops::k_selection_op_base& node_;
};

kernel_ptr make_k_selection(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::k_selection_op_base*>(&node);
  const core::element_type type = node.input_element_type(0);
  const core::element_type index_type = node.output_element_type(1);
  if (op == nullptr || !native_selection_type(type) || !op->has_evaluate() ||
      (index_type != core::element_type_i32 && index_type != core::element_type_i64)) {
    return make_host_evaluation_kernel(node);
  }
  return std::make_unique<k_selection_kernel>(*op);
}

// ---- The non-zero coordinates.

using non_zero_types =
    core::element_code_list<code::boolean, code::f32, code::f64, code::i8, code::i16, code::i32, code::i64,
                            code::u8, code::u16, code::u32, code::u64>;

template <typename T>
std::uint64_t non_zero_count(const T* data, std::uint64_t begin, std::uint64_t end) {
  std::uint64_t count = 0;
  for (std::uint64_t i = begin; i < end; ++i) count += data[i] != T(0) ? 1 : 0;
  return count;
}

// Writes the coordinates of the non-zero elements of [begin, end) as columns from `column` on of
// the [rank, total] output.
template <typename T, typename I>
void write_coordinates(const T* data, const core::static_shape& shape, std::uint64_t begin, std::uint64_t end,
                       std::uint64_t column, std::uint64_t total, I* out) {
  const std::size_t rank = shape.size();
  std::vector<std::uint64_t> at(rank, 0);
  for (std::size_t a = rank, rest = begin; a-- > 0;) {
    at[a] = rest % shape[a];
    rest /= shape[a];
  }
  for (std::uint64_t i = begin; i < end; ++i) {
    if (data[i] != T(0)) {
      for (std::size_t a = 0; a < rank; ++a) out[a * total + column] = static_cast<I>(at[a]);
      ++column;
    }
    for (std::size_t a = rank; a-- > 0;) {
      if (++at[a] < shape[a]) break;
      at[a] = 0;
    }
  }
}

class non_zero_kernel final : public kernel {
 public:
  explicit non_zero_kernel(core::element_type type) : type_(type) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 1 && outputs.size() == 1, "The non-zero coordinates of one tensor");
    const core::element_type index_type = core::tensor_handle_element_type(outputs[0]);
    INFERIUM_CHECK(index_type == core::element_type_i32 || index_type == core::element_type_i64,
                   "The non-zero coordinates as ", index_type);
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const auto elements = static_cast<std::int64_t>(core::tensor_handle_element_count(inputs[0]));
    core::dispatch_element_type<non_zero_types>(type_, [&]<code C>() {
      using T = core::element_type_t<C>;
      const T* data = static_cast<const T*>(core::tensor_handle_data(inputs[0], type_));
      // The same parts for both passes: part p holds [elements p / parts, elements (p + 1) / parts).
      const std::int64_t parts =
          host::part_count(elements, least_part_records, host::parallel_thread_count());
      const auto bound = [&](std::int64_t p) { return static_cast<std::uint64_t>(elements * p / parts); };
      std::vector<std::uint64_t> counts(static_cast<std::size_t>(parts) + 1, 0);
      run_parts(parts, parts, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t p = begin; p < end; ++p)
          counts[p + 1] = non_zero_count(data, bound(p), bound(p + 1));
      });
      for (std::size_t p = 1; p < counts.size(); ++p) counts[p] += counts[p - 1];
      const std::uint64_t total = counts.back();
      // A scalar has one coordinate of no axes when it is not zero, as the operation gives it.
      const std::uint64_t rows = !shape.empty() ? shape.size() : (total > 0 ? 1 : 0);
      core::tensor_handle& out = output_shaped(outputs, 0, {rows, total});
      if (total == 0) return;
      if (shape.empty()) {
        if (index_type == core::element_type_i32) {
          static_cast<std::int32_t*>(core::tensor_handle_data(out, index_type))[0] = 0;
        } else {
          static_cast<std::int64_t*>(core::tensor_handle_data(out, index_type))[0] = 0;
        }
        return;
      }
      run_parts(parts, parts, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t p = begin; p < end; ++p) {
          if (index_type == core::element_type_i32) {
            write_coordinates(data, shape, bound(p), bound(p + 1), counts[p], total,
                              static_cast<std::int32_t*>(core::tensor_handle_data(out, index_type)));
          } else {
            write_coordinates(data, shape, bound(p), bound(p + 1), counts[p], total,
                              static_cast<std::int64_t*>(core::tensor_handle_data(out, index_type)));
          }
        }
      });
    });
  }

 private:
  core::element_type type_;
};

kernel_ptr make_non_zero(const graph::node_base& node) {
  const core::element_type type = node.input_element_type(0);
  const core::element_type index_type = node.output_element_type(0);
  if (!non_zero_types::contains(type) ||
      (index_type != core::element_type_i32 && index_type != core::element_type_i64)) {
    return make_host_evaluation_kernel(node);
  }
  return std::make_unique<non_zero_kernel>(type);
}

}  // namespace

void add_selection_kernels(kernel_table& table) {
  for (const char* version : {"opset1", "opset3", "opset11"}) table.add("topk", version, make_k_selection);
  table.add("non_zero", "opset3", make_non_zero);
}

}  // namespace inferium::compute::data
