/*
 * Keeps a declared element type and shape as members and copies them to output 0 whenever the node
 * is validated. Changing a member therefore does not reach the output until the next validation.
 * The layout is not a member: it is read from the attributes of output 0's descriptor and written
 * through the output port.
 */
#include "inferium/graph/graph_input_node.hpp"

#include <sstream>

#include "inferium/core/text_value_adapter.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/shape_attribute_adapter.hpp"

namespace inferium::graph {

namespace {
constexpr const char* shape_attribute_name = "shape";
constexpr const char* element_type_attribute_name = "element_type";
constexpr const char* shape_fits_condition = "layout fits the new shape";
constexpr const char* shape_fits_open = "shape ";
constexpr const char* shape_fits_node = " of ";
constexpr const char* shape_fits_layout = " does not fit its layout '";
constexpr const char* shape_fits_close = "'";
}  // namespace

graph_input_node::graph_input_node(core::element_type type, const core::partial_shape& shape)
    : declared_shape_(shape), declared_type_(type) {
  run_validation();
}

const core::type_info_record& graph_input_node::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("graph_input", graph_class_version, &common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

void graph_input_node::validate_node() { set_output_type(0, declared_type_, declared_shape_); }

// The inputs serve only the count check; the copy is built from the declared members, not from
// output 0. After a shape change without validation, the copy's output already has the new shape
// while this node's output still has the old one. The layout is not passed on here.
node_ptr graph_input_node::clone_on_inputs(const output_port_list& inputs) const {
  check_input_count(inputs);
  return make_graph_input_node(declared_type_, declared_shape_);
}

std::shared_ptr<graph_input_node> make_graph_input_node(core::element_type type,
                                                        const core::partial_shape& shape) {
  return std::make_shared<graph_input_node>(type, shape);
}

bool graph_input_node::visit_attributes(core::attribute_visitor& visitor) {
  // Each attribute is handed over inside a scope of its name, under the visitor's qualified name.
  partial_shape_adapter shape(declared_shape_);
  visitor.begin_scope(shape_attribute_name);
  visitor.on_other_adapter(visitor.qualified_name(), shape);
  visitor.end_scope();
  // The type travels as text, and the name is parsed back only if the visitor changed it. A
  // visitor that merely reads leaves declared_type_ untouched. Nothing is validated here, so
  // output 0 keeps its former type and shape.
  const std::string before = core::element_type_name(declared_type_);
  std::string type_text = before;
  core::text_value_adapter type(type_text);
  visitor.begin_scope(element_type_attribute_name);
  visitor.on_enum_adapter(visitor.qualified_name(), type);
  visitor.end_scope();
  if (type_text != before) declared_type_ = core::element_type(core::element_type_from_name(type_text));
  return true;
}

core::layout graph_input_node::layout() const {
  // A default-constructed node has not been validated and may have no output yet, so the
  // descriptor is asked for only after this test.
  if (output_count() == 0) return core::layout_make_default();
  return layout_from_attributes(output_descriptor(0).attributes());
}

void graph_input_node::set_layout(const core::layout& layout) {
  output_port_set_layout(output_port(0), layout);
}

void graph_input_node::set_shape_checked(const core::partial_shape& shape) {
  const core::layout current = layout();
  // The test comes before the assignment, so a refused shape leaves declared_shape_ as it was.
  // set_declared_shape assigns without this test.
  if (!core::layout_fits_rank(current, shape)) {
    std::ostringstream message;
    message << shape_fits_open << shape << shape_fits_node;
    node_describe(message, *this) << shape_fits_layout << core::layout_to_text(current) << shape_fits_close;
    core::throw_check_failure(__FILE__, __LINE__, shape_fits_condition, core::empty_error_context,
                              message.str());
  }
  declared_shape_ = shape;
}

}  // namespace inferium::graph
