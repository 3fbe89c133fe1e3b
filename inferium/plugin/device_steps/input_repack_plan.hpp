#pragma once
// The record shared by the device steps that replace groups of graph inputs (weights, scales, zero
// points, index inputs) by new graph inputs of another shape or element type. The graph keeps no
// trace of how a new input relates to the inputs it replaces, so each step writes that relation
// here; the program build reads it afterwards to compute every new input's data. The operations
// below make new graph inputs or edit existing ones in place; none re-points a reader.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::transformations {

// Three nodes in order; any of them may be empty where the recording operation says so.
struct input_triple {
  graph::node_ptr first;
  graph::node_ptr second;
  graph::node_ptr third;
};

// Merge-group key: the shared activation, then the merge axis.
struct merge_group_key_less {
  bool operator()(const std::pair<graph::output_port, std::int64_t>& a,
                  const std::pair<graph::output_port, std::int64_t>& b) const {
    if (graph::output_port_less(a.first, b.first)) return true;
    if (graph::output_port_less(b.first, a.first)) return false;
    return a.second < b.second;
  }
};

// Node keys compare by node address (the standard ordering of shared pointers).
struct input_repack_plan {
  std::string option_text;
  bool first_build_flag = false;
  bool second_build_flag = true;
  std::map<graph::node_ptr, std::vector<std::int64_t>> transposed_inputs;
  std::set<graph::node_ptr> f16_inputs;
  // The element type each retyped input had before it was first retyped.
  std::map<graph::node_ptr, core::element_type> f16_input_former_types;
  std::map<std::pair<graph::output_port, std::int64_t>, std::vector<input_triple>, merge_group_key_less>
      merge_groups;
  std::map<graph::node_ptr, std::pair<std::vector<graph::node_ptr>, std::int64_t>> concatenated_inputs;
  std::map<graph::node_ptr, input_triple> flattened_inputs;
  std::optional<input_triple> gathered_input;
};

// A new graph input, the concatenation of the listed inputs along the axis.
graph::node_ptr plan_concatenated_input(input_repack_plan& plan, std::vector<graph::node_ptr> list,
                                        std::int64_t axis);
// A new 2-D input from (first, second, third): rank 3 {a, b, c} becomes {a, b * c}, rank 2 stays.
graph::node_ptr plan_flattened_input(input_repack_plan& plan, graph::node_ptr first, graph::node_ptr second,
                                     graph::node_ptr third, core::element_type type);
// As above with no middle node; recorded as (first, empty, second).
graph::node_ptr plan_flattened_input_no_middle(input_repack_plan& plan, graph::node_ptr first,
                                               graph::node_ptr second, core::element_type type);
// A new input {1, index[1], table[1]} holding the table rows the index input selects.
graph::node_ptr plan_gathered_input(input_repack_plan& plan, graph::node_ptr table, graph::node_ptr index);
// Permutes the graph input's shape in place and records the order.
void plan_transposed_input(input_repack_plan& plan, graph::node_ptr input, std::vector<std::int64_t> order);
// Appends the triple (weights input, scales input, consumer) to the group under (activation, axis).
void plan_merge_candidate(input_repack_plan& plan, const graph::output_port& activation, std::int64_t axis,
                          input_triple triple);
// Retypes the graph input to 16-bit float in place and records it.
void plan_f16_input(input_repack_plan& plan, graph::node_ptr input);

}  // namespace inferium::transformations
