// Kernels of the box stages of two-stage detectors: prior boxes laid over every cell of a feature
// map grid, and the boxes of highest probability.

#include <algorithm>
#include <numeric>

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/ops/detection/detection_postprocessing_ops.hpp"

namespace inferium::compute::detect {
namespace {

// ---- prior grid ----
// Every prior [P, 4] is shifted to the centre of every cell of the feature map's H x W grid:
// cell (h, w) adds ((w + 0.5) sx, (h + 0.5) sy) to both corners. A stride of 0 is the image's
// extent over the grid's (the grid size from the attributes when given, else the map's).
// Output [H, W, P, 4], or [H W P, 4] flattened.

class prior_grid_kernel final : public kernel {
 public:
  explicit prior_grid_kernel(const ops::prior_grid_op::attributes& a) : a_(a) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& ps = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& fs = core::tensor_handle_shape(inputs[1]);
    const core::static_shape& is = core::tensor_handle_shape(inputs[2]);
    INFERIUM_CHECK(ps.size() == 2 && ps[1] == 4 && fs.size() == 4 && is.size() == 4,
                   "a prior grid takes priors [P, 4], a 4-D feature map and a 4-D image");
    const std::uint64_t priors = ps[0], height = fs[2], width = fs[3];
    const float grid_h = static_cast<float>(a_.h != 0 ? static_cast<std::uint64_t>(a_.h) : height);
    const float grid_w = static_cast<float>(a_.w != 0 ? static_cast<std::uint64_t>(a_.w) : width);
    const float sx = a_.stride_x != 0.0f ? a_.stride_x : static_cast<float>(is[3]) / grid_w;
    const float sy = a_.stride_y != 0.0f ? a_.stride_y : static_cast<float>(is[2]) / grid_h;
    const core::static_shape shape = a_.flatten ? core::static_shape{height * width * priors, 4}
                                                : core::static_shape{height, width, priors, 4};
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const std::vector<float> prior = float_values(inputs[0]);
    std::vector<float> result;
    result.reserve(height * width * priors * 4);
    for (std::uint64_t h = 0; h < height; ++h) {
      const float cy = (static_cast<float>(h) + 0.5f) * sy;
      for (std::uint64_t w = 0; w < width; ++w) {
        const float cx = (static_cast<float>(w) + 0.5f) * sx;
        for (std::uint64_t p = 0; p < priors; ++p) {
          const float* b = prior.data() + p * 4;
          result.insert(result.end(), {b[0] + cx, b[1] + cy, b[2] + cx, b[3] + cy});
        }
      }
    }
    store_floats(out, result);
  }

 private:
  ops::prior_grid_op::attributes a_;
};

kernel_ptr make_prior_grid(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::prior_grid_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) || op->get_attributes().h < 0 ||
      op->get_attributes().w < 0) {
    return nullptr;
  }
  return std::make_unique<prior_grid_kernel>(op->get_attributes());
}

// ---- top boxes ----
// The max_rois boxes of highest probability, in descending order of probability (the lower index
// first on a tie); rows beyond the number of boxes are 0.

class top_rois_kernel final : public kernel {
 public:
  explicit top_rois_kernel(std::int64_t count) : count_(count) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& bs = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(bs.size() == 2 && bs[1] == 4, "the top boxes are chosen from boxes [N, 4]");
    core::tensor_handle& out = output_shaped(outputs, 0, {static_cast<std::uint64_t>(count_), 4});
    const std::vector<float> boxes = float_values(inputs[0]);
    const std::vector<float> probabilities = float_values(inputs[1]);
    INFERIUM_CHECK(probabilities.size() == bs[0], "one probability per box: ", probabilities.size(), " for ", bs[0]);
    std::vector<std::size_t> order(bs[0]);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return probabilities[x] > probabilities[y]; });
    std::vector<float> result(static_cast<std::size_t>(count_) * 4, 0.0f);
    const std::size_t kept = std::min(order.size(), static_cast<std::size_t>(count_));
    for (std::size_t k = 0; k < kept; ++k) std::copy_n(boxes.data() + order[k] * 4, 4, result.data() + k * 4);
    store_floats(out, result);
  }

 private:
  std::int64_t count_;
};

kernel_ptr make_top_rois(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::top_rois_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) || op->max_rois() < 0) return nullptr;
  return std::make_unique<top_rois_kernel>(op->max_rois());
}

}  // namespace

INFERIUM_COMPUTE_KERNEL(detect_detectron_prior_grid_generator_v6, "detectron_prior_grid_generator", "opset6",
                        make_prior_grid);
INFERIUM_COMPUTE_KERNEL(detect_detectron_topk_rois_v6, "detectron_topk_rois", "opset6", make_top_rois);

}  // namespace inferium::compute::detect
