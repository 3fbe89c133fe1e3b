/*
 * Builds the second plugin's objects through functions that forward to their constructors, and
 * implements the step that puts symbols on parameter dimensions. The two-flag step can enter a
 * sequence in two ways: as a finished object pushed onto its steps, or through register_step,
 * which is given the flags.
 */
#include "inferium/gfx/gfx_builders.hpp"

#include "inferium/gfx/second_device_plugin.hpp"

namespace inferium::gfx {

std::shared_ptr<second_plugin_context> dynamic_cast_context_handle(
    const dispatcher::device_context_handle& handle) {
  return std::dynamic_pointer_cast<second_plugin_context>(handle.implementation());
}

std::shared_ptr<second_plugin_context> make_second_plugin_context(
    const std::string& name, const std::vector<gfx_device_ptr>& devices) {
  return std::make_shared<second_plugin_context>(name, devices);
}

std::shared_ptr<second_plugin_context> make_second_plugin_context_from_map(
    const context_map& contexts, const core::property_map& parameters) {
  return std::make_shared<second_plugin_context>(contexts, parameters);
}

std::shared_ptr<second_compiled_model> make_second_compiled_model(
    const std::shared_ptr<graph::model>& prepared, std::shared_ptr<second_device_plugin> plugin,
    std::shared_ptr<second_plugin_context> context, const device_config& config) {
  return std::make_shared<second_compiled_model>(prepared, std::move(plugin), std::move(context), config);
}

std::shared_ptr<second_compiled_model> make_second_compiled_model_imported(
    blob_reader& reader, std::shared_ptr<second_device_plugin> plugin,
    std::shared_ptr<second_plugin_context> context, const device_config& config, bool loaded) {
  return std::make_shared<second_compiled_model>(reader, std::move(plugin), std::move(context), config,
                                                 loaded);
}

std::shared_ptr<program_builder> make_program_builder(std::shared_ptr<graph::model> model,
                                                      std::shared_ptr<gfx_engine> engine,
                                                      const device_config& config, bool partial_build) {
  return std::make_shared<program_builder>(std::move(model), std::move(engine), config, partial_build);
}

bool batch_marking_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  bool changed = false;
  for (const auto& parameter : m->parameters()) {
    // The marking works on a copy; the parameter sees it only through set_declared_shape, and only
    // if a dimension was marked.
    core::partial_shape shape = parameter->declared_shape();
    // The rank is read only once it is known to be static. A shape of dynamic rank and a scalar
    // are both passed over, having no dimension to mark.
    if (!core::partial_shape_rank_is_static(shape) || core::partial_shape_static_rank(shape) == 0) continue;
    const std::size_t rank = core::partial_shape_static_rank(shape);
    bool marked = false;
    for (std::size_t j = 0; j < rank; ++j) {
      // With the first setting alone, a shape of rank 3 has only j = 0 considered; with the
      // second, j = 0, 1 and 2, whatever the first says; with neither, nothing.
      if (!(every_dimension_ || (first_dimension_ && j == 0))) continue;
      core::dimension& d = core::partial_shape_at_mutable(shape, static_cast<std::int64_t>(j));
      // Skipping these keeps relations already recorded through a symbol, and makes a repeated run
      // report no change while the symbols are in place.
      if (core::dimension_symbol(d) != nullptr) continue;
      // Each dimension gets a node of its own; one shared node would present unrelated dimensions
      // as the same.
      core::dimension_set_symbol(d, std::make_shared<core::symbol_node>());
      marked = true;
    }
    if (!marked) continue;
    parameter->set_declared_shape(shape);
    parameter->run_validation();
    changed = true;
  }
  // The model is validated once, after all parameters have been updated, and not at all when
  // nothing was marked.
  if (changed) m->validate();
  return changed;
}

std::shared_ptr<batch_marking_step> make_two_flag_step(bool a, bool b) {
  return std::make_shared<batch_marking_step>(a, b);
}

void step_sequence_add_two_flag_step(transformations::step_sequence& sequence, bool a, bool b) {
  sequence.steps().push_back(make_two_flag_step(a, b));
}

void step_sequence_register_two_flag_step(transformations::step_sequence& sequence, bool a, bool b) {
  transformations::register_step<batch_marking_step>(sequence, a, b);
}

void step_sequence_register_builtin_step(transformations::step_sequence& sequence) {
  transformations::register_step<transformations::model_validation_step>(sequence);
}

}  // namespace inferium::gfx
