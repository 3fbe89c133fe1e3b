#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"

namespace inferium::compute {

// A GELU of the node's value on its own (no kernel before it took it): one step, from the division
// or the cube that starts it (which reads the value as its input 0). The group's kernel is null
// when there is none. The operations are known by gelu_after's means, their classes.
fusion_group match_gelu(const graph::node_base& value, const taken_map& taken) {
  fusion_group group;
  if (!is_f32_static(value)) return group;
  fused_operation op;
  if (!gelu_after(value, value.output_target_inputs(0), taken, value.output_static_shape(0), op))
    return group;
  const graph::node_base* first = op.inner.front();
  if (input_reading(*first, &value) != 0) return group;
  group.head = first;
  group.last = op.node;
  group.inner = op.inner;
  group.kernel = make_gelu_kernel(op.what, value.output_static_shape(0));
  return group;
}

}  // namespace inferium::compute
