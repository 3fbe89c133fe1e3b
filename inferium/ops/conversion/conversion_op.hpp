#pragma once
// The graph operation that changes the element type of a tensor: one input, one output of the
// destination element type with the input's partial shape. On the host it converts element by
// element; it carries value bounds over (mapping the largest value of the input type to the
// largest value of the output type) and passes value symbols through.

#include <memory>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(conversion)

class INFERIUM_API element_type_conversion_op : public op_base {
 public:
  // The operation-set form: destination type 0 until the attribute is read; not validated.
  element_type_conversion_op() = default;
  // Connects the input, stores the destination type and validates.
  element_type_conversion_op(const graph::output_port& input, core::element_type destination);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }

  // Output 0 := (destination type, shape of input 0); the input's element type is not checked.
  void validate_node() override;
  // Exactly one input, else the node's input-count check failure.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // One output and one input tensor (check failures otherwise). Output 0 takes input 0's shape and
  // receives the values converted to its own element type; false for an empty output handle or an
  // unsupported pair.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  // The first output list shares input 0's value symbols; false, with nothing changed, when the
  // input has none.
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  // Whether the pair (input 0 type, output 0 type) is one the operation declares evaluable; a
  // narrower set than the host conversion accepts.
  bool has_evaluate() const override;

  core::element_type destination_element_type() const { return destination_element_type_; }
  void set_destination_element_type(core::element_type type) { destination_element_type_ = type; }

 private:
  bool evaluate_bound(graph::tensor_list& outputs, const core::tensor_handle& bound) const;

  core::element_type destination_element_type_{0};
};

// The serialised name of the destination-type attribute.
inline constexpr const char* destination_element_type_attribute_name = "destination_type";

// A validated conversion node reading `input`, owned by a shared pointer made in one allocation.
INFERIUM_API std::shared_ptr<element_type_conversion_op> make_element_type_conversion_op(
    const graph::output_port& input, core::element_type destination);

// True when the node's class is the conversion class or derives from it; false for no node.
INFERIUM_API bool is_element_type_conversion_op(graph::node_ptr node);

}  // namespace inferium::ops
