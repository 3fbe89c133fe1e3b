#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

using step_positions = std::vector<std::uint64_t>;
using step_index = std::unordered_map<core::type_info_record, step_positions, core::type_info_record_hasher,
                                      type_info_record_equal_to>;

constexpr std::size_t index_initial_buckets = 8;

// Appends `position` under every type the root can match; false when the root's
// kind does not tell which types it can match.
bool index_root(step_index &index, graph::node_base *root, std::uint64_t position) {
  // A pattern that stands for another (the any-output wrapper) is indexed as
  // the one it wraps.
  if (dynamic_cast<any_output_pattern *>(root) != nullptr && root->input_count() != 0) {
    root = root->input_source_node_ptr(0);
  }
  // An optional root also matches where its operation is absent, so no type
  // list covers it.
  if (dynamic_cast<optional_op_pattern *>(root) != nullptr) return false;
  if (dynamic_cast<pattern_node *>(root) == nullptr) {
    index[root->node_type_info()].push_back(position);
    return true;
  }
  const type_list *types = nullptr;
  if (auto *kind = dynamic_cast<op_kind_pattern *>(root)) types = &kind->types();
  if (auto *kind = dynamic_cast<op_kind_list_pattern *>(root)) types = &kind->types();
  if (types == nullptr) return false;
  for (const core::type_info_record &type : *types) index[type].push_back(position);
  return true;
}

// Per-run state shared by the attempts on the nodes.
struct sweep_run {
  const std::shared_ptr<graph::model> &model;
  node_work_deque &work;
  // Whether the model is dynamic, computed on the first attempt that needs it
  // and forgotten after every change, so that it is the value a fresh test
  // would give.
  std::optional<bool> dynamic;

  bool model_is_dynamic() {
    if (!dynamic) dynamic = model->is_dynamic();
    return *dynamic;
  }

  bool try_pattern_step(pattern_rewrite_step &step, const graph::node_ptr &node) {
    if (step.has_property(requires_static_shapes) && model_is_dynamic()) return false;
    step.revisit_nodes.clear();
    const bool changed = step.apply_to_node(node);
    for (auto it = step.revisit_nodes.rbegin(); it != step.revisit_nodes.rend(); ++it) work.push_front(*it);
    step.revisit_nodes.clear();
    if (changed) dynamic.reset();
    return changed;
  }
};

// The index of the sweep's enabled steps by the types their roots can match; false when some
// root's kind does not tell which types it can match.
bool index_steps(rewrite_sweep &sweep, step_index &index) {
  const std::shared_ptr<step_settings> settings = sweep.settings();
  const std::vector<std::shared_ptr<pattern_rewrite_step>> &steps = sweep.steps();
  index.max_load_factor(1.0f);
  for (std::uint64_t i = 0; i < steps.size(); ++i) {
    if (settings->is_disabled(steps[i]->step_type_info())) continue;
    const std::shared_ptr<match_context> &context = steps[i]->context();
    if (context == nullptr || !index_root(index, context->pattern_root().node(), i)) return false;
  }
  return true;
}

bool indexed_under(const step_index &index, const graph::node_base &node) {
  for (const core::type_info_record *record = &node.node_type_info(); record != nullptr;
       record = record->parent) {
    if (index.find(*record) != index.end()) return true;
  }
  return false;
}

// Whether a sweep of indexed steps can do anything on the model: a step is indexed under the
// type of one of its nodes, or a node owns bodies. Which kinds of node a model holds is known
// without reading its nodes while its order stands, so that the many sweeps that find nothing
// to rewrite cost next to nothing on a large model.
bool may_act_on(const rewrite_sweep &sweep, const step_index &index, graph::model &m) {
  if (sweep.revalidate_nodes()) return true;
  const std::optional<graph::node_list> samples = m.node_type_samples();
  if (!samples) return true;
  for (const graph::node_ptr &sample : *samples) {
    if (ops::as_multi_body_op(sample.get()) != nullptr || indexed_under(index, *sample)) return true;
  }
  return false;
}

