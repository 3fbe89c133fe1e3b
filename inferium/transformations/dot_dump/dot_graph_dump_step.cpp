/*
 * Writes a model as a Graphviz digraph, with a separate file for each body of its multi-body
 * operations. A run numbers the dimension symbols, dumps the bodies through nested steps, computes
 * each node's longest distances to the results, and then lets write_input_edges gather statements
 * in the step's text buffer. The file is written last, from that buffer. An optional symbol
 * propagation comes before all this and its marks are removed afterwards. The same step is
 * installed as the dump writer of the run monitor.
 */
#include "inferium/transformations/dot_dump/dot_graph_dump_step.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>

#include "inferium/graph/model_order.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/env_settings.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/skip_invalidation_walk.hpp"
#include "inferium/transformations/framework/step_run_monitor.hpp"
#include "inferium/transformations/steps/symbol_propagation_step.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* file_open_text = "digraph {\n";
constexpr const char* file_close_text = "}\n";
constexpr const char* body_suffix_first_text = "_body_";
constexpr const char* body_suffix_second_text = "_body_index";
constexpr const char* annotate_first_line = "dot dump: propagating dimension symbols before the dump";
constexpr const char* annotate_second_line = "dot dump: symbols propagated";
constexpr const char* annotate_third_line =
    "dot dump: removing the kept-value marks that the propagation left";
constexpr const char* annotate_fourth_line = "dot dump: marks removed";

bool annotate_switch() {
  // Read once per process, so a later change of the variable has no effect, and nested steps
  // follow the same setting as the outer one.
  static const bool value = host::read_env_flag(dot_annotate_variable, false);
  return value;
}

void console_line(const char* text) { std::cout << text << std::endl; }

// The position where the last path component of `name` starts.
std::size_t last_component_start(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  // A backslash counts as a separator only when the name has no forward slash.
  if (slash == std::string::npos) slash = name.find_last_of('\\');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The extension of the last path component, from its last '.'; empty when it has none.
std::string last_extension(const std::string& name) {
  const std::size_t start = last_component_start(name);
  const std::size_t dot = name.find_last_of('.');
  // A dot in a directory name is no extension: in "out/a.b/graph" the last dot is at 5 and the
  // file name starts at 8, so the result is empty.
  if (dot == std::string::npos || dot < start) return "";
  return name.substr(dot);
}

bool is_file_name_character(char c) {
  // The cast is needed because std::isalnum is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

}  // namespace

dot_graph_dump_step::dot_graph_dump_step(std::string file_name, node_label_function label_function,
                                         bool dump_option_flag)
    : file_name_(std::move(file_name)),
      label_function_(std::move(label_function)),
      dump_option_flag_(dump_option_flag) {}

// Only the comparison ignores case; a matching name is returned in its own spelling. Any other
// extension is kept and the suffix added behind it.
std::string dot_file_name_with_extension(const std::string& name) {
  std::string extension = last_extension(name);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == dot_dump_suffix ? name : name + dot_dump_suffix;
}

// Puts the operation's name and body index ahead of the parent's extension. Parent "out/net.dot",
// operation "If/then 1" and index 0 give "out/net_body_If-then-1_body_index0.dot". Replacing
// slashes keeps the operation's name from adding directories to the path.
std::string nested_dump_file_name(const graph::node_base& op, const std::string& parent_name,
                                  std::uint64_t index) {
  std::string name = op.given_name();
  for (char& c : name) {
    if (!is_file_name_character(c)) c = '-';
  }
  const std::string suffix = body_suffix_first_text + name + body_suffix_second_text + std::to_string(index);
  const std::size_t start = last_component_start(parent_name);
  const std::size_t dot = parent_name.find_last_of('.');
  if (dot == std::string::npos || dot < start) return parent_name + suffix;
  return parent_name.substr(0, dot) + suffix + parent_name.substr(dot);
}

// Maps each node to the results it can reach, with the longest path length to each. Results start
// at 0, and walking the topological order backwards completes readers before their producers. If
// Add feeds both a result and a Relu that feeds the same result, Relu gets 1 and Add gets max(1,
// 2) = 2.
result_distance_table compute_result_distances(const graph::model& model) {
  result_distance_table table;
  const graph::node_list nodes = model.nodes();
  const std::string result_type = graph::result_node::type_info().name;
  for (const graph::node_ptr& n : nodes) {
    result_distance_map& entry = table[n.get()];
    if (n->type_name() == result_type) entry[n.get()] = 0;
  }
  const graph::node_list ordered = graph::topological_order_nodes(nodes);
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    const graph::node_ptr& n = *it;
    result_distance_map& entry = table[n.get()];
    for (std::uint64_t q = 0; q < n->output_count(); ++q) {
      for (const graph::input_port& reader : n->output_target_inputs(q)) {
        auto found = table.find(reader.node());
        // Readers that do not belong to this model's node list have no entry and add no distance.
        if (found == table.end()) continue;
        for (const auto& [result, d] : found->second) {
          // A new entry starts at 0, and d + 1 is at least 1, so the first path found always
          // replaces it.
          std::int64_t& current = entry[result];
          current = std::max(current, d + 1);
        }
      }
    }
  }
  return table;
}

