// The coverage check of the first chain: after the grouping steps it proves that every op and
// weight group has one member per instance, that every constant group agrees with the number of
// instances, and that every constant of every instance belongs to a weight or constant group.
// Each check reports its whole list before it fails; a failed check ends the step.

#include <cstdint>
#include <sstream>
#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/plugin/program_build/constant_key.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/group_coverage_check.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

void trace_members(const name_group& group) {
  for (const auto& member : group) INFERIUM_TRACE(5, "member ", member);
}

bool in_some_group(const name_group_list& groups, const std::string& key) {
  for (const auto& group : groups) {
    if (group.count(key) != 0) return true;
  }
  return false;
}

std::string port_text(const graph::const_output_port& port) {
  std::ostringstream out;
  graph::output_port_print(out, port);
  return out.str();
}

}  // namespace

// Only the sizes are compared: two names for three steps fail, but nothing here tells which
// instance lacks its member.
bool check_instance_group(const program_group& group, const name_group& names) {
  trace_members(names);
  const std::uint64_t n = group.steps.size();
  if (names.size() == n) {
    INFERIUM_TRACE(5, "the group has one member per instance");
    return true;
  }
  INFERIUM_TRACE(2, "a group has ", names.size(), " members for ", n, " instances");
  return false;
}

bool check_constant_group(program_build_context& context, const std::string& key, const program_group& group,
                          const name_group& names) {
  trace_members(names);
  std::uint64_t repeats = 0;
  // The subscript inserts a zero count for a pair it has not seen, which is why the context cannot
  // be const here.
  for (const auto& member : names) repeats += context.constant_repeat_counts[{key, member}];
  const std::uint64_t n = group.steps.size();
  const std::uint64_t m = names.size();
  // With 4 instances, a single member passes, and so do 4 members whatever their repeats. Two
  // members pass when their repeats add up to 2, since 2 + 2 = 4. Three members without repeats
  // fail.
  if (m == 1 || m + repeats == n || m == n) {
    INFERIUM_TRACE(5, "the constant group agrees with the instances");
    return true;
  }
  INFERIUM_TRACE(2, "a constant group has ", m, " members for ", n, " instances; members and repeats make ",
                 m + repeats, " for ", n);
  return false;
}

// The checks run from op groups to weight groups to constant groups and then to the constants of
// the instances. A stage that fails throws before the next one starts, so later stages can rely on
// the group sizes already tested.
void check_group_coverage(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "checking the coverage of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  const layer_group_entry& entry = context.layer_cache.groups.at(key);
  program_group& group = context.groups.at(key);
  INFERIUM_TRACE(5, entry.op_groups.size(), " op groups, ", entry.weight_groups.size(), " weight groups");

  // One flag serves all four stages. It is still true when a stage begins, because a stage that
  // cleared it has thrown.
  bool all_good = true;
  for (const auto& names : entry.op_groups) {
    INFERIUM_TRACE(5, "op group");
    trace_indent_guard inner;
    // The loop goes on after a failure so that the trace names each bad group before the error is
    // raised; the later loops do the same.
    if (!check_instance_group(group, names)) all_good = false;
  }
  if (!all_good) INFERIUM_THROW("an op group of group \"", key, "\" lacks a member for some instance");

  for (const auto& names : entry.weight_groups) {
    INFERIUM_TRACE(5, "weight group");
    trace_indent_guard inner;
    if (!check_instance_group(group, names)) all_good = false;
  }
  if (!all_good) INFERIUM_THROW("a weight group of group \"", key, "\" lacks a member for some instance");

  for (const auto& names : entry.constant_groups) {
    INFERIUM_TRACE(5, "constant group");
    trace_indent_guard inner;
    if (!check_constant_group(context, key, group, names)) all_good = false;
  }
  if (!all_good)
    INFERIUM_THROW("a constant group of group \"", key, "\" disagrees with the number of instances");

  for (const auto& model : group.instance_models) {
    // Unlike an uncovered constant, an empty instance model stops the step at once, since its
    // nodes cannot be listed.
    INFERIUM_CHECK(model != nullptr, "an instance model of group \"", key, "\" is missing");
    INFERIUM_TRACE(5, "instance ", model->name());
    trace_indent_guard inner;
    const auto nodes = model->ordered_nodes();
    // These pointers serve the trace alone: they tell whether a reader of an uncovered constant
    // belongs to the same instance. They stay valid while nodes holds the owners.
    std::unordered_set<const graph::node_base*> inside;
    for (const auto& node : nodes) inside.insert(node.get());
    for (const auto& node : nodes) {
      if (!graph::node_class_test_a(node)) continue;
      // classify_group_constants fills its index with the same key function, so the group members
      // must be written in this form for both steps to find them.
      const std::string constant_key = constant_match_key(node);
      if (in_some_group(entry.weight_groups, constant_key) ||
          in_some_group(entry.constant_groups, constant_key)) {
        continue;
      }
      const graph::output_port output = node->output_port(0);
      INFERIUM_TRACE(1, "the constant ", node->given_name(), " (", port_text(output),
                     ") is in no weight or constant group");
      trace_indent_guard consumers;
      for (const auto& target : output.target_inputs()) {
        INFERIUM_TRACE(5, "read by ", target.node()->given_name(), " input ", target.index(),
                       inside.count(target.node()) != 0 ? " inside the instance" : " outside the instance");
      }
      all_good = false;
    }
  }
  // The flag is tested only after the last instance, so one run reports the uncovered constants of
  // all instances together.
  if (!all_good)
    INFERIUM_THROW("a constant of an instance of group \"", key, "\" is in no weight or constant group");
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace inferium::plugin
