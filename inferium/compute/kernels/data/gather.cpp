// gather, gather_elements and gather_nd: elements or slices of the data picked by index tensors.
// Indices may be negative (counted from the end of their axis). Of gather an index outside its axis
// gives a slice of zeros, as host evaluation does; of gather_elements and gather_nd it is a general
// error rather than a read outside the data.

#include <algorithm>
#include <cstring>
#include <limits>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/gather/gather_along_axis_op.hpp"
#include "inferium/ops/gather/gather_op_base.hpp"
#include "inferium/ops/gather/index_tuple_gather_ops.hpp"

namespace inferium::compute::data {
namespace {

// Output element at coordinate (outer, j, inner) of the indices' shape, split around the axis,
// is data[outer, indices[outer, j, inner], inner].
class gather_elements_kernel final : public kernel {
 public:
  explicit gather_elements_kernel(std::int64_t axis) : axis_(axis) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& index_shape = core::tensor_handle_shape(inputs[1]);
    const auto rank = static_cast<std::int64_t>(data_shape.size());
    if (static_cast<std::int64_t>(index_shape.size()) != rank)
      INFERIUM_THROW("gather_elements takes indices of the data's rank ", rank, ", not ", index_shape.size());
    const auto axis = static_cast<std::size_t>(normalized_axis(axis_, rank, "gather_elements axis"));
    for (std::size_t i = 0; i < data_shape.size(); ++i) {
      if (i != axis && index_shape[i] != data_shape[i])
        INFERIUM_THROW("gather_elements indices differ from the data on axis ", i);
    }
    core::tensor_handle& out = output_shaped(outputs, 0, index_shape);
    const std::vector<std::int64_t> indices = index_values(inputs[1]);
    std::uint64_t inner = 1;
    for (std::size_t i = axis + 1; i < data_shape.size(); ++i) inner *= data_shape[i];
    std::uint64_t outer = 1;
    for (std::size_t i = 0; i < axis; ++i) outer *= index_shape[i];
    const std::uint64_t data_axis = data_shape[axis], index_axis = index_shape[axis];
    const std::uint64_t width = byte_width(inputs[0]);
    const std::uint8_t* src = bytes_of(inputs[0]);
    std::uint8_t* dst = mutable_bytes_of(out);
    if (element_count_of(index_shape) == 0) return;
    std::uint64_t k = 0;
    for (std::uint64_t o = 0; o < outer; ++o) {
      const std::uint64_t base = o * data_axis * inner;
      for (std::uint64_t j = 0; j < index_axis; ++j) {
        for (std::uint64_t r = 0; r < inner; ++r, ++k) {
          const std::uint64_t at = normalized_index(indices[k], data_axis, "gather_elements index");
          std::memcpy(dst + k * width, src + (base + at * inner + r) * width, width);
        }
      }
    }
  }

 private:
  std::int64_t axis_;
};

kernel_ptr make_gather_elements_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::gather_along_axis_op&>(node);
  if (!movable_type(node.input_element_type(0)) || !is_index_type(node.input_element_type(1))) return nullptr;
  return std::make_unique<gather_elements_kernel>(op.axis());
}

