#pragma once
// The base of operations that own body models. Besides the bodies and their port descriptions it
// carries the flag by which the rewrite sweep decides whether to sweep the bodies as well. The
// one-body base below it adds the iteration count of the operations that repeat their body.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/ops/framework/op_accessors.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(multi_body_op_base)
INFERIUM_OP_DECLARE_BASE(single_body_op_base)

class INFERIUM_API multi_body_op_base : public op_base, public body_owner_part {
 public:
  static const core::type_info_record& type_info() { return multi_body_op_base_type_info(); }

  // The body at `index` (possibly empty); an index outside the list is a check failure.
  const body_model_ptr& multi_body_op_body(std::uint64_t index) const { return body(index); }
  const std::vector<body_model_ptr>& multi_body_op_bodies() const { return bodies(); }
  std::uint64_t multi_body_op_body_count() const { return body_count(); }

  // While set, rewrite sweeps also run on every body of the operation. Set at construction.
  bool enter_bodies = true;

 protected:
  // `body_count` empty bodies, no inputs, no outputs.
  explicit multi_body_op_base(std::uint64_t body_count) : body_owner_part(body_count) {}
  multi_body_op_base(const graph::output_port_list& inputs, std::uint64_t body_count)
      : op_base(inputs), body_owner_part(body_count) {}
};

// The operations of one body that they run a number of times (the loop, the sliced iteration):
// the body is `first_body()`, and the iteration count that validation learns is kept here.
class INFERIUM_API single_body_op_base : public multi_body_op_base {
 public:
  static const core::type_info_record& type_info() { return single_body_op_base_type_info(); }

  // Number of iterations found by the last validation, -1 while unknown. Copies carry it.
  std::int64_t num_iterations = -1;

 protected:
  // One empty body, no inputs, no outputs.
  single_body_op_base() : multi_body_op_base(1) {}
  explicit single_body_op_base(const graph::output_port_list& inputs) : multi_body_op_base(inputs, 1) {}
};

// The node as a body-owning operation, or null.
inline multi_body_op_base* as_multi_body_op(graph::node_base* node) {
  return dynamic_cast<multi_body_op_base*>(node);
}

// Calls `visit` with every node of the model in its order and, after each body-owning node, with
// every node of that node's bodies, at any depth.
template <typename F>
void for_each_node_in_bodies(graph::model& m, F&& visit) {
  for (const auto& node : m.ordered_nodes()) {
    visit(node);
    if (const auto* owner = dynamic_cast<const multi_body_op_base*>(node.get())) {
      for (const body_model_ptr& body : owner->multi_body_op_bodies()) {
        if (body != nullptr) for_each_node_in_bodies(*body, visit);
      }
    }
  }
}

}  // namespace inferium::ops
