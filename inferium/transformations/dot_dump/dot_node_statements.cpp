// Node statements of the dot dump: the identifier, the attribute list and the label, whose
// content the label flags choose.

#include <algorithm>
#include <mutex>
#include <sstream>

#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/host/env_settings.hpp"
#include "inferium/transformations/dot_dump/dot_graph_dump_step.hpp"

namespace inferium::transformations {

namespace {

// The text pieces of a node statement. They go into the file as written here, while every name or
// value taken from the model passes through dot_escape first.
constexpr const char* first_attribute_text = "shape=box";
constexpr const char* result_fill_text = "fillcolor=tan";
constexpr const char* result_style_text = "style=filled";
constexpr const char* other_color_text = "color=black";
constexpr const char* label_open_text = "label=\"";
constexpr const char* label_close_text = "\"";
constexpr const char* attribute_separator_text = " ";
constexpr const char* lead_in_text = "  ";
constexpr const char* before_attributes_text = " [";
constexpr const char* statement_end_text = "]\n";
// Two characters, a backslash and an n, which dot reads as a line break inside a label. It must be
// written after escaping; passed through dot_escape, its backslash would be doubled and the label
// would show it as text.
constexpr const char* label_part_separator_text = "\\n";
constexpr const char* given_name_prefix_text = "given name is: ";
constexpr const char* generated_name_prefix_text = "auto: ";
constexpr const char* type_prefix_text = "type name: ";
constexpr const char* inputs_prefix_text = "input tensor ids:";
constexpr const char* outputs_prefix_text = "output tensor ids:";
constexpr const char* type_separator_text = "::";
constexpr const char* identity_open_text = "(";
constexpr const char* identity_close_text = ") ";
constexpr const char* tensor_separator_text = ", ";
constexpr const char* name_separator_text = ", ";
constexpr const char* node_attributes_prefix_text = "\\nruntime: ";
constexpr const char* input_line_text = "\\nin ";
constexpr const char* output_line_text = "\\nout ";
constexpr const char* after_index_text = ": ";
constexpr const char* before_output_index_text = ".";
constexpr const char* type_open_text = "<";
constexpr const char* type_close_text = ">";
constexpr const char* empty_value_text = "empty";
constexpr const char* symbol_open_text = "#";
constexpr const char* symbol_close_text = ":";
constexpr const char* unknown_symbol_text = "#?:";

// Each flag defaults to false, so with none of the variables set a label holds only the names and
// the type.
dot_label_flags read_label_flags() {
  dot_label_flags f;
  f.shapes = host::read_env_flag(dot_shapes_variable, false);
  f.element_types = host::read_env_flag(dot_element_types_variable, false);
  f.port_indices = host::read_env_flag(dot_port_indices_variable, false);
  f.runtime_attributes = host::read_env_flag(dot_runtime_attributes_variable, false);
  f.value_bounds = host::read_env_flag(dot_value_bounds_variable, false);
  f.verbose_prefixes = host::read_env_flag(dot_verbose_variable, false);
  f.tensor_identities = host::read_env_flag(dot_tensors_variable, false);
  return f;
}

// Writes the descriptor's address as a decimal number, then its names. The number tells tensors
// apart within one process but differs from run to run. Names are sorted before they are escaped,
// so their order does not depend on how the descriptor stores them.
void write_tensor_identity(std::ostream& out, const graph::tensor_descriptor& descriptor) {
  out << identity_open_text << reinterpret_cast<std::uintptr_t>(&descriptor) << identity_close_text;
  std::vector<std::string> names(descriptor.names().begin(), descriptor.names().end());
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = dot_escape(name);
  out << join_texts(names, name_separator_text);
}

}  // namespace

// The environment is read under call_once, so concurrent first callers all get the same filled
// flags, and a variable changed afterwards has no effect in this process.
const dot_label_flags& process_dot_label_flags() {
  static std::once_flag once;
  static dot_label_flags flags;
  std::call_once(once, [] { flags = read_label_flags(); });
  return flags;
}

// Flags set on the step replace the process-wide ones as a whole; the two sets are not merged, and
// the environment is not consulted while they are set.
const dot_label_flags& dot_graph_dump_step::label_flags() const {
  return label_flags_ ? *label_flags_ : process_dot_label_flags();
}

// Must be applied exactly once to each text, since a second pass would double the backslashes of
// the first. For example, the three characters a, quote, b become a, backslash, quote, b.
std::string dot_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The cast below matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
  // negative there, count as less than 0x20 and be blanked.
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string dot_identifier(const std::string& name) { return "\"" + dot_escape(name) + "\""; }

std::string join_texts(const std::vector<std::string>& texts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// The separator is written unescaped, so a caller may pass the label line break. The first entry
// is preceded by a blank in place of the separator: keys k1 and k2 with a comma separator give "
// k1<v1>, k2<v2>", and an empty map gives an empty text.
std::string runtime_attributes_text(const core::property_map& attributes, const std::string& separator) {
  std::ostringstream out;
  bool first = true;
  for (const auto& [key, value] : attributes) {
    out << (first ? attribute_separator_text : separator.c_str()) << dot_escape(key);
    first = false;
    std::string text;
    // Runtime attributes supply their own text, so they are tested before the general print. An
    // empty value gets a fixed word, and only what is left is printed through the value itself.
    if (graph::any_value_holds_runtime_attribute(value)) {
      text = graph::any_value_as_runtime_attribute(value).attribute_to_text();
    } else if (value.is_empty()) {
      text = empty_value_text;
    } else {
      std::ostringstream printed;
      value.print(printed);
      text = printed.str();
    }
    out << type_open_text << dot_escape(text) << type_close_text;
  }
  return out.str();
}

// Puts the symbol number before each non-static dimension that has a symbol, such as "#3:" ahead
// of the dimension's own text. Static dimensions get no number.
std::string shape_text_with_symbols(const core::partial_shape& shape, const symbol_number_map& numbers) {
  std::ostringstream out;
  // A dynamic rank leaves no dimension list to walk, so the fixed text is the whole result.
  if (!core::partial_shape_rank_is_static(shape)) {
    out << core::shape_dynamic_rank_text;
    return out.str();
  }
  out << core::shape_open_text;
  const auto& dimensions = core::partial_shape_dimensions(shape);
  for (std::size_t i = 0; i < dimensions.size(); ++i) {
    if (i > 0) out << core::shape_separator_text;
    const core::dimension& d = dimensions[i];
    if (!core::dimension_is_static(d) && core::dimension_has_symbol(d)) {
      // Numbers are stored under the root symbol, so symbols that share a root show the same
      // number. A root the map does not hold prints as "#?:".
      auto found = numbers.find(core::dimension_symbol_root(core::dimension_symbol(d)));
      if (found != numbers.end()) {
        out << symbol_open_text << found->second << symbol_close_text;
      } else {
        out << unknown_symbol_text;
      }
    }
    core::dimension_print(out, d);
  }
  out << core::shape_close_text;
  return out.str();
}

// Returns an empty text for a node already declared, so callers can append the result without a
// test. The node is recorded only after its statement was built, so an exception from building
// leaves it undeclared. The set holds the pointers themselves, which keeps an address from being
// reused by another node during the dump.
std::string declare_node_once(dot_graph_dump_step& step, const graph::node_ptr& node) {
  if (step.declared_nodes().count(node) != 0) return "";
  std::string text = step.node_statement_text(node);
  step.declared_nodes().insert(node);
  return text;
}

// Collects the attributes, with the label as the last one, and joins them with blanks. A plain
// node named add_3 gives a line like: "add_3" [shape=box color=black label="..."]. The identifier
// is the generated name, so edge statements have to use that name as well.
std::string dot_graph_dump_step::node_statement_text(const graph::node_ptr& node) {
  std::vector<std::string> attributes{first_attribute_text};
  if (graph::node_class_test_c(node)) {
    attributes.emplace_back(result_fill_text);
    attributes.emplace_back(result_style_text);
  } else {
    attributes.emplace_back(other_color_text);
  }
  std::ostringstream label;
  label << label_open_text << node_label_text(node);
  const dot_label_flags& f = label_flags();
  // Port texts need at least one of these three flags. The runtime attributes of ports and the
  // value bounds only add to them, so those two flags alone bring no port text into the label.
  if (f.shapes || f.element_types || f.port_indices) {
    if (f.port_indices) {
      // With types and shapes on, an input line reads "in 0: <type>shape: add_3.1", where add_3.1
      // stands for output 1 of the producing node add_3.
      for (std::uint64_t p = 0; p < node->input_count(); ++p) {
        label << input_line_text << p << after_index_text;
        if (f.element_types)
          label << type_open_text << core::element_type_name(node->input_element_type(p)) << type_close_text;
        if (f.shapes) label << shape_text_with_symbols(node->input_partial_shape(p), symbol_numbers());
        const graph::const_output_port source = node->input_source(p);
        label << after_index_text << dot_escape(source.node()->generated_name()) << before_output_index_text
              << source.index();
        if (f.runtime_attributes) {
          label << runtime_attributes_text(node->input_port(p).entry_attributes(), name_separator_text);
        }
      }
    }
    // Only the port flag starts a new line for each output; without it the output texts continue
    // the label's current line.
    for (std::uint64_t q = 0; q < node->output_count(); ++q) {
      if (f.port_indices) label << output_line_text << q << after_index_text;
      if (f.element_types)
        label << type_open_text << core::element_type_name(node->output_element_type(q)) << type_close_text;
      if (f.shapes) label << shape_text_with_symbols(node->output_partial_shape(q), symbol_numbers());
      if (f.runtime_attributes)
        label << runtime_attributes_text(node->output_descriptor(q).attributes(), name_separator_text);
      if (f.value_bounds) label << output_value_info_text(*node, q, symbol_numbers());
    }
  }
  // The hook writes into the still open quoted label, so it has to escape its own text; an
  // unescaped quote would end the label early.
  auto hook = type_label_hooks().find(node->node_type_info());
  if (hook != type_label_hooks().end()) hook->second(node.get(), label);
  label << label_close_text;
  attributes.push_back(label.str());
  // Runs last, on the complete list, so it can replace or drop any attribute, the label included.
  // Its entries are joined as they are, without escaping.
  if (label_function()) label_function()(node.get(), attributes);
  return std::string(lead_in_text) + dot_identifier(node->generated_name()) + before_attributes_text +
         join_texts(attributes, attribute_separator_text) + statement_end_text;
}

// Names come first, then the type as version::name. Given name "out", generated name "Add_7" and
// type "Add" of version "v1" make the lines out, Add_7 and v1::Add. When both names are equal the
// second line is left out.
std::string dot_graph_dump_step::node_label_text(const graph::node_ptr& node) {
  const dot_label_flags& f = label_flags();
  const auto prefix = [&](const char* text) { return f.verbose_prefixes ? text : ""; };
  std::ostringstream out;
  const std::string& given = node->given_name();
  out << prefix(given_name_prefix_text) << dot_escape(given);
  if (node->generated_name() != given) {
    out << label_part_separator_text << prefix(generated_name_prefix_text)
        << dot_escape(node->generated_name());
  }
  const core::type_info_record& record = node->node_type_info();
  // Version and name may be null pointers; they are replaced by an empty text because building a
  // std::string from null is undefined.
  out << label_part_separator_text << prefix(type_prefix_text)
      << dot_escape(record.version ? record.version : "") << type_separator_text
      << dot_escape(record.name ? record.name : "");
  // Each heading is written only when there is a port to list, so a node without inputs gets no
  // empty input line.
  if (f.tensor_identities) {
    if (node->input_count() > 0) {
      out << label_part_separator_text << prefix(inputs_prefix_text);
      for (std::uint64_t i = 0; i < node->input_count(); ++i) {
        if (i > 0) out << tensor_separator_text;
        write_tensor_identity(out, node->input_descriptor(i));
      }
    }
    if (node->output_count() > 0) {
      out << label_part_separator_text << prefix(outputs_prefix_text);
      for (std::uint64_t q = 0; q < node->output_count(); ++q) {
        if (q > 0) out << tensor_separator_text;
        write_tensor_identity(out, node->output_descriptor(q));
      }
    }
  }
  // Unlike the port attributes, these depend on their own flag alone, and each entry after the
  // first starts a new label line.
  if (f.runtime_attributes && !node->attributes().empty()) {
    out << node_attributes_prefix_text
        << runtime_attributes_text(node->attributes(), label_part_separator_text);
  }
  return out.str();
}

}  // namespace inferium::transformations
