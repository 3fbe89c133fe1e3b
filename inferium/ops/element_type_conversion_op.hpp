#pragma once
// The operation that converts its input's elements to a destination element type, and the type
// promotion that lets nodes over 16-bit floats be evaluated on 32-bit floats.

#include <memory>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

class element_type_conversion_op : public graph::node_base {
 public:
  // Connects the input, stores the destination type and validates.
  element_type_conversion_op(const graph::output_port& input, core::element_type destination);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  core::element_type destination_type() const { return destination_; }

 private:
  core::element_type destination_;
};

// True when the node has inputs and outputs, is not a conversion or a constant, and reads or
// produces a 16-bit float (brain or half).
bool node_needs_type_promotion(const graph::node_base& node);
// A copy of the node on the given inputs, each 16-bit float input first converted to f32 (a
// constant input into a new f32 constant).
graph::node_ptr node_with_promoted_types(const graph::node_base& node, const graph::output_port_list& inputs);

}  // namespace inferium::ops
