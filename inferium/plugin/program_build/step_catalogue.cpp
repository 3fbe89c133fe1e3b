// The whole-model steps, group layouts and rewrite groups of the step catalogue; the pattern
// classes are in catalogue_pattern_rewrites.cpp.

#include "inferium/plugin/program_build/step_catalogue.hpp"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"
#include "inferium/transformations/steps/content_hash.hpp"
#include "inferium/transformations/steps/first_rewrites/model_walkers.hpp"
#include "inferium/transformations/steps/first_rewrites/node_names_attribute_step.hpp"
#include "inferium/transformations/steps/first_rewrites/squeeze_slice_fusion_steps.hpp"
#include "inferium/transformations/steps/simplification/gather_scalar_steps.hpp"
#include "inferium/transformations/steps/simplification/removal_steps.hpp"
#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"

namespace inferium::plugin {

// Supplies the names behind the catalogue's type records, the runs of the whole-model steps and
// the constructors that fill the sweep groups. A model step walks the nodes in dependency order,
// redirects readers or updates nodes in place, and returns whether the model changed. The group
// constructors only register steps; the matching happens later, when rewrite_group::run_on_model
// or the backward sweep offers nodes to them. The returned flag matters to callers that repeat
// work, as the gather group does until a sweep reports no change.
const char* catalogue_class_name(char kind, int number) {
  // Names live in a deque so that earlier texts never move when later ones are added.
  static std::mutex lock;
  // The values point into `storage`. Nothing is erased, so asking again for a kind and number
  // returns the same pointer, which the type records keep.
  static std::map<std::pair<char, int>, const std::string*> names;
  static std::deque<std::string> storage;
  std::lock_guard<std::mutex> guard(lock);
  auto it = names.find({kind, number});
  if (it == names.end()) {
    // Starting from a std::string makes `+ kind` append the character: 'S' and 12 give
    // "catalogue_step_S12".
    storage.push_back(std::string("catalogue_step_") + kind + std::to_string(number));
    it = names.emplace(std::make_pair(kind, number), &storage.back()).first;
  }
  return it->second->c_str();
}

namespace {

// Steps call this before they dereference the model; `step` only serves the message.
void check_model(const std::shared_ptr<graph::model>& m, const char* step) {
  INFERIUM_CHECK(m != nullptr, "The step ", step, " needs a model");
}

// Constants of one type, shape and content: the later ones' readers read the first. Text
// constants (whose buffers hold objects) and constants carrying runtime attributes stay apart.
bool deduplicate_constants(graph::model& m) {
  // Equal keys only nominate candidates. Type, shape and bytes are compared below, so a hash
  // collision costs a comparison and never merges different constants.
  std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<graph::constant_node>>> seen;
  bool changed = false;
  for (const graph::node_ptr& node : m.ordered_nodes()) {
    auto constant = graph::cast_to_constant(node);
    // A constant without readers has nothing to redirect. Skipping it also keeps a constant merged
    // in an earlier run from being reported as a change again.
    if (constant == nullptr || constant->element_type() == core::element_type_string ||
        !constant->attributes().empty() || constant->output_target_inputs(0).empty()) {
      continue;
    }
    const std::uint64_t size = constant->byte_size();
    std::uint64_t key = transformations::sampled_content_hash64(constant->data(), size) ^
                        static_cast<std::uint64_t>(constant->element_type().code());
    // Mixing the lengths in order separates shapes that share bytes, such as [2,3] and [3,2]. The
    // unsigned product wraps, which is harmless in a hash.
    for (std::uint64_t d : constant->shape()) key = key * 1099511628211ull + d;
    auto& candidates = seen[key];
    bool merged = false;
    for (const auto& first : candidates) {
      // Equal type and shape are established first, so `size` fits both buffers when memcmp reads
      // them. Empty constants skip memcmp, whose pointers must be valid even for a length of zero.
      if (first->element_type() != constant->element_type() || first->shape() != constant->shape() ||
          (size != 0 && std::memcmp(first->data(), constant->data(), size) != 0)) {
        continue;
      }
      // The replacement can be refused. The search ends either way, and a refused constant is then
      // kept as a candidate of its own.
      merged = graph::replace_output_port(constant->output_port(0), first->output_port(0));
      break;
    }
    if (merged) {
      changed = true;
    } else {
      candidates.push_back(constant);
    }
  }
  return changed;
}

// Constants of `m` itself are left alone; only the bodies of its nodes are treated, at every
// nesting depth. Each body gets a fresh table, so constants are never merged across bodies.
bool deduplicate_body_constants(graph::model& m) {
  bool changed = false;
  for (const graph::node_ptr& node : m.ordered_nodes()) {
    // The call stands left of `||` so that it runs for every node, even once `changed` is true.
    changed = transformations::run_on_bodies(node,
                                             [](const std::shared_ptr<graph::model>& body) {
                                               // Stored first so that a change in this body cannot
                                               // short-circuit the recursion into the bodies nested
                                               // in it.
                                               const bool here = deduplicate_constants(*body);
                                               return deduplicate_body_constants(*body) || here;
                                             }) ||
              changed;
  }
  return changed;
}

}  // namespace

template <>
bool catalogue_model_step<55>::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "constant_deduplication");
  return deduplicate_constants(*m);
}

