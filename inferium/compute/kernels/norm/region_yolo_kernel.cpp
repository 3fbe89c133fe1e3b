// Kernel of the region layer of the detection heads: per region of a [N, C, H, W] feature map,
// the logistic function on the two centre offsets and on the objectness score, and on the class
// scores either the normalised exponential across the classes (do_softmax, all `num` regions) or
// the logistic function (the regions listed in `mask`). Box sizes pass unchanged; the output
// holds the regions in the input's order, in the node's output shape. Regions and runs of their
// positions go over the run's threads.

#include <algorithm>
#include <cmath>

#include "inferium/compute/kernels/norm/norm_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/detection/channel_layout_op.hpp"

namespace inferium::compute::norm {
namespace {

inline float logistic(float v) { return 1.0f / (1.0f + std::exp(-v)); }

class region_yolo_kernel final : public kernel {
 public:
  region_yolo_kernel(std::int64_t coords, std::int64_t classes, std::int64_t regions, bool softmax,
                     std::int32_t start_axis, std::int32_t end_axis)
      : coords_(coords),
        classes_(classes),
        regions_(regions),
        softmax_(softmax),
        start_(start_axis),
        end_(end_axis) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs.at(0));
    INFERIUM_CHECK(shape.size() == 4, "The region layer needs a 4-dimensional input");
    const auto entry = static_cast<std::size_t>(coords_ + classes_ + 1);
    const auto regions = static_cast<std::size_t>(regions_);
    const std::size_t plane = shape[2] * shape[3];
    const std::size_t batch_in = shape[1] * plane, batch_out = regions * entry * plane;
    INFERIUM_CHECK(regions * entry <= shape[1], "The region layer needs ", regions * entry, " channels, not ",
                   shape[1]);
    core::static_shape out_shape;
    if (softmax_) {
      const std::size_t start = normalized_axis(start_, 4), end = normalized_axis(end_, 4);
      for (std::size_t k = 0; k < 4; ++k) {
        if (k <= start || k > end)
          out_shape.push_back(shape[k]);
        else
          out_shape.back() *= shape[k];
      }
    } else {
      out_shape = {shape[0], regions * entry, shape[2], shape[3]};
    }
    std::size_t out_count = 1;
    for (std::uint64_t d : out_shape) out_count *= d;
    INFERIUM_CHECK(out_count == shape[0] * batch_out, "The region layer's output does not hold its regions");
    const float_input x(inputs.at(0));
    float_output y(output_shaped(outputs, 0, out_shape));
    // Parts of a region's positions: every value of a position is its own (the softmax runs across
    // the classes of one position), so the bits are those of one thread.
    const std::size_t chunk = 256, chunks = (plane + chunk - 1) / chunk;
    const auto items = static_cast<std::int64_t>(shape[0] * regions * chunks);
    const float* from = x.data();
    float* to = y.data();
    parallel_parts(items, 1, [&](std::int64_t begin, std::int64_t end) {
      for (auto item = static_cast<std::size_t>(begin); item < static_cast<std::size_t>(end); ++item) {
        const std::size_t b = item / (regions * chunks), r = item / chunks % regions;
        const std::size_t first = item % chunks * chunk, last = std::min(plane, first + chunk);
        const float* in = from + b * batch_in + r * entry * plane;
        float* region = to + b * batch_out + r * entry * plane;
        for (std::size_t k = 0; k < entry; ++k)
          std::copy(in + k * plane + first, in + k * plane + last, region + k * plane + first);
        for (std::size_t k = 0; k < 2; ++k)
          for (std::size_t i = first; i < last; ++i) region[k * plane + i] = logistic(region[k * plane + i]);
        float* objectness = region + static_cast<std::size_t>(coords_) * plane;
        for (std::size_t i = first; i < last; ++i) objectness[i] = logistic(objectness[i]);
        float* scores = objectness + plane;
        const auto classes = static_cast<std::size_t>(classes_);
        if (!softmax_) {
          for (std::size_t c = 0; c < classes; ++c)
            for (std::size_t i = first; i < last; ++i)
              scores[c * plane + i] = logistic(scores[c * plane + i]);
          continue;
        }
        for (std::size_t i = first; i < last; ++i) {
          float top = -INFINITY;
          for (std::size_t c = 0; c < classes; ++c) top = std::max(top, scores[c * plane + i]);
          double sum = 0;
          for (std::size_t c = 0; c < classes; ++c) {
            const float e = std::exp(scores[c * plane + i] - top);
            scores[c * plane + i] = e;
            sum += e;
          }
          for (std::size_t c = 0; c < classes; ++c)
            scores[c * plane + i] = static_cast<float>(scores[c * plane + i] / sum);
        }
      }
    });
    y.finish();
  }

 private:
  std::int64_t coords_, classes_, regions_;
  bool softmax_;
  std::int32_t start_, end_;
};

kernel_ptr make_region_yolo_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::channel_layout_op*>(&node);
  if (op == nullptr || !is_float_kernel_type(node.input_element_type(0))) return nullptr;
  if (op->first_channel_term() < 2 || op->second_channel_term() < 0) return nullptr;
  const std::int64_t regions =
      op->flatten_mode() ? op->layout_count() : static_cast<std::int64_t>(op->entry_list().size());
  if (regions < 0) return nullptr;
  return std::make_unique<region_yolo_kernel>(op->first_channel_term(), op->second_channel_term(), regions,
                                              op->flatten_mode(), op->flatten_start_axis(),
                                              op->flatten_end_axis());
}

}  // namespace
}  // namespace inferium::compute::norm

void inferium::compute::norm::add_region_yolo_kernels(inferium::compute::kernel_table& table) {
  table.add("region_yolo", "opset1", inferium::compute::norm::make_region_yolo_kernel);
}