// Each tuple of the last index axis picks a slice of the data after the batch axes. The output's
// memory is the slices in index order, whether the batch axes are kept (version 8) or merged into
// one (version 5).
class gather_nd_kernel final : public kernel {
 public:
  gather_nd_kernel(std::uint64_t batch_axes, bool merge_batch)
      : batch_axes_(batch_axes), merge_batch_(merge_batch) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& index_shape = core::tensor_handle_shape(inputs[1]);
    const std::uint64_t b = batch_axes_;
    if (index_shape.empty() || index_shape.size() <= b || data_shape.size() < b)
      INFERIUM_THROW("gather_nd indices of rank ", index_shape.size(), " do not fit ", b, " batch axes");
    const std::uint64_t tuple = index_shape.back();
    if (b + tuple > data_shape.size())
      INFERIUM_THROW("gather_nd index tuples of length ", tuple, " are too long for data of rank ",
                     data_shape.size());
    std::uint64_t batch = 1;
    for (std::uint64_t i = 0; i < b; ++i) {
      if (index_shape[i] != data_shape[i]) INFERIUM_THROW("gather_nd batch axis ", i, " differs");
      batch *= data_shape[i];
    }
    core::static_shape out_shape;
    if (merge_batch_ && b > 0) {
      out_shape.push_back(batch);
    } else {
      out_shape.assign(data_shape.begin(), data_shape.begin() + static_cast<std::ptrdiff_t>(b));
    }
    std::uint64_t tuples_per_batch = 1;
    for (std::uint64_t i = b; i + 1 < index_shape.size(); ++i) {
      out_shape.push_back(index_shape[i]);
      tuples_per_batch *= index_shape[i];
    }
    std::uint64_t slice = 1;
    for (std::uint64_t i = b + tuple; i < data_shape.size(); ++i) {
      out_shape.push_back(data_shape[i]);
      slice *= data_shape[i];
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    if (element_count_of(out_shape) == 0) return;
    const std::vector<std::int64_t> indices = index_values(inputs[1]);
    const std::vector<std::uint64_t> strides = strides_of(data_shape);
    const std::uint64_t batch_stride = b == 0 ? element_count_of(data_shape) : strides[b - 1];
    const std::uint64_t width = byte_width(inputs[0]);
    const std::uint8_t* src = bytes_of(inputs[0]);
    std::uint8_t* dst = mutable_bytes_of(out);
    const std::uint64_t slice_bytes = slice * width;
    std::uint64_t t = 0;
    for (std::uint64_t n = 0; n < batch; ++n) {
      for (std::uint64_t j = 0; j < tuples_per_batch; ++j, ++t) {
        std::uint64_t offset = n * batch_stride;
        for (std::uint64_t k = 0; k < tuple; ++k) {
          offset +=
              normalized_index(indices[t * tuple + k], data_shape[b + k], "gather_nd index") * strides[b + k];
        }
        std::memcpy(dst + t * slice_bytes, src + offset * width, slice_bytes);
      }
    }
  }

 private:
  std::uint64_t batch_axes_;
  bool merge_batch_;
};

template <bool merge_batch>
kernel_ptr make_gather_nd_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::index_tuple_gather_base&>(node);
  if (!movable_type(node.input_element_type(0)) || !is_index_type(node.input_element_type(1))) return nullptr;
  return std::make_unique<gather_nd_kernel>(op.batch_axis_count(), merge_batch);
}

// Integer types of whole bytes (those integer_values reads).
bool whole_integer_type(core::element_type type) {
  return movable_type(type) && core::element_type_is_integral_number(type);
}

// The values of an integer tensor of any width and sign as 64-bit integers; an unsigned value
// beyond the signed range is given as the lowest 64-bit value, which no axis takes: it stays out of
// range.
std::vector<std::int64_t> integer_values(const core::tensor_handle& t, const char* what) {
  const core::element_type type = core::tensor_handle_element_type(t);
  if (!whole_integer_type(type))
    INFERIUM_THROW("The ", what, " must be of an integer type, not ", core::element_type_name(type));
  if (type != core::element_type_u64) return numeric_values<std::int64_t>(t);
  const std::uint64_t n = core::tensor_handle_element_count(t);
  const auto* p = static_cast<const std::uint64_t*>(core::tensor_handle_data(t));
  std::vector<std::int64_t> values(n);
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (std::uint64_t i = 0; i < n; ++i) {
    values[i] = p[i] <= top ? static_cast<std::int64_t>(p[i]) : std::numeric_limits<std::int64_t>::min();
  }
  return values;
}

