#include <cmath>
#include <optional>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"

namespace inferium::compute {

// Whether the two readers of `value`'s output are a sigmoid of it and the product of it with that
// sigmoid, the sigmoid read by the product alone: the swish that `op` then describes; with an
// hsigmoid in place of the sigmoid, as exported networks write hard swish, the hard swish; with a
// hard_sigmoid of constant alpha and beta (as converters write ONNX's HardSigmoid), its gate.
bool swish_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
                 const taken_map& taken, const core::static_shape& shape, fused_operation& op) {
  const graph::node_base* sigmoid = nullptr;
  const graph::node_base* product = nullptr;
  fused_operation::kind what = fused_operation::kind::swish;
  std::optional<double> alpha, beta;
  for (const graph::input_port& reader : readers) {
    const graph::node_base* n = reader.node();
    if (n == nullptr) return false;
    if (is_a<ops::logistic_op>(n)) {
      sigmoid = n;
    } else if (is_a<ops::clamped_ramp_op>(n)) {
      sigmoid = n;
      what = fused_operation::kind::hard_swish;
    } else if (is_a<ops::two_parameter_activation_op>(n) && reader.index() == 0 && n->input_count() == 3) {
      // Parameters of f32 (scalar_input), which are numbers: a NaN would make the gate of a zero NaN.
      alpha = scalar_input(*n, 1);
      beta = scalar_input(*n, 2);
      if (!alpha || !beta || std::isnan(*alpha) || std::isnan(*beta)) return false;
      sigmoid = n;
      what = fused_operation::kind::hard_sigmoid_gate;
    } else if (is_a<ops::multiply_op>(n)) {
      product = n;
    }
  }
  const std::uint64_t gate_inputs = what == fused_operation::kind::hard_sigmoid_gate ? 3 : 1;
  if (sigmoid == nullptr || product == nullptr || sigmoid->input_count() != gate_inputs ||
      product->input_count() != 2)
    return false;
  if (taken.count(sigmoid) != 0 || taken.count(product) != 0) return false;
  const graph::node_base* a = product->input_source_node_ptr(0);
  const graph::node_base* b = product->input_source_node_ptr(1);
  if (!((a == &value && b == sigmoid) || (a == sigmoid && b == &value))) return false;
  if (sigmoid->output_target_inputs(0).size() != 1) return false;
  for (const graph::node_base* n : {sigmoid, product}) {
    if (!is_f32_static(*n) || n->output_static_shape(0) != shape) return false;
  }
  op.what = what;
  if (what == fused_operation::kind::hard_sigmoid_gate) {
    op.low = static_cast<float>(*alpha);
    op.high = static_cast<float>(*beta);
  }
  op.node = product;
  op.sigmoid = sigmoid;
  return true;
}

}  // namespace inferium::compute
