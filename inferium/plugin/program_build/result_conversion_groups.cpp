// Step 5 of the first chain: the element-type conversions between a grouped op and a result node,
// which the grouping steps leave out, are grouped across the instances of the group. All
// conversions of one output of one grouped op (through its representative) form one name group,
// and every one of them maps to the first one met.

#include <cstdint>
#include <map>
#include <sstream>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/group_name_lookup.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::plugin {

namespace {

// X converts the output of a grouped op, is itself ungrouped, and feeds exactly one result node.
bool is_result_conversion(const graph::node_ptr& node, const name_group_list& groups) {
  if (!transformations::is_element_type_conversion_op(node.get())) return false;
  if (find_group_containing(groups, node->given_name()) != nullptr) return false;
  if (node->input_count() < 1 || node->output_count() < 1) return false;
  graph::node_base* producer = node->input_source_node_ptr(0);
  if (producer == nullptr || find_group_containing(groups, producer->given_name()) == nullptr) return false;
  const auto targets = node->output_port(0).target_inputs();
  return targets.size() == 1 && graph::node_class_test_c(targets.begin()->node());
}

std::string describe(const graph::node_base& node) {
  std::ostringstream out;
  graph::node_describe(out, node);
  return out.str();
}

}  // namespace

void absorb_result_conversions(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "grouping the result conversions of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  program_group& group = context.groups.at(key);
  name_group_list& op_groups = context.layer_cache.groups.at(key).op_groups;
  std::map<std::pair<std::string, std::uint64_t>, std::string> first_conversion;
  for (const auto& model : group.instance_models) {
    INFERIUM_CHECK(model != nullptr, "an instance model of group \"", key, "\" is missing");
    INFERIUM_TRACE(5, "instance ", model->name());
    trace_indent_guard inner;
    for (const auto& node : model->ordered_nodes()) {
      if (!is_result_conversion(node, op_groups)) continue;
      const std::string name = node->given_name();
      const graph::const_output_port source = node->input_source(0);
      INFERIUM_TRACE(5, "conversion ", describe(*node), " of ", source);
      const std::string& representative = context.name_map.at(source.node()->given_name());
      const auto slot = std::make_pair(representative, source.index());
      const auto found = first_conversion.find(slot);
      if (found == first_conversion.end()) {
        first_conversion.emplace(slot, name);
        context.name_map[name] = name;
        op_groups.push_back(name_group{name});
        INFERIUM_TRACE(5, "new group ", name, " for output ", source.index(), " of ", representative);
        continue;
      }
      const std::string first = found->second;
      name_group* joined = find_group_containing(op_groups, first);
      if (joined == nullptr) {
        INFERIUM_THROW("the first result conversion ", first, " of output ", source.index(), " of ",
                       representative, " is in no name group");
      }
      joined->insert(name);
      context.name_map[name] = first;
      INFERIUM_TRACE(5, name, " joins the group of ", first, " for output ", source.index(), " of ",
                     representative);
    }
  }
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace inferium::plugin
