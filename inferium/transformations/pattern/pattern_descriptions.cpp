/*
 * Writes pattern nodes and type lists as text straight to the caller's stream and returns that
 * stream, so calls can be chained. One file-local function writes a type record for both the node
 * text and the type-list text, which keeps a type spelled the same in each. Inputs are written as
 * ports and not described in turn, so the output never walks the graph.
 */
#include "inferium/transformations/pattern/pattern_descriptions.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* version_separator = "::";
constexpr const char* item_separator = ", ";
constexpr const char* list_open = "{";
constexpr const char* list_close = "}";
constexpr const char* inputs_open = " (";
constexpr const char* inputs_to_outputs = ") -> (";
constexpr const char* outputs_close = ")";

std::ostream& record_text(const core::type_info_record& record, std::ostream& out) {
  // A null version and an empty one both count as no version; the null test has to come first
  // because the second reads a character.
  if (record.version != nullptr && record.version[0] != '\0') out << record.version << version_separator;
  return out << record.name;
}

}  // namespace

std::ostream& node_type_text(const graph::node_base& node, std::ostream& out) {
  return record_text(node.node_type_info(), out);
}

std::ostream& op_kind_pattern_type_list_text(const type_list& types, std::ostream& out) {
  // No types write nothing, one type stands bare, and types a and b give {a, b}.
  const bool enclosed = types.size() >= 2;
  if (enclosed) out << list_open;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i != 0) out << item_separator;
    record_text(types[i], out);
  }
  if (enclosed) out << list_close;
  return out;
}

std::ostream& pattern_node_describe(const graph::node_base& node, std::ostream& out, std::int32_t depth) {
  node_type_text(node, out) << ' ' << node.given_name();
  // Any non-zero depth, negative ones included, gives the same single level of detail.
  if (depth == 0) return out;
  out << inputs_open;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (i != 0) out << item_separator;
    out << node.input_source(i);
  }
  out << inputs_to_outputs;
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    if (i != 0) out << item_separator;
    out << node.output_element_type(i) << node.output_partial_shape(i);
  }
  return out << outputs_close;
}

}  // namespace inferium::transformations
