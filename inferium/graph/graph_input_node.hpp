#pragma once
// The node through which data enters a model: no inputs, one output with the declared element
// type and partial shape.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

class INFERIUM_API graph_input_node : public node_base {
 public:
  // The operation-set form: element type code 0 and a static scalar shape, not validated.
  graph_input_node() = default;
  // Declares the type and shape and validates, so output 0 carries them.
  graph_input_node(core::element_type type, const core::partial_shape& shape);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override;
  node_ptr clone_on_inputs(const output_port_list& inputs) const override;

  const core::partial_shape& declared_shape() const { return declared_shape_; }
  core::element_type declared_element_type() const { return declared_type_; }
  void set_declared_element_type(core::element_type type) { declared_type_ = type; }
  void set_declared_shape(const core::partial_shape& shape) { declared_shape_ = shape; }
  // Hands the declared shape (through a partial-shape adapter) and the declared element type (as
  // its short name) to the visitor, and keeps what the visitor stores.
  bool visit_attributes(core::attribute_visitor& visitor) override;

  // The layout attached to output 0, or the default layout.
  core::layout layout() const;
  void set_layout(const core::layout& layout);
  // Replaces the declared shape when the attached layout fits its rank, else a check failure; the
  // output keeps its old shape until the node is validated again.
  void set_shape_checked(const core::partial_shape& shape);

 private:
  core::partial_shape declared_shape_;
  core::element_type declared_type_{0};
};

INFERIUM_API std::shared_ptr<graph_input_node> make_graph_input_node(core::element_type type,
                                                                     const core::partial_shape& shape);

}  // namespace inferium::graph
