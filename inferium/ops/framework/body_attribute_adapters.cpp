/*
 * Four typed entry points share one template, which wraps the caller's field in an adapter and
 * shows it to the visitor. Whatever the visitor sets through the adapter lands directly in that
 * field.
 */
#include "inferium/ops/framework/body_attribute_adapters.hpp"

namespace inferium::ops {

namespace {

template <typename V>
void visit_field(core::attribute_visitor& visitor, const std::string& name, V& field) {
  // The scope opens first so that qualified_name() is read with this attribute's name in place.
  visitor.begin_scope(name);
  // The adapter is a local object, so it must not be used after this call returns.
  body_field_adapter<V> adapter(field);
  visitor.on_other_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}

}  // namespace

void visit_body_model_attribute(core::attribute_visitor& visitor, const std::string& name,
                                body_model_ptr& body) {
  visit_field(visitor, name, body);
}

void visit_input_description_list(core::attribute_visitor& visitor, const std::string& name,
                                  input_description_list& list) {
  visit_field(visitor, name, list);
}

void visit_output_description_list(core::attribute_visitor& visitor, const std::string& name,
                                   output_description_list& list) {
  visit_field(visitor, name, list);
}

void visit_special_body_ports(core::attribute_visitor& visitor, const std::string& name,
                              loop_special_ports& ports) {
  visit_field(visitor, name, ports);
}

}  // namespace inferium::ops
