// Anchor boxes with a layer size known only when the model runs: the output [2, 4 H W P] gets its
// shape from the layer-size tensor, then the operation's host evaluation fills it (it computes
// into an output of its final shape and does not shape one itself).

#include "inferium/compute/kernels/detect/detect_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/detection/anchor_box_ops.hpp"
#include "inferium/ops/detection/explicit_anchor_box_op.hpp"
#include "inferium/ops/reference/anchor_box_kernel.hpp"

namespace inferium::compute::detect {
namespace {

class anchor_box_kernel final : public kernel {
 public:
  anchor_box_kernel(const graph::node_base& node, std::int64_t boxes_per_position)
      : node_(node), boxes_per_position_(boxes_per_position) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const std::vector<std::int64_t> layer = graph::tensor_values_as_int64(inputs[0]);
    INFERIUM_CHECK(layer.size() >= 2 && layer[0] >= 0 && layer[1] >= 0,
                   "anchor boxes need a layer height and width that are not negative");
    const auto values = static_cast<std::uint64_t>(4 * layer[0] * layer[1] * boxes_per_position_);
    output_shaped(outputs, 0, {2, values});
    if (!node_.evaluate_on_host(outputs, inputs)) {
      INFERIUM_THROW("anchor boxes take layer and image sizes of an integer type");
    }
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
  std::int64_t boxes_per_position_;
};

kernel_ptr make_anchor_boxes(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::anchor_box_op_common*>(&node);
  if (op == nullptr || !op->has_evaluate()) return nullptr;
  return std::make_unique<anchor_box_kernel>(node, ops::anchor_box_count(op->attributes()));
}

kernel_ptr make_explicit_anchor_boxes(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::explicit_anchor_box_op*>(&node);
  if (op == nullptr || !op->has_evaluate()) return nullptr;
  return std::make_unique<anchor_box_kernel>(node,
                                             static_cast<std::int64_t>(op->attributes().box_widths.size()));
}

}  // namespace

void add_anchor_box_kernels(kernel_table& table) {
  table.add("prior_box", "opset1", make_anchor_boxes);
  table.add("prior_box", "opset8", make_anchor_boxes);
  table.add("prior_box_clustered", "opset1", make_explicit_anchor_boxes);
}

}  // namespace inferium::compute::detect