// Always returns false, including when the file could not be opened; in that case the text is
// dropped and the closing steps still run.
bool dot_graph_dump_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  const bool annotate = annotate_switch();
  if (annotate) {
    console_line(annotate_first_line);
    {
      symbol_propagation_step propagation;
      propagation.run_on_model(m);
    }
    console_line(annotate_second_line);
  }
  const graph::node_list nodes = m->nodes();
  const graph::node_list ordered = graph::topological_order_nodes(nodes);
  // Must come before any label is built, as the shape texts look up their symbols in this map.
  number_dimension_symbols(*m, symbol_numbers_);
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    auto* op = ops::as_multi_body_op(it->get());
    if (op == nullptr) continue;
    for (std::uint64_t b = 0; b < op->multi_body_op_body_count(); ++b) {
      const auto& body = op->multi_body_op_body(b);
      if (!body) continue;
      // Each body gets its own step, with separate symbol numbers, text and declared nodes, while
      // the label function, option flag and label flags carry over. Bodies inside bodies are
      // reached by the same recursion, their names growing from the nested file name.
      dot_graph_dump_step nested(nested_dump_file_name(**it, file_name_, b), label_function_,
                                 dump_option_flag_);
      if (label_flags_) nested.set_label_flags(*label_flags_);
      nested.run_on_model(body);
    }
  }
  const result_distance_table distances = compute_result_distances(*m);
  // Starts at 0 for each model and is shared by all its nodes through the lambda.
  std::uint64_t edge_counter = 0;
  graph::traverse_model_nodes(
      *m, [&](const graph::node_ptr& node) { write_input_edges(*this, node, distances, edge_counter); });
  std::ofstream file(dot_file_name_with_extension(file_name_));
  if (file) {
    file << file_open_text << collected_text_.str() << file_close_text;
    file.close();
  }
  declared_nodes_.clear();
  if (annotate) {
    console_line(annotate_third_line);
    ops::walk_model_and_bodies(m, true);
    console_line(annotate_fourth_line);
  }
  return false;
}

namespace {

// The step run monitor writes its dot dumps through this step from the start.
[[maybe_unused]] const bool dot_dump_writer_installed = (install_dot_dump_writer(), true);

}  // namespace

// Every dump gets a new step with no label function, so nothing carries over from one dump to the
// next.
void install_dot_dump_writer() {
  set_dot_dump_writer([](const std::shared_ptr<graph::model>& m, const std::string& path) {
    dot_graph_dump_step step(path, {}, false);
    step.run_on_model(m);
  });
}

}  // namespace inferium::transformations