template <>
bool catalogue_model_step<56>::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "equivalent_reader_merge");
  transformations::shape_of_upgrade_and_merge_step merge;
  return merge.run_on_model(m);
}

template <>
bool catalogue_model_step<57>::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "source_name_stamping");
  transformations::node_names_attribute_step stamping;
  // The result is the engine step's own answer, passed on as it is.
  return stamping.run_on_model(m);
}

template <>
bool catalogue_model_step<58>::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "empty_output_to_constant");
  bool changed = false;
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    // An empty constant must be skipped: it would be swapped for another empty constant on every
    // run, and the step would report a change each time.
    if (graph::cast_to_constant(node) || std::dynamic_pointer_cast<graph::graph_input_node>(node) ||
        std::dynamic_pointer_cast<graph::result_node>(node) ||
        std::dynamic_pointer_cast<graph::sink_node>(node)) {
      continue;
    }
    // Outputs are judged one by one, so a node can lose the readers of an empty output and keep
    // those of its others.
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      const core::partial_shape& shape = node->output_partial_shape(i);
      const core::element_type type = node->output_element_type(i);
      // The shape must be static before it can be turned into lengths. The reader test avoids
      // building unused constants and lets a second run find nothing left to do.
      if (!core::partial_shape_is_static(shape) || !core::element_type_is_static(type) ||
          type == core::element_type_string || node->output_entries().at(i).readers.empty()) {
        continue;
      }
      const core::static_shape lengths = core::partial_shape_to_lengths(shape);
      // One zero length is enough: [4,0,3] holds no element. A scalar has no lengths and one
      // element, so it stays.
      bool empty = false;
      for (std::uint64_t d : lengths) empty = empty || d == 0;
      if (!empty) continue;
      // With no element to hold, type and shape are all that readers can observe, so no value has
      // to be computed.
      auto constant = std::make_shared<graph::constant_node>(true, type, lengths);
      changed = graph::replace_output_port(node->output_port(i), constant->output_port(0)) || changed;
    }
  }
  return changed;
}

template <>
bool catalogue_model_step<59>::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "node_class_census");
  // Below level 4 the walk and the counting are skipped altogether.
  if (verbosity_level() < 4) return false;
  // The ordered map lists the classes sorted by name.
  std::map<std::string, std::uint64_t> counts;
  for (const graph::node_ptr& node : m->ordered_nodes()) ++counts[node->type_name()];
  INFERIUM_TRACE(4, "node classes of model ", m->name(), ":");
  trace_indent_guard indent;
  for (const auto& [name, count] : counts) INFERIUM_TRACE(4, name, " ", count);
  return false;
}

