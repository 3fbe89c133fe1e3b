#pragma once
// Turns a model's nodes, in dependency order, into the values and steps of its plan: a value for
// each model input, constant and node output, a step for each node that a kernel runs and for
// each fused pattern (fusion_group.hpp), and the values the model's outputs read.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/plan_layout.hpp"

namespace inferium::compute {

class plan_builder {
 public:
  explicit plan_builder(execution_plan::layout& layout) : l_(layout) {}

  // A value for each of the model's inputs.
  void add_model_inputs();
  // The steps of every node of the model, the fused patterns in one step each. A node that no
  // kernel runs is refused, after all nodes were tried, with a general error naming every refused
  // node.
  void add_steps(model_fusions& fusions);
  // The values that the model's outputs read, and the outputs' types and shapes.
  void add_model_outputs();

 private:
  std::size_t add_value(const graph::node_base& node, std::uint64_t index);
  void add_node(const graph::node_base& node, const taken_map& taken);
  void add_fused_step(const graph::node_base& last, fusion_group& group);
  void add_kernel_step(const graph::node_base& node);
  void add_constant(const graph::node_base& node);
  // The step reads the values of the sources; false (and nothing read) when a source is the value
  // of a refused node, which the refusals report.
  bool read_sources(const std::vector<graph::const_output_port>& sources, const graph::node_base& reader,
                    step_info& step);
  void throw_refusals() const;

  execution_plan::layout& l_;
  std::map<std::pair<const graph::node_base*, std::uint64_t>, std::size_t> value_of_;
  std::vector<std::string> refused_;
};

// Gives back the file pages of the constants that the node reads (constant_pages.cpp).
void release_file_pages_of_inputs(const graph::node_base& node);

}  // namespace inferium::compute
