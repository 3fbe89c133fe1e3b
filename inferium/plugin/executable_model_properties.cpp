// The executable model's property table: the model's own option values under the plugin's names,
// and the values that describe the model itself. Only the queue mode is writable.
#include <mutex>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/device_queries.hpp"
#include "inferium/plugin/executable_model.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/plugin_property_names.hpp"

namespace inferium::plugin {

namespace {

using getter_type = std::function<core::any_value(const option_set&)>;

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. It holds one entry, the caching properties name with 0, the read-only value.
const std::vector<core::property_name_entry>& internal_properties_value() {
  static const std::vector<core::property_name_entry> value = {{std::string(caching_properties_name), 0}};
  return value;
}

}  // namespace

// A linear scan with exact, case-sensitive comparison; an empty list gives false.
bool property_name_list_contains(const std::vector<core::property_name_entry>& list, std::string_view name) {
  for (const auto& entry : list) {
    if (entry.name == name) return true;
  }
  return false;
}

// Collects the entries in a local list, then fills `properties_` and derives `supported_list_`
// from it. Both are cleared before filling, so a second call replaces the table instead of adding
// to it. The plugin must still be alive and be a `device_plugin`, since its property list and its
// getters are read here.
void executable_model::build_property_table() {
  auto owner = std::dynamic_pointer_cast<device_plugin>(plugin());
  INFERIUM_CHECK(owner, "The executable model's plugin is not the device plugin");
  const auto plugin_list =
      core::any_as_property_name_list(owner->get_property(std::string(supported_properties_name), {}));
  // Held by reference only while this method runs: `plugin_getter` returns a copy of each getter,
  // so the model's table keeps no reference into this one.
  const property_table& table = owner->properties_table();
  // The plugin's getter of `name`, applied to the model's options.
  auto plugin_getter = [&table](std::string_view name) -> getter_type {
    const auto found = table.find(std::string(name));
    // A name the plugin lacks fails here, while the table is built, and not at a later property
    // read; the iterator must not be dereferenced before this check.
    INFERIUM_CHECK(found != table.end(), "The device plugin has no property ", name);
    return found->second.getter;
  };
  const std::string device_name = owner->device_name();
  std::vector<std::pair<std::string, model_property_entry>> entries;
  auto add = [&entries](std::string_view name, bool listed, std::int32_t mutability, getter_type getter) {
    entries.emplace_back(std::string(name), model_property_entry{listed, mutability, std::move(getter)});
  };
  // The getter reads `supported_list_` when it is called, so it can be registered before the list
  // is filled at the end. It captures `this`, so a copy of the entry must not be used after the
  // model is gone.
  add(supported_properties_name, true, 0,
      [this](const option_set&) { return core::make_any_value(supported_list_); });
  add(device_id_option::key, true, 0, plugin_getter(device_id_option::key));
  add(backend_switch_option::key, true, 0, plugin_getter(backend_switch_option::key));
  add(compiled_network_name_property, true, 0, [this](const option_set&) {
    INFERIUM_CHECK(compiled_network_, "The executable model has no compiled network");
    return core::any_value(compiled_network_->metadata.name);
  });
  add(optimal_request_count_name, true, 0,
      [](const option_set& set) { return core::make_any_value(optimal_request_count_rule(set)); });
  // The name is captured by value, so this getter does not go back to the plugin.
  add(plugin_device_name_name, true, 0,
      [device_name](const option_set&) { return core::any_value(device_name); });
  add(quiet_import_option::key, true, 0,
      [](const option_set& set) { return core::make_any_value(get_typed_option<quiet_import_option>(set)); });
  // The 1 lets `set_property` accept this name. Whether it is listed follows the plugin's own
  // list, and an unlisted entry still goes into `properties_`: the write check looks at
  // mutability, not at `listed`.
  add(queue_mode_option::key, property_name_list_contains(plugin_list, queue_mode_option::key), 1,
      plugin_getter(queue_mode_option::key));
  add(performance_mode_option::key, true, 0, plugin_getter(performance_mode_option::key));
  add(compiler_mode_option::key, true, 0, plugin_getter(compiler_mode_option::key));
  add(count_setting_option::key, true, 0, plugin_getter(count_setting_option::key));
  add(element_precision_option::key, true, 0, plugin_getter(element_precision_option::key));
  add(dedicated_executor_option::key, true, 0, plugin_getter(dedicated_executor_option::key));
  add(queue_priority_option::key, true, 0, plugin_getter(queue_priority_option::key));
  add(internal_properties_name, false, 0,
      [](const option_set&) { return core::make_any_value(internal_properties_value()); });
  add(compiler_parameters_option::key, true, 0, plugin_getter(compiler_parameters_option::key));
  add(queue_extension_option::key, property_name_list_contains(plugin_list, queue_extension_option::key), 0,
      plugin_getter(queue_extension_option::key));
  add(compiler_number_c_option::key, false, 0, plugin_getter(compiler_number_c_option::key));
  // Unlike the entries above, these take their listed flag, mutability and getter from the entry
  // the helper returns.
  auto add_stateless = [&add](std::string_view name, property_entry entry) {
    add(name, entry.listed, entry.mutability, std::move(entry.getter));
  };
  add_stateless(execution_variant_option::key, make_stateless_execution_variant_entry(0, false));
  add_stateless(platform_option::key, make_stateless_platform_entry(0, false));
  add_stateless(compiler_switch_option::key, make_stateless_compiler_switch_entry(0, false));
  add_stateless(eager_init_count_option::key, make_stateless_eager_init_count_entry(0, false));
  add_stateless(defer_initialization_option::key, make_stateless_defer_initialization_entry(0, false));
  add_stateless(execution_mode_option::key, make_stateless_execution_mode_entry(0, false));

  properties_.clear();
  // `emplace` keeps the first entry of a name, so a later duplicate would be dropped silently.
  for (auto& [name, entry] : entries) properties_.emplace(name, std::move(entry));
  supported_list_.clear();
  // The map iterates in key order, so the supported list comes out sorted by name, whatever the
  // order of the `add` calls.
  for (const auto& [name, entry] : properties_) {
    if (entry.listed) supported_list_.push_back({name, static_cast<std::uint64_t>(entry.mutability)});
  }
}

// Checks every name before any option changes, so one bad name rejects the whole call. Setting the
// queue mode together with `device_id_option::key`, whose mutability is 0, throws and leaves the
// queue mode as it was.
void executable_model::set_property(const core::property_map& values) {
  option_text_map texts;
  for (const auto& [name, value] : values) texts.emplace(name, core::any_as_string(value));
  for (const auto& [name, text] : texts) {
    const auto found = properties_.find(name);
    if (found == properties_.end()) INFERIUM_THROW(unknown_property_message, name);
    if (found->second.mutability == 0) INFERIUM_THROW(read_only_property_message, name);
  }
  // Held to the end of the method, including `refresh_request_options`. The mutex is not
  // recursive, so nothing called from here may lock it again.
  std::unique_lock lock(options_mutex_);
  // The new values go to a copy first: a value that does not parse, or a queue that refuses the
  // new mode, leaves the model's options as they were.
  option_set updated = options_;
  option_set_apply_string_map(updated, texts, option_mode::both);
  if (texts.count(std::string(queue_mode_option::key))) {
    // Taken while the options lock is held; code that needs both locks must take them in this
    // order, or two threads can deadlock. The test for a queue and the mode change share one hold
    // of the lock.
    std::lock_guard<std::mutex> graph_lock(compiled_network_->mutex);
    // A graph that is not initialized yet has no queue; it reads the mode from the options when
    // its queue is made.
    if (compiled_network_->queue) {
      // Read from `updated`, because `options_` still holds the old mode at this point.
      const auto mode = static_cast<std::int64_t>(get_typed_option<queue_mode_option>(updated));
      compiled_network_->apply_mode_to_queues(mode);
    }
  }
  // Reached only when parsing and the queue change did not throw. The refresh comes after the
  // assignment so that it works from the new options.
  options_ = std::move(updated);
  refresh_request_options();
}

}  // namespace inferium::plugin