template <>
bool catalogue_model_step<60>::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "body_constant_deduplication");
  return deduplicate_body_constants(*m);
}

bool catalogue_step_s61::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "node_revalidation");
  bool changed = false;
  // Dependency order lets a changed output reach the validation of its readers within the same
  // pass.
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    // Copies are taken because validating again may overwrite the node's types and shapes.
    std::vector<std::pair<core::element_type, core::partial_shape>> before;
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      before.emplace_back(node->output_element_type(i), node->output_partial_shape(i));
    }
    node->revalidate();
    // A different number of outputs already counts as a change, and it keeps the loop below from
    // indexing an output that is gone.
    bool same = before.size() == node->output_count();
    for (std::uint64_t i = 0; same && i < before.size(); ++i) {
      same = before[i].first == node->output_element_type(i) &&
             before[i].second == node->output_partial_shape(i);
    }
    // The strict mode stops at the first changed node; that node and the ones before it keep their
    // newly validated outputs.
    if (!same && flag) {
      INFERIUM_THROW("The outputs of node \"", node->given_name(), "\" (", node->type_name(),
                     ") changed when it was validated again");
    }
    changed = changed || !same;
  }
  return changed;
}

bool element_type_remap_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  // A missing model is reported as no change here instead of failing a check.
  if (!m) return false;
  bool changed = false;
  for (const auto& node : m->ordered_nodes()) {
    const auto handler = handlers.find(node->node_type_info());
    // An entry holding an empty function is passed over, since calling it would throw; such a node
    // falls through to the input branch.
    if (handler != handlers.end() && handler->second) {
      changed = handler->second(node, codes) || changed;
      // A handler has the last word on its node: a graph input with a handler is not remapped
      // below, even if the handler returned false.
      continue;
    }
    if (auto input = std::dynamic_pointer_cast<graph::graph_input_node>(node)) {
      const auto mapped = codes.find(input->declared_element_type().code());
      // Codes mapped to themselves are no change. The map is applied once per input: with a to b
      // and b to c, an input of type a becomes b, not c.
      if (mapped != codes.end() && mapped->second != mapped->first) {
        input->set_declared_element_type(core::element_type(mapped->second));
        changed = true;
      }
    }
  }
  // One validation after the walk carries the new input types to the nodes that depend on them; an
  // unchanged model is spared it.
  if (changed) m->validate();
  return changed;
}

// Group layouts.

template <>
catalogue_group_layout<67>::catalogue_group_layout() {
  add_step_to_sweep<transformations::reshape_folding_step>(*this);
  add_step_to_sweep<transformations::squeeze_folding_step>(*this);
  add_step_to_sweep<transformations::unsqueeze_folding_step>(*this);
  add_step_to_sweep<transformations::gather_unsqueeze_cancel_step>(*this);
}

template <>
catalogue_group_layout<68>::catalogue_group_layout() {
  add_step_to_sweep<transformations::same_type_conversion_removal_step>(*this);
  add_step_to_sweep<transformations::single_input_concatenate_removal_step>(*this);
  add_step_to_sweep<transformations::equal_shape_broadcast_removal_step>(*this);
  add_step_to_sweep<transformations::unit_broadcast_removal_step>(*this);
  add_step_to_sweep<transformations::zero_pad_removal_step>(*this);
}

template <>
catalogue_group_layout<69>::catalogue_group_layout() {
  add_step_to_sweep<transformations::full_range_slice_removal_step>(*this);
  add_step_to_sweep<transformations::full_range_strided_slice_removal_step>(*this);
  // Complements the two range-based steps by looking at shapes: a unit-stride slice that yields 5
  // of 5 elements can only have taken them all.
  add_step_to_sweep<transformations::shape_preserving_slice_removal_step>(*this);
  add_step_to_sweep<transformations::single_part_split_removal_step>(*this);
  add_step_to_sweep<transformations::split_concat_removal_step>(*this);
}

