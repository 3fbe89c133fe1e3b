// gather_elements and gather_nd: elements or slices of the data picked by index tensors.
// Indices may be negative (counted from the end of their axis); an index outside its axis is a
// general error rather than a read outside the data.

#include <cstring>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/gather/gather_along_axis_op.hpp"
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

}  // namespace

INFERIUM_COMPUTE_KERNEL(data_gather_elements_v6, "gather_elements", "opset6", make_gather_elements_kernel);
INFERIUM_COMPUTE_KERNEL(data_gather_nd_v5, "gather_nd", "opset5", make_gather_nd_kernel<true>);
INFERIUM_COMPUTE_KERNEL(data_gather_nd_v8, "gather_nd", "opset8", make_gather_nd_kernel<false>);

}  // namespace inferium::compute::data
