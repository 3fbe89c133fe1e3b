// Edge statements of the dot dump. Constants and graph inputs are drawn as a fresh small copy for
// every use; other producers are declared once and joined by an edge; an edge whose spread (the
// difference of the longest paths to the results the two ends share) exceeds the cut limit is
// drawn as two short stubs.

#include <algorithm>
#include <sstream>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/host/env_settings.hpp"
#include "inferium/transformations/dot_dump/dot_graph_dump_step.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* lead_in_text = "  ";
constexpr const char* edge_operator_text = " -> ";
constexpr const char* terminator_text = "\n";
constexpr const char* copy_prefix_text = "source";
constexpr const char* stub_source_prefix_text = "stubA";
constexpr const char* stub_target_prefix_text = "stubB";
// The stub attributes stop inside an open label quote; the node name follows, and stub_end_text
// closes both quote and bracket.
constexpr const char* stub_source_attributes_text = " [shape=larrow style=dashed color=gray label=\"";
constexpr const char* stub_target_attributes_text = " [shape=rarrow style=dashed color=gray label=\"";
constexpr const char* stub_end_text = "\"]\n";
constexpr const char* copy_first_attribute_text = "shape=plain";
constexpr const char* copy_second_attribute_text = "fontsize=\"9.0\"";
constexpr const char* kind_open_text = "color=\"";
constexpr const char* kind_input_text = "green";
constexpr const char* kind_other_text = "gray";
constexpr const char* label_open_text = "label=\"";
constexpr const char* label_close_text = "\"";
constexpr const char* copy_list_open_text = "[";
constexpr const char* attribute_separator_text = " ";
constexpr const char* statement_end_text = "]\n";
constexpr const char* port_label_open_text = " [label=\"";
constexpr const char* port_label_close_text = "\"]";
constexpr const char* spread_label_open_text = " [label=\"span ";
constexpr const char* spread_label_close_text = "\"]";
constexpr const char* type_open_text = "<";
constexpr const char* type_close_text = ">";
// The doubled backslash puts the two characters \n into the file, which Graphviz turns into a line
// break within the label, unlike terminator_text, which is a real newline.
constexpr const char* constant_values_prefix_text = "\\nvalues: ";

// An edge spanning more layers than this is cut into two stubs.
constexpr std::int64_t cut_spread = 20;

// Returns a reference into the table, or to one shared empty map when the node has no entry, so a
// missing node leads to a spread of 0 and an uncut edge.
const result_distance_map& distances_of(const result_distance_table& table, const graph::node_base* node) {
  static const result_distance_map none;
  auto found = table.find(node);
  return found == table.end() ? none : found->second;
}

}  // namespace

// Compares only results that both maps contain and keeps the largest absolute difference. With
// from {A: 5, B: 3} and to {A: 1, B: 2} the differences are 4 and 1, so the spread is 4. Without a
// common result it is 0.
std::int64_t result_distance_spread(const result_distance_map& from, const result_distance_map& to) {
  std::int64_t spread = 0;
  for (const auto& [result, length] : from) {
    auto other = to.find(result);
    if (other == to.end()) continue;
    const std::int64_t difference = other->second - length;
    spread = std::max(spread, difference < 0 ? -difference : difference);
  }
  return spread;
}

// The port label wins when both switches are on. Output 0 feeding input 2 gives [label="0 -> 2"],
// and a spread of 7 gives [label="span 7"]. An edge between neighbouring layers has spread 1 and
// gets no span label; with both switches off the text is empty and the edge stays plain.
std::string edge_label_text(const graph::node_base& target, std::uint64_t input_index, std::int64_t spread) {
  std::ostringstream out;
  if (host::read_env_flag(dot_edge_ports_variable, false)) {
    out << port_label_open_text << target.input_source(input_index).index() << edge_operator_text
        << input_index << port_label_close_text;
  } else if (host::read_env_flag(dot_edge_spread_variable, false) && spread > 1) {
    out << spread_label_open_text << spread << spread_label_close_text;
  }
  return out.str();
}

// Describes output 0 of the source: element type in angle brackets, then the shape with the step's
// symbol numbers, and for a constant its values on a further label line. value_flag counts only as
// zero or non-zero.
std::string source_summary_text(dot_graph_dump_step& step, const graph::node_ptr& source, int value_flag) {
  std::ostringstream out;
  out << type_open_text << core::element_type_name(source->single_output_element_type()) << type_close_text;
  out << shape_text_with_symbols(source->output_partial_shape(0), step.symbol_numbers());
  if (auto constant = std::dynamic_pointer_cast<graph::constant_node>(source)) {
    out << constant_values_prefix_text << constant_values_text(*constant, value_flag != 0);
  }
  return out.str();
}

