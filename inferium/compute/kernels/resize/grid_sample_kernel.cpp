// Grid sampling of f32 data and grid over the run's threads: parts of the output's rows of one
// image, each sampled by the operation's own kernel (ops/reference/grid_sampling_kernel.hpp) from
// the rows of the grid it reads, into a part of the thread's own ([C, rows, Wo]) and then into
// the output's channels. Each output value depends on its grid position and the data alone, so the
// bits are the evaluation's on any thread count. Other element types take the host evaluation.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/grid_sampling_kernel.hpp"
#include "inferium/ops/resize/grid_sampling_op.hpp"

namespace inferium::compute::norm {
namespace {

class grid_sample_kernel final : public kernel {
 public:
  explicit grid_sample_kernel(const ops::grid_sampling_op& node) : node_(node), settings_(node.settings()) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(inputs.size() == 2 && outputs.size() == 1, "Grid sampling reads the data and the grid");
    const core::static_shape& data = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& grid = core::tensor_handle_shape(inputs[1]);
    if (data.size() != 4 || grid.size() != 4 || grid[3] != 2 || grid[0] != data[0] ||
        !core::tensor_handle_is_dense(inputs[0]) || !core::tensor_handle_is_dense(inputs[1])) {
      // The evaluation reports what is wrong.
      make_host_evaluation_kernel(node_)->run(outputs, inputs, context);
      return;
    }
    const std::uint64_t n = data[0], c = data[1], out_h = grid[1], out_w = grid[2];
    core::tensor_handle& out = output_shaped(outputs, 0, core::static_shape{n, c, out_h, out_w});
    if (n * c * out_h * out_w == 0) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const auto* g = static_cast<const float*>(core::tensor_handle_data(inputs[1]));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const std::uint64_t image = c * data[2] * data[3], plane = out_h * out_w;
    // Items: output rows of an image; a part samples its rows of one image at a time.
    const auto least =
        static_cast<std::int64_t>(std::max<std::uint64_t>(1, 4096 / std::max<std::uint64_t>(1, c * out_w)));
    parallel_parts(static_cast<std::int64_t>(n * out_h), least, [&](std::int64_t begin, std::int64_t end) {
      std::vector<float> part;
      for (auto first = static_cast<std::uint64_t>(begin); first < static_cast<std::uint64_t>(end);) {
        const std::uint64_t b = first / out_h, row = first % out_h;
        const std::uint64_t rows =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(end) - first, out_h - row);
        const ops::grid_sampling_extents e{1,
                                           static_cast<std::int64_t>(c),
                                           static_cast<std::int64_t>(data[2]),
                                           static_cast<std::int64_t>(data[3]),
                                           static_cast<std::int64_t>(rows),
                                           static_cast<std::int64_t>(out_w)};
        part.resize(c * rows * out_w);
        ops::grid_sampling_kernel(x + b * image, g + (b * out_h + row) * out_w * 2, part.data(), e,
                                  settings_);
        for (std::uint64_t k = 0; k < c; ++k)
          std::memcpy(y + (b * c + k) * plane + row * out_w, part.data() + k * rows * out_w,
                      rows * out_w * sizeof(float));
        first += rows;
      }
    });
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const ops::grid_sampling_op& node_;
  ops::grid_sampling_settings settings_;
};

kernel_ptr make_grid_sample(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::grid_sampling_op*>(&node);
  if (op == nullptr || node.input_count() != 2 || node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32)
    return make_host_evaluation_kernel(node);
  return std::make_unique<grid_sample_kernel>(*op);
}

}  // namespace
}  // namespace inferium::compute::norm

void inferium::compute::resize::add_grid_sample_kernels(inferium::compute::kernel_table& table) {
  table.add("grid_sample", "opset9", inferium::compute::norm::make_grid_sample);
}
