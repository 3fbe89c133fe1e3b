// Kernels of the 4:2:0 YUV to RGB and BGR conversions, in the two-plane (NV12) and planar (I420)
// layouts, each from one combined image or from separate planes. They run the conversion routine
// of the operations floor on u8 and floating-point images.

#include "inferium/compute/kernels/norm/norm_support.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/color/yuv_evaluation.hpp"

namespace inferium::compute::norm {
namespace {

template <ops::yuv_input_layout layout, bool bgr>
class yuv_conversion_kernel final : public kernel {
 public:
  explicit yuv_conversion_kernel(const graph::node_base& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    if (!ops::evaluate_yuv_conversion(node_, outputs, inputs, layout, bgr)) {
      INFERIUM_THROW("The host device could not convert the image of ", node_text(node_));
    }
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
};

template <ops::yuv_input_layout layout, bool bgr>
kernel_ptr make_yuv_conversion_kernel(const graph::node_base& node) {
  const core::element_type& t = node.input_element_type(0);
  if (!is_float_kernel_type(t) && t != core::element_type_u8) return nullptr;
  return std::make_unique<yuv_conversion_kernel<layout, bgr>>(node);
}

}  // namespace
}  // namespace inferium::compute::norm

void inferium::compute::norm::add_yuv_conversion_kernels(inferium::compute::kernel_table& table) {
  table.add("nv12_to_bgr", "opset8",
            (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::two_plane,
                                                                 true>));
  table.add("nv12_to_rgb", "opset8",
            (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::two_plane,
                                                                 false>));
  table.add(
      "i420_to_bgr", "opset8",
      (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::planar, true>));
  table.add(
      "i420_to_rgb", "opset8",
      (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::planar, false>));
}
