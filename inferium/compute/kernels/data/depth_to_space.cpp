// depth_to_space of [N, C, H, W] data of static shape by block b (a super-resolution network's
// pixel shuffle): output element (n, c, h b + i, w b + j) of [N, C / b², H b, W b] is data element
// (n, k, h, w), k = (i b + j) C / b² + c with the blocks first, c b² + i b + j with the depth
// first. Output rows (n, c, h b + i) go over the run's threads, each gathering its b columns of
// the data's rows h of its b channels; the values move by their bits. space_to_depth is the same
// move the other way: output element (n, k, h, w) of [N, C b², H / b, W / b] is data element
// (n, c, h b + i, w b + j), each output row gathering every b-th value of one data row. Other
// ranks and shapes known only at run time take the host evaluation.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/channel_to_space_op.hpp"
#include "inferium/ops/shape/spatial_blocks_to_channels_op.hpp"

namespace inferium::compute::data {
namespace {

class depth_to_space_kernel final : public kernel {
 public:
  // `to_depth`: space_to_depth, whose data is [N, C, H, W] and output [N, C b², H / b, W / b].
  depth_to_space_kernel(const core::static_shape& in, std::uint64_t block, bool blocks_first,
                        std::uint64_t width, bool to_depth)
      : in_(in),
        out_(to_depth ? core::static_shape{in[0], in[1] * block * block, in[2] / block, in[3] / block}
                      : core::static_shape{in[0], in[1] / (block * block), in[2] * block, in[3] * block}),
        block_(block),
        blocks_first_(blocks_first),
        width_(width),
        to_depth_(to_depth) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 1 && core::tensor_handle_shape(inputs[0]) == in_ &&
                       core::tensor_handle_is_dense(inputs[0]),
                   "a depth_to_space kernel runs on the dense data of the shape it was made for");
    core::tensor_handle& out = output_shaped(outputs, 0, out_);
    const std::uint8_t* x = bytes_of(inputs[0]);
    std::uint8_t* y = mutable_bytes_of(out);
    by_element_width(width_, [&](auto bits) { move<decltype(bits)>(x, y); });
  }

 private:
  template <typename T>
  void move(const std::uint8_t* bytes, std::uint8_t* out_bytes) const {
    const auto* x = reinterpret_cast<const T*>(bytes);
    auto* y = reinterpret_cast<T*>(out_bytes);
    const std::uint64_t b = block_, channels = out_[1], w = in_[3], plane = in_[2] * w;
    const std::uint64_t rows = out_[0] * channels * out_[2], row = out_[3];
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 16384 / row));
    parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto r = static_cast<std::uint64_t>(begin); r < static_cast<std::uint64_t>(end); ++r) {
        const std::uint64_t oh = r % out_[2], nc = r / out_[2], c = nc % channels, n = nc / channels;
        T* to = y + r * row;
        if (to_depth_) {
          // Output channel c is data channel k's block offset (i, j).
          const std::uint64_t k = blocks_first_ ? c % in_[1] : c / (b * b);
          const std::uint64_t offset = blocks_first_ ? c / in_[1] : c % (b * b);
          const T* from = x + (n * in_[1] + k) * plane + (oh * b + offset / b) * w + offset % b;
          for (std::uint64_t q = 0; q < row; ++q) to[q] = from[q * b];
          continue;
        }
        const std::uint64_t i = oh % b, source_row = oh / b;
        for (std::uint64_t j = 0; j < b; ++j) {
          const std::uint64_t k = blocks_first_ ? (i * b + j) * channels + c : c * b * b + i * b + j;
          const T* from = x + (n * in_[1] + k) * plane + source_row * w;
          for (std::uint64_t q = 0; q < w; ++q) to[q * b + j] = from[q];
        }
      }
    });
  }

  core::static_shape in_, out_;
  std::uint64_t block_;
  bool blocks_first_;
  std::uint64_t width_;
  bool to_depth_;
};

// The kernel of a move by block b of a node of one input of static shape [N, C, H, W] and of a type
// that moves by its bits, whose channels (depth_to_space) or rows and columns (space_to_depth) hold
// whole blocks; the host evaluation else.
kernel_ptr make_block_move(const graph::node_base& node, std::uint64_t b, bool blocks_first, bool to_depth) {
  const core::element_type type = node.input_element_type(0);
  if (node.input_count() != 1 || !core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !movable_type(type))
    return make_host_evaluation_kernel(node);
  const core::static_shape in = node.input_static_shape(0);
  const bool whole =
      in.size() == 4 && b >= 1 && (to_depth ? in[2] % b == 0 && in[3] % b == 0 : in[1] % (b * b) == 0);
  if (!whole || element_count_of(in) == 0) return make_host_evaluation_kernel(node);
  return std::make_unique<depth_to_space_kernel>(in, b, blocks_first, core::element_type_byte_size(type),
                                                 to_depth);
}

kernel_ptr make_depth_to_space(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::channel_to_space_op*>(&node);
  if (op == nullptr) return make_host_evaluation_kernel(node);
  return make_block_move(node, op->block_size(), op->mode() == ops::block_layout_mode::blocks_first, false);
}

kernel_ptr make_space_to_depth(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::spatial_blocks_to_channels_op*>(&node);
  if (op == nullptr) return make_host_evaluation_kernel(node);
  return make_block_move(node, op->block_size(), op->mode() == ops::block_order_mode::blocks_first, true);
}

}  // namespace

void add_depth_to_space_kernels(kernel_table& table) {
  table.add("depth_to_space", "opset1", make_depth_to_space);
  table.add("space_to_depth", "opset1", make_space_to_depth);
}

}  // namespace inferium::compute::data
