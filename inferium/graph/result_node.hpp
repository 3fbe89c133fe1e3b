#pragma once
// The operation class whose instances mark the outputs of a model: one input, reading the output
// it marks, and one output with that output's element type and shape.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

class INFERIUM_API result_node : public node_base {
 public:
  result_node() = default;
  // Connects the input and creates the output; validation is left to the caller.
  explicit result_node(const output_port_list& inputs) : node_base(inputs, 1) {}

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override;
  node_ptr clone_on_inputs(const output_port_list& inputs) const override;
  // Copies the input into output 0, which is allocated when it is an empty handle.
  bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const override;
  // A result marks a model output; it is never replaced by a constant.
  bool can_fold_constants(const output_port_list&) const override { return false; }
};

// A validated result node reading `port`, owned by a shared pointer.
INFERIUM_API std::shared_ptr<result_node> make_result_node(const output_port& port);
// A result reading the node's default output.
INFERIUM_API std::shared_ptr<result_node> make_result_node_for_node(const node_ptr& node);

}  // namespace inferium::graph
