// Broadcast to a shape (broadcast, both versions) in the trailing and two-way modes, of shapes
// known when the plan is built or only at run time (a constant of the shape of a detector's
// detections, say): the output's shape comes from each run's target by the operation's own rules,
// and its rows are filled over the run's threads, each a copy of a data row or a repeated value.
// The explicit-axes and start-axis modes keep the operation's host evaluation.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_base.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"

namespace inferium::compute::data {
namespace {

// `count` copies of the value of `width` bytes (a movable type's) at `value`, from `to` on.
void fill_with(std::uint8_t* to, const std::uint8_t* value, std::uint64_t count, std::uint64_t width) {
  by_element_width(width, [&](auto element) {
    std::memcpy(&element, value, sizeof(element));
    std::fill_n(reinterpret_cast<decltype(element)*>(to), count, element);
  });
}

class broadcast_kernel final : public kernel {
 public:
  broadcast_kernel(const ops::broadcast_to_shape_op_base& node, kernel_ptr fallback)
      : node_(node), fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(inputs.size() == 2 && outputs.size() == 1,
                   "A broadcast reads its data and its target shape");
    if (!core::tensor_handle_is_dense(inputs[0])) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    const core::static_shape& data = core::tensor_handle_shape(inputs[0]);
    const core::static_shape target =
        ops::broadcast_target_lengths(node_, ops::broadcast_tensor_values_as_int64(inputs[1]));
    const core::partial_shape data_shape = core::partial_shape_from_static_shape(data);
    const core::partial_shape target_shape = core::partial_shape_from_static_shape(target);
    core::static_shape shape = target;
    if (node_.mode() == ops::broadcast_mode_two_way) {
      shape = core::partial_shape_to_lengths_strict(
          ops::two_way_broadcast_shape(node_, data_shape, target_shape));
    } else {
      ops::trailing_broadcast_check(node_, data_shape, target_shape);
    }
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    if (!core::tensor_handle_is_dense(out)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    // The data at the output's trailing axes, 1 on the axes before them.
    const std::size_t rank = shape.size();
    const core::static_shape placed =
        ops::place_data_shape(data, ops::consecutive_placement(rank - data.size(), data.size()), rank);
    for (std::size_t k = 0; k < rank; ++k) {
      INFERIUM_CHECK(placed[k] == shape[k] || placed[k] == 1, "A broadcast of ", data_shape, " to ",
                     core::partial_shape_from_static_shape(shape));
    }
    const std::uint64_t width = byte_width(inputs[0]);
    if (element_count_of(shape) == 0) return;
    // The output's trailing axes that are all copied from the data, or all repeat one data value,
    // make one row (an output axis of length 1 goes either way): a constant of a run-time shape is
    // one row of one value, an index per region expanded over its channels and bins a row of one
    // value for each region.
    const auto copied = [&](std::size_t k) { return placed[k] != 1; };
    std::size_t first = rank;
    bool repeated = true;
    if (rank > 0) {
      std::size_t kind_at = rank - 1;
      while (kind_at > 0 && shape[kind_at] == 1) --kind_at;
      repeated = !copied(kind_at);
      while (first > 0 && (shape[first - 1] == 1 || copied(first - 1) != repeated)) --first;
    }
    std::uint64_t row = 1;
    for (std::size_t k = first; k < rank; ++k) row *= shape[k];
    const std::uint64_t rows = element_count_of(shape) / row;
    const std::uint8_t* from = bytes_of(inputs[0]);
    std::uint8_t* to = mutable_bytes_of(out);
    const std::vector<std::uint64_t> data_strides = strides_of(placed);
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 16384 / row));
    parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto r = static_cast<std::uint64_t>(begin); r < static_cast<std::uint64_t>(end); ++r) {
        // The data row of output row r: each leading coordinate, 0 where the data's length is 1.
        std::uint64_t source = 0;
        for (std::size_t k = first, rest = r; k-- > 0;) {
          const std::uint64_t c = rest % shape[k];
          rest /= shape[k];
          if (placed[k] != 1) source += c * data_strides[k];
        }
        std::uint8_t* line = to + r * row * width;
        if (!repeated) {
          std::memcpy(line, from + source * width, row * width);
        } else {
          fill_with(line, from + source * width, row, width);
        }
      }
    });
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const ops::broadcast_to_shape_op_base& node_;
  kernel_ptr fallback_;
};

kernel_ptr make_broadcast(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::broadcast_to_shape_op_base*>(&node);
  if (op == nullptr || node.input_count() != 2 || !movable_type(node.input_element_type(0)) ||
      (op->mode() != ops::broadcast_mode_trailing && op->mode() != ops::broadcast_mode_two_way))
    return make_host_evaluation_kernel(node);
  return std::make_unique<broadcast_kernel>(*op, make_unchecked_host_evaluation_kernel(node));
}

}  // namespace

void add_broadcast_kernels(kernel_table& table) {
  table.add("broadcast", "opset1", make_broadcast);
  table.add("broadcast", "opset3", make_broadcast);
}

}  // namespace inferium::compute::data
