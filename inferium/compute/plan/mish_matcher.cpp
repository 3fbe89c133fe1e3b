#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/log_one_plus_exp_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"

namespace inferium::compute {

// Mish as networks exported without a mish operation write it, x tanh(softplus(x)) of the node's
// value: one step from the softplus, which with the product is all that reads the value. The
// group's kernel is null where there is none (make_mish_kernel).
fusion_group match_mish(const graph::node_base& value, const taken_map& taken) {
  fusion_group group;
  if (!is_f32_static(value)) return group;
  const std::set<graph::input_port>& readers = value.output_target_inputs(0);
  if (readers.size() != 2) return group;
  const graph::node_base* softplus = nullptr;
  const graph::node_base* product = nullptr;
  for (const graph::input_port& reader : readers) {
    const graph::node_base* n = reader.node();
    if (is_a<ops::log_one_plus_exp_op>(n)) {
      softplus = n;
    } else if (is_a<ops::multiply_op>(n)) {
      product = n;
    }
  }
  if (softplus == nullptr || product == nullptr) return group;
  const graph::node_base* tanh = only_reader(*softplus);
  if (!is_a<ops::hyperbolic_tangent_op>(tanh) || only_reader(*tanh) != product ||
      input_reading(*product, tanh) < 0 || input_reading(*product, &value) < 0)
    return group;
  const core::static_shape shape = value.output_static_shape(0);
  for (const graph::node_base* n : {softplus, tanh, product}) {
    if (taken.count(n) != 0 || !is_f32_static(*n) || n->output_static_shape(0) != shape) return group;
  }
  group.head = softplus;
  group.last = product;
  group.inner = {tanh};
  group.kernel = make_mish_kernel(shape);
  return group;
}

}  // namespace inferium::compute
