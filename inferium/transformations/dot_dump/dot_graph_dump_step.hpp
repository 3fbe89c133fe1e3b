#pragma once
// A step that writes a model as a directed graph in the dot format, one file per model and one
// further file per body of every multi-body operation (written first), and never changes the
// model. Node statements carry labels whose content environment flags choose; constants and graph
// inputs are drawn as a small copy for every use; edges that would span many layers are cut into
// two stubs. Every identifier is quoted and every text that comes from the model is escaped, so
// that names holding quotes, braces, semicolons or line breaks still give a well-formed file.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

// Environment variables of the dump.
inline constexpr const char* dot_annotate_variable = "INFERIUM_DOT_DUMP_ANNOTATE";
inline constexpr const char* dot_shapes_variable = "INFERIUM_DOT_SHAPES";
inline constexpr const char* dot_element_types_variable = "INFERIUM_DOT_ELEMENT_TYPES";
inline constexpr const char* dot_port_indices_variable = "INFERIUM_DOT_PORTS";
inline constexpr const char* dot_runtime_attributes_variable = "INFERIUM_DOT_RUNTIME_ATTRIBUTES";
inline constexpr const char* dot_value_bounds_variable = "INFERIUM_DOT_VALUE_BOUNDS";
inline constexpr const char* dot_verbose_variable = "INFERIUM_DOT_VERBOSE";
inline constexpr const char* dot_tensors_variable = "INFERIUM_DOT_TENSORS";
inline constexpr const char* dot_edge_ports_variable = "INFERIUM_DOT_EDGE_PORTS";
inline constexpr const char* dot_edge_spread_variable = "INFERIUM_DOT_EDGE_SPREAD";
inline constexpr const char* dot_value_limit_variable = "INFERIUM_DOT_VALUE_LIMIT";
inline constexpr const char* dot_value_statistics_variable = "INFERIUM_DOT_VALUE_STATISTICS";

// The label flags, read once per process from the environment at the first label that needs them.
struct dot_label_flags {
  bool shapes = false;
  bool element_types = false;
  bool port_indices = false;
  bool runtime_attributes = false;
  bool value_bounds = false;
  bool verbose_prefixes = false;
  bool tensor_identities = false;
};
const dot_label_flags& process_dot_label_flags();
// The number of values a constant's text shows (default 7), read once per process.
std::int32_t process_value_display_limit();

struct symbol_address_hash {
  std::size_t operator()(const core::symbol_ref& s) const noexcept;
};
// Root dimension symbol -> its number in one dump (1, 2, 3, ... in the order first met).
using symbol_number_map = std::unordered_map<core::symbol_ref, std::int64_t, symbol_address_hash>;
// Node -> (graph result node -> longest consumer path length to it).
using result_distance_map = std::unordered_map<const graph::node_base*, std::int64_t>;
using result_distance_table = std::unordered_map<const graph::node_base*, result_distance_map>;

struct node_address_less {
  bool operator()(const graph::node_ptr& a, const graph::node_ptr& b) const { return a.get() < b.get(); }
};

class dot_graph_dump_step : public model_step {
 public:
  // May change the attribute list of every node statement (and of some per-use copies).
  using node_label_function = std::function<void(graph::node_base*, std::vector<std::string>&)>;
  using type_label_hook = std::function<void(graph::node_base*, std::ostream&)>;
  struct record_equal {
    bool operator()(const core::type_info_record& a, const core::type_info_record& b) const {
      return core::type_info_record_equal(a, b);
    }
  };
  using type_label_hook_map = std::unordered_map<core::type_info_record, type_label_hook,
                                                 core::type_info_record_hasher, record_equal>;

  dot_graph_dump_step(std::string file_name, node_label_function label_function, bool dump_option_flag);
  INFERIUM_STEP_RECORD("dot_graph_dump_step")

  // Writes the files; false, since the model never changes. A file that cannot be opened is
  // skipped without a message.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
  // The node statement: identifier and attribute list with the label.
  virtual std::string node_statement_text(const graph::node_ptr& node);
  // The label: names, type and, with their flags, tensor identities and runtime attributes.
  virtual std::string node_label_text(const graph::node_ptr& node);

