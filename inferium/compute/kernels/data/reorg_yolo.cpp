// reorg_yolo: the passthrough reorganisation of YOLO version 2. The data [N, C, H, W] is read as
// [N, C / s², H·s, W·s]; element (c2, j·s + dy, i·s + dx) of that view goes to channel
// (dy·s + dx)·C / s² + c2 at (j, i) of a [N, C, H, W] result, whose memory the output
// [N, C·s², H / s, W / s] holds as it is.

#include <cstring>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/spatial_block_fold_op.hpp"

namespace inferium::compute::data {
namespace {

class reorg_yolo_kernel final : public kernel {
 public:
  explicit reorg_yolo_kernel(std::uint64_t stride) : stride_(stride) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    if (shape.size() != 4) INFERIUM_THROW("reorg_yolo takes a 4-D input");
    const std::uint64_t s = stride_, n = shape[0], c = shape[1], h = shape[2], w = shape[3];
    if (c % (s * s) != 0 || h % s != 0 || w % s != 0)
      INFERIUM_THROW("reorg_yolo stride ", s, " does not divide the input");
    core::tensor_handle& out = output_shaped(outputs, 0, {n, c * s * s, h / s, w / s});
    if (element_count_of(shape) == 0) return;
    const std::uint64_t oc = c / (s * s);
    const std::uint64_t width = byte_width(inputs[0]);
    const std::uint8_t* src = bytes_of(inputs[0]);
    std::uint8_t* dst = mutable_bytes_of(out);
    std::uint64_t k = 0;
    for (std::uint64_t b = 0; b < n; ++b) {
      for (std::uint64_t ch = 0; ch < c; ++ch) {
        const std::uint64_t c2 = ch % oc, offset = ch / oc;
        const std::uint64_t dy = offset / s, dx = offset % s;
        for (std::uint64_t j = 0; j < h; ++j) {
          const std::uint8_t* row = src + (((b * oc + c2) * h * s + j * s + dy) * w * s + dx) * width;
          for (std::uint64_t i = 0; i < w; ++i, ++k) std::memcpy(dst + k * width, row + i * s * width, width);
        }
      }
    }
  }

 private:
  std::uint64_t stride_;
};

kernel_ptr make_reorg_yolo_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::spatial_block_fold_op&>(node);
  if (!movable_type(node.input_element_type(0)) || op.strides().empty() || op.strides()[0] <= 0)
    return nullptr;
  return std::make_unique<reorg_yolo_kernel>(static_cast<std::uint64_t>(op.strides()[0]));
}

}  // namespace

void add_reorg_yolo_kernels(kernel_table& table) {
  table.add("reorg_yolo", "opset2", make_reorg_yolo_kernel);
}

}  // namespace inferium::compute::data