// Gather along one axis: output [batch..., outer..., index..., inner...] where each index picks a
// slice data[batch, outer, index, inner...] of `slice` elements. The axis is read at each run (a
// scalar or its first value), so that shapes and axes known only at run time are taken. Slices
// are copied over the run's threads, grouped so that a part copies some tens of kilobytes.
class gather_kernel final : public kernel {
 public:
  gather_kernel(std::int64_t batch_count, kernel_ptr fallback)
      : batch_count_(batch_count), fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(inputs.size() == 3, "The gather takes three inputs, not ", inputs.size());
    if (!core::tensor_handle_is_dense(inputs[0]) || !core::tensor_handle_is_dense(inputs[1])) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& index_shape = core::tensor_handle_shape(inputs[1]);
    const auto rank = static_cast<std::int64_t>(data_shape.size());
    const auto index_rank = static_cast<std::int64_t>(index_shape.size());
    const std::vector<std::int64_t> axis_values = integer_values(inputs[2], "gather axis");
    if (axis_values.empty()) INFERIUM_THROW("The gather axis input holds no value");
    if (rank == 0) INFERIUM_THROW("The gather takes data of at least one dimension");
    const std::int64_t axis = normalized_axis(axis_values[0], rank, "gather axis");
    const std::int64_t b = batch_count_ < 0 ? batch_count_ + index_rank : batch_count_;
    if (b < 0 || b > axis || b > index_rank)
      INFERIUM_THROW("The gather batch count ", batch_count_, " does not fit axis ", axis,
                     " and indices of rank ", index_rank);
    for (std::int64_t i = 0; i < b; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (data_shape[k] != index_shape[k])
        INFERIUM_THROW("The gather's data and indices differ on batch axis ", i, ": ", data_shape[k],
                       " against ", index_shape[k]);
    }
    const auto ax = static_cast<std::size_t>(axis), bs = static_cast<std::size_t>(b);
    const core::static_shape out_shape = ops::gather_output_shape(data_shape, index_shape, axis, b);
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    if (!core::tensor_handle_is_dense(out)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    std::uint64_t batches = 1, outer = 1, per_batch = 1, slice = 1;
    for (std::size_t i = 0; i < bs; ++i) batches *= data_shape[i];
    for (std::size_t i = bs; i < ax; ++i) outer *= data_shape[i];
    for (std::size_t i = bs; i < index_shape.size(); ++i) per_batch *= index_shape[i];
    for (std::size_t i = ax + 1; i < data_shape.size(); ++i) slice *= data_shape[i];
    const std::uint64_t length = data_shape[ax];
    // An index outside its axis gives a slice of zeros, as host evaluation does (-1 below).
    std::vector<std::int64_t> picks = integer_values(inputs[1], "gather indices");
    const auto signed_length = static_cast<std::int64_t>(length);
    for (std::int64_t& v : picks) {
      if (v < 0 && v != std::numeric_limits<std::int64_t>::min()) v += signed_length;
      if (v < 0 || v >= signed_length) v = -1;
    }
    const std::uint64_t width = byte_width(inputs[0]);
    const std::uint64_t slice_bytes = slice * width;
    const std::uint64_t items = batches * outer * per_batch;
    if (items == 0 || slice_bytes == 0) return;
    const std::uint8_t* src = bytes_of(inputs[0]);
    std::uint8_t* dst = mutable_bytes_of(out);
    const std::uint64_t data_outer_step = length * slice_bytes;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 65536 / slice_bytes));
    // Output slice `item` = (q * outer + p) * per_batch + k takes index q * per_batch + k; a part
    // walks its items with counters (no division an item), copying slices of a fixed size as such.
    const auto walk = [&](auto copy) {
      parallel_parts(static_cast<std::int64_t>(items), least, [&](std::int64_t begin, std::int64_t end) {
        auto item = static_cast<std::uint64_t>(begin);
        std::uint64_t k = item % per_batch, qp = item / per_batch;
        const std::uint8_t* row = src + qp * data_outer_step;
        const std::int64_t* row_picks = picks.data() + (qp / outer) * per_batch;
        std::uint8_t* to = dst + item * slice_bytes;
        for (; item < static_cast<std::uint64_t>(end); ++item, to += slice_bytes) {
          if (row_picks[k] < 0) {
            std::memset(to, 0, slice_bytes);
          } else {
            copy(to, row + static_cast<std::uint64_t>(row_picks[k]) * slice_bytes);
          }
          if (++k == per_batch) {
            k = 0;
            ++qp;
            row += data_outer_step;
            row_picks = picks.data() + (qp / outer) * per_batch;
          }
        }
      });
    };
    switch (slice_bytes) {
      case 4:
        walk([](std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 4); });
        break;
      case 8:
        walk([](std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 8); });
        break;
      default:
        walk([&](std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, slice_bytes); });
    }
  }

 private:
  std::int64_t batch_count_;
  kernel_ptr fallback_;
};

kernel_ptr make_gather_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::gather_op_base&>(node);
  if (node.input_count() != 3 || !movable_type(node.input_element_type(0)) ||
      !whole_integer_type(node.input_element_type(1)) || !whole_integer_type(node.input_element_type(2)))
    return make_host_evaluation_kernel(node);
  return std::make_unique<gather_kernel>(op.batch_dimension_count(),
                                         make_unchecked_host_evaluation_kernel(node));
}

}  // namespace

void add_gather_kernels(kernel_table& table) {
  table.add("gather", "opset1", make_gather_kernel);
  table.add("gather", "opset7", make_gather_kernel);
  table.add("gather", "opset8", make_gather_kernel);
  table.add("gather_elements", "opset6", make_gather_elements_kernel);
  table.add("gather_nd", "opset5", make_gather_nd_kernel<true>);
  table.add("gather_nd", "opset8", make_gather_nd_kernel<false>);
}

}  // namespace inferium::compute::data
