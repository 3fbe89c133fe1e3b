/*
 * Walks a sequence's steps in order over one shared model and hands each step's result to the
 * next, which lets a validation step know whether its predecessor changed anything.
 * run_step_sequence passes each call of run_one_step through the monitor; run_one_step first
 * filters the step, then dispatches on its dynamic type. A step that is filtered out, or is of
 * neither known kind, counts as unchanged.
 */
#include "inferium/transformations/framework/step_sequence.hpp"

#include "inferium/graph/model.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "inferium/transformations/framework/step_run_monitor.hpp"

namespace inferium::transformations {

static_assert(std::char_traits<char>::length(default_sequence_name) == 14);

std::shared_ptr<transform_step> step_sequence_add_builtin_step(step_sequence& sequence) {
  return make_registered_step<model_validation_step>(sequence);
}

bool run_one_step(const step_sequence& sequence, const std::shared_ptr<transform_step>& step,
                  const std::shared_ptr<graph::model>& m, bool previous_changed) {
  // The sequence's settings decide, not the step's own.
  if (sequence.settings()->is_disabled(step->step_type_info())) return false;
  if (step->has_property(requires_static_shapes) && m->is_dynamic()) return false;
  if (auto pattern = std::dynamic_pointer_cast<pattern_rewrite_step>(step)) {
    // A sweep of its own, with fresh settings, holding the one step.
    rewrite_sweep sweep({pattern}, false);
    return sweep.run_on_model(m);
  }
  if (auto* whole_model = dynamic_cast<model_step*>(step.get())) {
    // Validation itself reports false, so a second validation step directly behind the first is
    // skipped.
    if (dynamic_cast<model_validation_step*>(whole_model) != nullptr && !previous_changed) return false;
    return whole_model->run_on_model(m);
  }
  return false;
}

bool run_step_sequence(const step_sequence& sequence, const std::shared_ptr<graph::model>& m,
                       std::ostream* console) {
  // The monitor closes its timing file when it goes, also when a step throws.
  step_run_monitor monitor(sequence.name(), console);
  monitor.start_timing(sequence.name());
  bool previous = false;
  bool any = false;
  for (const std::shared_ptr<transform_step>& step : sequence.steps()) {
    // The lambda reads previous by reference before the assignment replaces it, so it sees the
    // preceding step's result.
    previous =
        monitor.run_step(m, step->step_name(), [&] { return run_one_step(sequence, step, m, previous); });
    // Kept apart from previous, which a validation step resets: results true, false still give
    // true.
    any = any || previous;
  }
  monitor.stop_timing(sequence.name(), any);
  return any;
}

}  // namespace inferium::transformations