bool apply_indexed_steps(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m, node_work_deque &work,
                         const step_index &index, bool all_steps_indexed) {
  const std::shared_ptr<step_settings> settings = sweep.settings();
  const std::vector<std::shared_ptr<pattern_rewrite_step>> &steps = sweep.steps();
  sweep_run run{m, work, std::nullopt};
  step_positions candidates;
  bool changed = false;
  while (!work.empty()) {
    const graph::node_ptr node = work.front().lock();
    work.pop_front();
    if (!node) continue;
    if (auto *owner = ops::as_multi_body_op(node.get()); owner != nullptr && owner->enter_bodies) {
      for (std::uint64_t b = 0; b < owner->multi_body_op_body_count(); ++b) {
        const ops::body_model_ptr body = owner->multi_body_op_body(b);
        if (body) sweep.run_on_model(body);
      }
      run.dynamic.reset();
    }
    if (sweep.revalidate_nodes()) node->revalidate();
    if (all_steps_indexed) {
      candidates.clear();
      for (const core::type_info_record *record = &node->node_type_info(); record != nullptr;
           record = record->parent) {
        auto found = index.find(*record);
        if (found != index.end())
          candidates.insert(candidates.end(), found->second.begin(), found->second.end());
      }
      std::sort(candidates.begin(), candidates.end());
      for (std::uint64_t position : candidates) {
        if (run.try_pattern_step(*steps[position], node)) {
          changed = true;
          break;
        }
      }
    } else {
      for (const std::shared_ptr<pattern_rewrite_step> &step : steps) {
        if (settings->is_disabled(step->step_type_info())) continue;
        if (run.try_pattern_step(*step, node)) {
          changed = true;
          break;
        }
      }
    }
  }
  return changed;
}

bool run_over_order(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m, bool backward) {
  step_index index(index_initial_buckets);
  const bool all_steps_indexed = index_steps(sweep, index);
  if (all_steps_indexed && !may_act_on(sweep, index, *m)) return false;
  // With every step indexed and no revalidation, the run passes over a node that no step is
  // indexed under and that owns no bodies: such nodes are not queued (whether a node is one is
  // known by its type, asked once for each type record).
  const bool candidates_only = all_steps_indexed && !sweep.revalidate_nodes();
  std::vector<std::pair<const core::type_info_record *, bool>> queued_kinds;
  const auto queued = [&](const graph::node_ptr &node) {
    const core::type_info_record *record = &node->node_type_info();
    for (auto it = queued_kinds.rbegin(); it != queued_kinds.rend(); ++it)
      if (it->first == record) return it->second;
    const bool taken = ops::as_multi_body_op(node.get()) != nullptr || indexed_under(index, *node);
    queued_kinds.emplace_back(record, taken);
    return taken;
  };
  node_work_deque work;
  for (const graph::node_ptr &node : m->ordered_nodes()) {
    if (candidates_only && !queued(node)) continue;
    if (backward)
      work.push_front(node);
    else
      work.push_back(node);
  }
  return apply_indexed_steps(sweep, m, work, index, all_steps_indexed);
}

}  // namespace

bool run_rewrite_sweep_on_model(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m) {
  return run_over_order(sweep, m, false);
}

bool run_rewrite_sweep_backward(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m) {
  return run_over_order(sweep, m, true);
}

bool apply_pattern_steps(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m,
                         node_work_deque &work) {
  step_index index(index_initial_buckets);
  const bool all_steps_indexed = index_steps(sweep, index);
  return apply_indexed_steps(sweep, m, work, index, all_steps_indexed);
}

std::shared_ptr<pattern_rewrite_step> rewrite_sweep_add_step(
    rewrite_sweep &sweep, const std::shared_ptr<pattern_rewrite_step> &step) {
  step->adopt_settings(sweep.settings());
  sweep.steps().push_back(step);
  return step;
}

}  // namespace inferium::transformations
