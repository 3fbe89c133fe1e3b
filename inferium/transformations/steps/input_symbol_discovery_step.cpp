/*
 * Finds out which input dimensions carry symbols through the model and puts those symbols on the
 * original input shapes. run_on_model saves the shapes, relaxes the inputs to fully dynamic ones
 * with fresh symbols, lets track_batch_symbols work on the result and then restores the saved
 * shapes. The symbols travel on the inputs' declared shapes between these calls, so the order is
 * fixed. Any exception on the way puts the saved shapes back before it is passed on.
 */
#include "inferium/transformations/steps/input_symbol_discovery_step.hpp"

#include <unordered_map>

#include "inferium/core/errors.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/transformations/steps/detection_output_detachment.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* dynamic_rank_text = "an input shape to restore has a dynamic rank";
constexpr const char* rank_mismatch_text = "an input's current rank differs from its saved rank";
constexpr std::size_t result_table_buckets = 8;

}  // namespace

// Keeps just the rank: an input of shape [1,3] becomes two dynamic dimensions with two distinct
// symbols, so none start out equal. An input of dynamic rank has no dimensions to label and gets
// no symbols. The closing validate carries the new shapes through the graph.
void relax_model_inputs_with_fresh_symbols(graph::model& model) {
  for (const auto& input : model.parameters()) {
    const core::dimension rank = core::partial_shape_rank(input->declared_shape());
    core::partial_shape relaxed = core::partial_shape_dynamic_of_rank(rank);
    if (core::partial_shape_rank_is_static(relaxed)) {
      for (std::size_t i = 0; i < core::partial_shape_static_rank(relaxed); ++i) {
        core::dimension_set_symbol(core::partial_shape_at_mutable(relaxed, static_cast<std::int64_t>(i)),
                                   std::make_shared<core::symbol_node>());
      }
    }
    input->set_shape_checked(relaxed);
  }
  model.validate();
}

// Dimensions whose current symbol is null keep their saved value. With saved [1,3,224,224] and a
// symbol s left on dimension 0, make_dynamic gives [?,3,224,224] with s on the first entry;
// without it the 1 stays and carries s; skip_symbols leaves s out.
void restore_model_inputs_with_symbols(graph::model& model, const saved_input_shape_map& saved,
                                       bool make_dynamic, bool skip_symbols) {
  for (const auto& [input, saved_shape] : saved) {
    const core::partial_shape& current = input->declared_shape();
    INFERIUM_CHECK(
        core::partial_shape_rank_is_static(current) && core::partial_shape_rank_is_static(saved_shape),
        dynamic_rank_text);
    INFERIUM_CHECK(core::partial_shape_static_rank(current) == core::partial_shape_static_rank(saved_shape),
                   rank_mismatch_text);
    core::partial_shape adjusted = saved_shape;
    for (std::size_t i = 0; i < core::partial_shape_static_rank(current); ++i) {
      const core::symbol_ref s =
          core::dimension_symbol(core::partial_shape_at(current, static_cast<std::int64_t>(i)));
      if (s == nullptr) continue;
      core::dimension& d = core::partial_shape_at_mutable(adjusted, static_cast<std::int64_t>(i));
      // A default dimension also drops any symbol, so this must come before the symbol is set.
      if (make_dynamic) d = core::dimension();
      if (!skip_symbols) core::dimension_set_symbol(d, s);
    }
    input->set_shape_checked(adjusted);
  }
  if (skip_symbols || model.results().empty()) {
    model.validate();
    return;
  }
  std::unordered_map<const graph::node_base*, core::partial_shape, node_address_hash> recorded(
      result_table_buckets);
  recorded.max_load_factor(1.0f);
  // Copies the result shapes before validate, which computes them anew from the restored inputs
  // and may lose symbols. The loop below puts them back by position where both ranks are static
  // and equal: symbol s on a former [?,1000] lands on dimension 0 of the new [1,1000].
  for (const auto& result : model.results()) recorded[result.get()] = result->output_partial_shape(0);
  model.validate();
  for (const auto& result : model.results()) {
    const auto it = recorded.find(result.get());
    if (it == recorded.end()) continue;
    const core::partial_shape& before = it->second;
    core::partial_shape now = result->output_partial_shape(0);
    if (core::partial_shape_rank_is_static(before) && core::partial_shape_rank_is_static(now) &&
        core::partial_shape_static_rank(before) == core::partial_shape_static_rank(now)) {
      for (std::size_t i = 0; i < core::partial_shape_static_rank(before); ++i) {
        const core::symbol_ref s =
            core::dimension_symbol(core::partial_shape_at(before, static_cast<std::int64_t>(i)));
        if (s != nullptr)
          core::dimension_set_symbol(core::partial_shape_at_mutable(now, static_cast<std::int64_t>(i)), s);
      }
    }
    result->set_output_type(0, result->single_output_element_type(), now);
  }
}

bool input_symbol_discovery_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  bool changed = prepass_ ? detach_detection_outputs(m) : false;
  const saved_input_shape_map saved = collect_input_shapes(*m);
  if (saved.empty()) return changed;
  try {
    relax_model_inputs_with_fresh_symbols(*m);
    track_batch_symbols(*m);
    bool lost = false;
    if (restore_dynamic_) {
      // A trial run with the symbol dimensions dynamic. It must keep the symbols, because the
      // second restore reads them from the shapes this one leaves on the inputs.
      restore_model_inputs_with_symbols(*m, saved, true, false);
      lost = has_lost_symbols(*m);
    }
    // Brings back the saved dimension values; if the trial lost symbols, the saved shapes return
    // without the discovered ones.
    restore_model_inputs_with_symbols(*m, saved, false, lost);
  } catch (...) {
    // A failed revalidation must not leave the inputs relaxed: the saved shapes come back as they
    // were, and the model is validated on them before the failure goes on.
    for (const auto& [input, shape] : saved) input->set_shape_checked(shape);
    // A second failure is swallowed here, so that the throw below passes on the original
    // exception.
    try {
      m->validate();
    } catch (...) {
    }
    throw;
  }
  changed = false;
  return changed;
}

}  // namespace inferium::transformations