// Appends the statements for all inputs of one node to the step's collected text. The caller must
// pass the same edge_counter for every node of a model, as the names of copies and stubs are made
// unique by it alone.
void write_input_edges(dot_graph_dump_step& step, const graph::node_ptr& node,
                       const result_distance_table& distances, std::uint64_t& edge_counter) {
  std::ostringstream& out = step.collected_text();
  const std::string target = dot_identifier(node->generated_name());
  for (std::uint64_t i = 0; i < node->input_count(); ++i) {
    const graph::node_ptr source = node->input_source_node(i);
    if (source == nullptr) continue;
    const std::int64_t d =
        result_distance_spread(distances_of(distances, source.get()), distances_of(distances, node.get()));
    // The cast test also accepts types derived from the graph input node, whereas named_input
    // below compares the type name. A derived input under another name is therefore drawn as a
    // copy, but in gray like a constant.
    const bool graph_input =
        core::type_info_record_is_castable(source->node_type_info(), graph::graph_input_node::type_info());
    if (graph::is_constant_node(source) || graph_input) {
      const std::string id = dot_identifier(copy_prefix_text + std::to_string(edge_counter));
      const bool named_input = source->type_name() == graph::graph_input_node::type_info().name;
      std::vector<std::string> attributes{copy_first_attribute_text, copy_second_attribute_text};
      attributes.push_back(std::string(kind_open_text) + (named_input ? kind_input_text : kind_other_text) +
                           label_close_text);
      attributes.push_back(std::string(label_open_text) + step.node_label_text(source) + terminator_text +
                           source_summary_text(step, source, 7) + label_close_text);
      // Runs after the built-in attributes are in the list and before the list is written, and
      // only for a source whose first output carries attributes of its own.
      if (step.label_function() && !source->output_descriptor(0).attributes().empty()) {
        step.label_function()(source.get(), attributes);
      }
      // The target is declared here as well, so that a node fed only by copies still shows its label.
      out << declare_node_once(step, node);
      out << lead_in_text << id << copy_list_open_text;
      for (const std::string& a : attributes)
        out << attribute_separator_text << a << attribute_separator_text;
      out << statement_end_text;
      out << lead_in_text << id << edge_operator_text << target << edge_label_text(*node, i, d)
          << terminator_text;
      // Moves on for each copy, so a constant read by three inputs appears as three separate
      // nodes. Direct edges leave the counter alone.
      ++edge_counter;
      continue;
    }
    const std::string source_id = dot_identifier(source->generated_name());
    // Both ends are declared ahead of the edge, since Graphviz would otherwise create an
    // undeclared end with default looks. Nodes already declared in this dump are not repeated.
    out << declare_node_once(step, source) << declare_node_once(step, node);
    // The limit itself is still drawn whole: spread 20 gives a direct edge, 21 gives stubs.
    if (d <= cut_spread) {
      out << lead_in_text << source_id << edge_operator_text << target << edge_label_text(*node, i, d)
          << terminator_text;
      continue;
    }
    // One number serves both halves of a cut edge: with the counter at 4 the stubs are named from
    // stubA4 and stubB4, so a reader of the file can pair them.
    const std::uint64_t k = edge_counter;
    const std::string stub_a = dot_identifier(stub_source_prefix_text + std::to_string(k));
    const std::string stub_b = dot_identifier(stub_target_prefix_text + std::to_string(k));
    // stub_a stands in for the source next to the target, and so carries the source's name; stub_b
    // does the reverse. The names are escaped because they land inside a quoted label.
    out << lead_in_text << stub_a << stub_source_attributes_text << dot_escape(source->generated_name())
        << stub_end_text;
    out << lead_in_text << stub_b << stub_target_attributes_text << dot_escape(node->generated_name())
        << stub_end_text;
    // The edge becomes source to stub_b and stub_a to target, with no statement joining the stubs,
    // so the layout is not stretched by the long link. Both halves repeat the same label.
    out << lead_in_text << source_id << edge_operator_text << stub_b << edge_label_text(*node, i, d)
        << terminator_text;
    out << lead_in_text << stub_a << edge_operator_text << target << edge_label_text(*node, i, d)
        << terminator_text;
    ++edge_counter;
  }
}

}  // namespace inferium::transformations