catalogue_group_s70::catalogue_group_s70(std::int32_t value) : value(value) {
  add_step_to_sweep<transformations::identity_gather_removal_step>(*this);
  add_step_to_sweep<transformations::gather_simplification_step>(*this);
  add_step_to_sweep<transformations::adjacent_gather_merge_step>(*this);
  add_step_to_sweep<transformations::shape_of_gather_decomposition_step>(*this);
}

bool catalogue_group_s70::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "repeated_gather_sweep");
  bool changed = false;
  // `value` bounds the sweeps even if each one still finds work. With 3 and sweeps that report
  // true, true, false, all three run and the result is true; zero or less runs none and returns
  // false.
  for (std::int32_t round = 0; round < value; ++round) {
    // The qualified call reaches the base sweep; an unqualified one would call this override again
    // without end.
    if (!rewrite_group::run_on_model(m)) break;
    changed = true;
  }
  return changed;
}

catalogue_group_s71::catalogue_group_s71(bool flag) : flag(flag) {
  add_step_to_sweep<transformations::squeeze_then_strided_slice_fusion_step>(*this);
  add_step_to_sweep<transformations::strided_slice_then_squeeze_fusion_step>(*this);
}

bool catalogue_group_s71::run_on_model(const std::shared_ptr<graph::model>& m) {
  check_model(m, "squeeze_slice_fusion_sweep");
  // Direction matters when both fusions want the same node: in squeeze, strided slice, squeeze,
  // the forward sweep meets the slice before the last squeeze, the backward sweep the last squeeze
  // first.
  return flag ? transformations::run_rewrite_sweep_backward(*this, m) : rewrite_group::run_on_model(m);
}

// The four fixed rewrite groups.

rewrite_group_a::rewrite_group_a() {
  add_step_to_sweep<catalogue_pattern_step<'A', 1>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 2>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 3>>(*this);
  // Works together with the sixth step: relu(abs(negative(x))) loses the relu here and the
  // negation there, leaving abs(x).
  add_step_to_sweep<catalogue_pattern_step<'A', 4>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 5>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 6>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 7>>(*this);
}

rewrite_group_b::rewrite_group_b() {
  add_step_to_sweep<catalogue_pattern_step<'B', 1>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'B', 2>>(*this);
}

rewrite_group_c::rewrite_group_c(bool flag) : flag_(flag) {
  add_step_to_sweep<catalogue_pattern_step<'C', 1>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 2>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 3>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 4>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 5>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 6>>(*this);
  // The first argument is the axis, and each instance handles one, so pairs on axis 2 or beyond
  // match none of them. `false` limits the instance to unsqueeze followed by squeeze, which needs
  // no condition on x's shape.
  add_step_to_sweep<group_c_step_c7>(*this, 0, false);
  add_step_to_sweep<group_c_step_c7>(*this, 1, false);
  // Decided once, at construction: the group holds 11 steps without the flag and 13 with it. The
  // added instances also cancel squeeze followed by unsqueeze.
  if (flag) {
    add_step_to_sweep<group_c_step_c7>(*this, 0, true);
    add_step_to_sweep<group_c_step_c7>(*this, 1, true);
  }
  // One instance per axis again. Along axis 0, concat(concat(a, b), c) becomes concat(a, b, c),
  // provided the inner node has no other reader.
  add_step_to_sweep<group_c_step_c8>(*this, 0);
  add_step_to_sweep<group_c_step_c8>(*this, 1);
  // Orders compose as p[q]: p = [1,2,0] and q = [1,0,2] give [2,1,0], while p = q = [0,2,1] gives
  // the identity and leaves x.
  add_step_to_sweep<group_c_step_c9>(*this);
}

rewrite_group_d::rewrite_group_d() {
  add_step_to_sweep<catalogue_pattern_step<'D', 1>>(*this);
  // The bounds must cover the element type's full range: 0 to 255 for u8, -128 to 127 for i8.
  add_step_to_sweep<catalogue_pattern_step<'D', 2>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'D', 3>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'D', 4>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'D', 5>>(*this);
}

}  // namespace inferium::plugin
