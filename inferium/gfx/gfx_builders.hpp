#pragma once
// The small routines that tie the second plugin's classes together: the binding of a
// configuration to a context, the context-handle cast, the builders of the plugin's objects, and
// the batch-marking step with its step-sequence routines.

#include <memory>
#include <string>
#include <vector>

#include "inferium/dispatcher/device_context.hpp"
#include "inferium/gfx/program_builder.hpp"
#include "inferium/gfx/second_compiled_model.hpp"
#include "inferium/gfx/second_plugin_context.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::gfx {

class second_device_plugin;

// A configuration (not owned) bound to a context and a copy of its device's description.
struct device_context_binding {
  device_context_binding(const device_config& owner, std::shared_ptr<second_plugin_context> bound)
      : config(&owner), context(std::move(bound)), info(device_info_record_copy(context->device_info())) {}
  const device_config* config;
  std::shared_ptr<second_plugin_context> context;
  device_info_record info;
};

// The handle's object as a second-plugin context sharing the handle's ownership; empty for a
// context of another class.
std::shared_ptr<second_plugin_context> dynamic_cast_context_handle(
    const dispatcher::device_context_handle& handle);

std::shared_ptr<second_plugin_context> make_second_plugin_context(const std::string& name,
                                                                  const std::vector<gfx_device_ptr>& devices);
std::shared_ptr<second_plugin_context> make_second_plugin_context_from_map(
    const context_map& contexts, const core::property_map& parameters);
std::shared_ptr<second_compiled_model> make_second_compiled_model(
    const std::shared_ptr<graph::model>& prepared, std::shared_ptr<second_device_plugin> plugin,
    std::shared_ptr<second_plugin_context> context, const device_config& config);
std::shared_ptr<second_compiled_model> make_second_compiled_model_imported(
    blob_reader& reader, std::shared_ptr<second_device_plugin> plugin,
    std::shared_ptr<second_plugin_context> context, const device_config& config, bool loaded);
std::shared_ptr<program_builder> make_program_builder(std::shared_ptr<graph::model> model,
                                                      std::shared_ptr<gfx_engine> engine,
                                                      const device_config& config, bool partial_build);

// Marks batch-like dimensions of the model's parameters of static rank with a fresh symbol:
// dimension 0 when the first setting is set, every dimension when the second is. Dimensions that
// carry a symbol already keep it.
class batch_marking_step final : public transformations::model_step {
 public:
  INFERIUM_STEP_RECORD("gfx_batch_marking_step")
  batch_marking_step(bool first_dimension, bool every_dimension)
      : first_dimension_(first_dimension), every_dimension_(every_dimension) {}
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

 private:
  bool first_dimension_;
  bool every_dimension_;
};

std::shared_ptr<batch_marking_step> make_two_flag_step(bool a, bool b);
void step_sequence_add_two_flag_step(transformations::step_sequence& sequence, bool a, bool b);
void step_sequence_register_two_flag_step(transformations::step_sequence& sequence, bool a, bool b);
void step_sequence_register_builtin_step(transformations::step_sequence& sequence);

}  // namespace inferium::gfx
