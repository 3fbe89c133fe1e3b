// Non-maximum suppression of every version of non_max_suppression: the node's host evaluation with
// the greedy selection of greedy_suppression.hpp in place of the host one. The evaluation keeps
// its checks of the run's tensors, its reading of every element type it takes and its outputs
// (the rows of the single-output forms padded with -1, the scores and the count of the scored
// forms), so the kernel writes what host evaluation writes; only the selection is faster.
// Rotated boxes (nms_rotated) keep the host evaluation.

#include <memory>
#include <optional>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/detect/greedy_suppression.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/detection/box_suppression_evaluation.hpp"

namespace inferium::compute::detect {
namespace {

class box_suppression_kernel final : public kernel {
 public:
  box_suppression_kernel(const graph::node_base& node, const ops::box_suppression_evaluation& how)
      : node_(node), how_(how) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    if (!ops::evaluate_box_suppression(node_, how_, outputs, inputs, select_suppressed_boxes)) {
      INFERIUM_THROW("The host device could not compute ", node_text(node_));
    }
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
  ops::box_suppression_evaluation how_;
};

kernel_ptr make_box_suppression(const graph::node_base& node) {
  const std::optional<ops::box_suppression_evaluation> how = ops::box_suppression_evaluation_of(node);
  if (!how.has_value() || how->layout == ops::suppression_box_layout::rotated ||
      !ops::box_suppression_has_evaluate(node)) {
    return make_host_evaluation_kernel(node);
  }
  return std::make_unique<box_suppression_kernel>(node, *how);
}

}  // namespace

void add_box_suppression_kernels(kernel_table& table) {
  for (const char* version : {"opset1", "opset3", "opset4", "opset5", "opset9"}) {
    table.add("non_max_suppression", version, make_box_suppression);
  }
}

}  // namespace inferium::compute::detect
