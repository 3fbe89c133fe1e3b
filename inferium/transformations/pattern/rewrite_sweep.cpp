/*
 * Connects a pattern and its callback to a step through one handler, and passes a sweep's settings
 * to its steps and its runs to the engine.
 */
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

#include "inferium/graph/model.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

namespace inferium::transformations {

bool run_pattern_handler(match_context& context, const pattern_callback& callback,
                         const graph::node_ptr& node) {
  bool result = false;
  // The output count is tested first because matching starts at output 0. The callback must read
  // its matches before the clear below.
  if (node->output_count() > 0 && context.match(node->output_port(0))) result = callback(context);
  context.clear();
  return result;
}

void bind_pattern_to_step(pattern_rewrite_step& step, const std::shared_ptr<match_context>& context,
                          pattern_callback callback, std::int32_t property) {
  step.set_name(context->name());
  step.set_property(property, true);
  step.set_context(context);
  // The handler shares ownership of the context, so it stays valid as long as the step can call
  // it.
  step.set_handler([context, callback = std::move(callback)](const graph::node_ptr& node) {
    return run_pattern_handler(*context, callback, node);
  });
}

void rewrite_sweep::adopt_settings(const std::shared_ptr<step_settings>& settings) {
  // Must come before the base call, while settings() still returns the old settings.
  settings->merge_disabled_step_types(*this->settings());
  model_step::adopt_settings(settings);
  for (const auto& step : steps_) step->adopt_settings(settings);
}

bool rewrite_sweep::run_on_model(const std::shared_ptr<graph::model>& m) {
  return run_rewrite_sweep_on_model(*this, m);
}

}  // namespace inferium::transformations
