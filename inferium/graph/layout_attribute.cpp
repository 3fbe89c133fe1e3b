/*
 * Keeps a layout in the runtime attributes of a node's output, under a key taken from the text of
 * the class record. Reading falls back to the default layout when the map has no entry, and the
 * setter removes the entry for a default layout, so an absent entry and a default one read the
 * same. The setter checks the kind of node first and the rank last, just before it stores.
 */
#include "inferium/graph/layout_attribute.hpp"

#include "inferium/core/text_value_adapter.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::graph {

namespace {
constexpr const char* visit_name = "layout";
constexpr const char* layout_owner_condition = "node is a graph input or a result";
constexpr const char* layout_owner_message = "layouts are kept on graph inputs and results only";
constexpr const char* layout_rank_condition = "layout fits the output rank";
constexpr const char* layout_rank_open = "layout ";
constexpr const char* layout_rank_middle = " does not fit the shape ";
constexpr const char* layout_rank_port = " of ";
}  // namespace

const core::type_info_record& layout_attribute::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("layout", "attribute1", nullptr);
    // Asking for the hash inside the initializer places that work in the one run the language
    // grants a function-local static, even when threads arrive together.
    r.get_hash();
    return r;
  }();
  return record;
}

const std::string& layout_attribute::key() {
  static const std::string text = type_info().to_text();
  return text;
}

bool layout_attribute::visit_attributes(core::attribute_visitor& visitor) {
  const std::string before = core::layout_to_text(value);
  std::string text = before;
  visitor.begin_scope(visit_name);
  // The qualified name is taken while the scope is open, so it is formed with "layout" in effect.
  const std::string name = visitor.qualified_name();
  core::text_value_adapter adapter(text);
  visitor.on_enum_adapter(name, adapter);
  visitor.end_scope();
  // A visitor that only reads leaves the text equal, and the value is then not parsed again.
  if (text != before) value = core::layout_parse(text);
  return true;
}

core::layout layout_from_attributes(const core::property_map& attributes) {
  auto it = attributes.find(layout_attribute::key());
  if (it == attributes.end()) return core::layout_make_default();
  return it->second.as<layout_attribute>().value;
}

core::layout output_port_layout(const const_output_port& port) {
  return layout_from_attributes(port.attributes());
}

void output_port_set_layout(const output_port& port, const core::layout& layout) {
  const node_base* node = port.node();
  const bool owner_ok = dynamic_cast<const graph_input_node*>(node) != nullptr ||
                        dynamic_cast<const result_node*>(node) != nullptr;
  if (!owner_ok) {
    core::throw_check_failure(__FILE__, __LINE__, layout_owner_condition, core::empty_error_context,
                              layout_owner_message);
  }
  core::property_map& attributes = port.attributes();
  // Handled before the rank check: a default layout is accepted for whatever shape, and erasing a
  // missing key does nothing.
  if (core::layout_is_default(layout)) {
    attributes.erase(layout_attribute::key());
    return;
  }
  if (!core::layout_fits_rank(layout, port.partial_shape())) {
    core::throw_check_failure(
        __FILE__, __LINE__, layout_rank_condition, core::empty_error_context,
        core::message_parts(layout_rank_open, core::layout_to_text(layout), layout_rank_middle,
                            port.partial_shape(), layout_rank_port, port));
  }
  attributes[layout_attribute::key()] = make_attribute_value(layout_attribute(layout));
}

}  // namespace inferium::graph