  // Label flags used instead of the process-wide ones (for a caller that wants fixed content).
  void set_label_flags(const dot_label_flags& flags) { label_flags_ = flags; }
  const dot_label_flags& label_flags() const;

  std::ostringstream& collected_text() { return collected_text_; }
  const std::string& file_name() const { return file_name_; }
  std::set<graph::node_ptr, node_address_less>& declared_nodes() { return declared_nodes_; }
  type_label_hook_map& type_label_hooks() { return type_label_hooks_; }
  const node_label_function& label_function() const { return label_function_; }
  bool dump_option_flag() const { return dump_option_flag_; }
  symbol_number_map& symbol_numbers() { return symbol_numbers_; }

 private:
  std::ostringstream collected_text_;
  std::string file_name_;
  std::set<graph::node_ptr, node_address_less> declared_nodes_;
  type_label_hook_map type_label_hooks_;
  node_label_function label_function_;
  bool dump_option_flag_;
  symbol_number_map symbol_numbers_;
  std::optional<dot_label_flags> label_flags_;
};

// File names.
// The name with ".dot" appended unless its extension (of the last path component, compared in
// lower case) is ".dot" already.
std::string dot_file_name_with_extension(const std::string& name);
// The file name of body `index` of `op`: a suffix made of the op's given name (every character
// outside letters, digits, '.', '_' and '-' becomes '-') and the index, put before the last '.'
// of the parent name's last path component, or at its end when that component has none.
std::string nested_dump_file_name(const graph::node_base& op, const std::string& parent_name,
                                  std::uint64_t index);

// For every node, the longest consumer path length to every graph result node it reaches.
result_distance_table compute_result_distances(const graph::model& model);

// Texts inside the dot file.
// The text made safe inside a quoted dot string: '"' and '\\' escaped, line breaks as the label
// line-break escape, other control characters as blanks.
std::string dot_escape(const std::string& text);
// A quoted identifier.
std::string dot_identifier(const std::string& name);

// Node statements and labels.
std::string declare_node_once(dot_graph_dump_step& step, const graph::node_ptr& node);
std::string join_texts(const std::vector<std::string>& texts, const std::string& separator);
std::string runtime_attributes_text(const core::property_map& attributes, const std::string& separator);
std::string shape_text_with_symbols(const core::partial_shape& shape, const symbol_number_map& numbers);

// Edge statements.
void write_input_edges(dot_graph_dump_step& step, const graph::node_ptr& node,
                       const result_distance_table& distances, std::uint64_t& edge_counter);
std::int64_t result_distance_spread(const result_distance_map& from, const result_distance_map& to);
std::string edge_label_text(const graph::node_base& target, std::uint64_t input_index, std::int64_t spread);
std::string source_summary_text(dot_graph_dump_step& step, const graph::node_ptr& source, int value_flag);

// Value and symbol texts.
void number_dimension_symbols(const graph::model& model, symbol_number_map& numbers);
std::string output_value_info_text(const graph::node_base& node, std::uint64_t output,
                                   const symbol_number_map& numbers);
// With the process-wide display limit, or with a given one.
std::string constant_values_text(const graph::constant_node& constant, bool show_special);
std::string constant_values_text(const graph::constant_node& constant, bool show_special, std::int32_t limit);
std::string format_float_values(const std::vector<double>& values, bool show_special);
std::string format_int_values(const std::vector<std::int64_t>& values, bool show_special);
std::string format_uint_values(const std::vector<std::uint64_t>& values, bool show_special);
std::string float_value_statistics(const std::vector<double>& values);
std::string int_value_statistics(const std::vector<std::int64_t>& values);
std::string uint_value_statistics(const std::vector<std::uint64_t>& values);

// Registers the dump as the writer of the step run monitor's dot dumps.
void install_dot_dump_writer();

}  // namespace inferium::transformations
