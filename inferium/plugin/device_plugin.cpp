/*
 * Keeps the plugin's options and answers property and context requests from them. The constructor
 * fills one option registry, first with the plugin's options and then with the back-end's, and
 * builds the property table last. Property maps become text, are laid over the options, and reach
 * the back-end through the catalog. options_mutex_ guards options_ and the recorded property
 * texts: readers copy under a shared lock and work on the copy, while set_property holds the
 * exclusive lock for the whole update.
 */
#include "inferium/plugin/device_plugin.hpp"

#include <mutex>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/host/libraries/build_version.hpp"
#include "inferium/plugin/options/option_value.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/options/property_value_types.hpp"
#include "inferium/plugin/plugin_property_names.hpp"

namespace inferium::core {
template class any_holder<plugin::log_level_value>;
}  // namespace inferium::core

namespace inferium::plugin {

namespace {

constexpr const char* missing_context = "Compiling or importing with a device context needs a context";
constexpr const char* foreign_context = "The device context was not made by this plugin: its device is ";

// Compiling and importing accept only a context this plugin made; a context of another plugin
// holds nothing this plugin could use.
void check_own_context(const dispatcher::device_context_handle& context) {
  INFERIUM_CHECK(context, missing_context);
  // The check above has ruled out an empty handle, so the cast and the device_name() call in the
  // message can both use it.
  if (dynamic_cast<const device_context*>(context.get()) == nullptr) {
    INFERIUM_THROW(foreign_context, context->device_name());
  }
}

}  // namespace

void print_log_level_value(std::ostream& out, log_level_value value) {
  out << log_level_text(static_cast<std::int32_t>(value));
}

void read_log_level_value(std::istream& in, log_level_value& value) {
  std::int32_t level = 0;
  // Parses into a local first, so value keeps its old content if the parse throws.
  parse_mode_name(in, level);
  value = static_cast<log_level_value>(level);
}

// Sets the level of the shared default logger before the texts are applied to an option set, so
// lines logged during that step already follow the new level. Texts without the log level change
// nothing.
void apply_log_level_early(const option_text_map& texts) {
  const auto found = texts.find(std::string(log_level_option::key));
  if (found == texts.end()) return;
  std::istringstream in(found->second);
  std::int32_t level = 0;
  parse_mode_name(in, level);
  level_zero::default_logger().level = level;
}

void make_options_with_config(option_set& out, const option_set& plugin_options, const option_text_map& texts,
                              option_mode context) {
  apply_log_level_early(texts);
  // Starts from the plugin's values and lays the texts over them: an option named in both takes
  // the text's value, the rest keep the plugin's.
  out = plugin_options;
  out.apply_string_map(texts, context);
}

option_text_map property_map_from_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  option_text_map texts;
  // emplace keeps the first entry of a repeated name: the pairs (A, 1) and (A, 2) give A = 1.
  for (const auto& [name, text] : pairs) texts.emplace(name, text);
  return texts;
}

std::string device_selection_from_options(option_set options) {
  // An unset option gives an empty text, which the catalog's get_device takes as the default
  // device.
  if (!options.has_value(device_id_option::key)) return {};
  return get_device_id(options);
}

std::string text_via_stringstream(const char* text) {
  std::ostringstream out;
  out << text;
  return out.str();
}

std::ostream& stream_insert_text_and_string(std::ostream& out, const char* text, const std::string& string) {
  out << text << string;
  return out;
}

void log_text_level0(const level_zero::logger& log, const char* text) {
  if (level_zero::logger_enabled(log, 0)) level_zero::log_line(log, 0, text);
}

// ---------------------------------------------------------------------------------------------

device_plugin::device_plugin()
    : registry_(std::make_shared<option_registry>()),
      options_(registry_),
      logger_(level_zero::logger_init(plugin_logger_name, level_zero::default_logger().level)) {
  set_device_name(std::string(device_plugin_name));
  register_plugin_options_1(*registry_);
  register_plugin_options_2(*registry_);
  register_plugin_options_3(*registry_);
  options_.visit_registry();
  catalog_ = make_device_catalog({level_zero_backend_kind}, options_);
  // The back-end adds its own options to the registry options_ already uses, which is why
  // visit_registry runs again below.
  catalog_->register_backend_options(*registry_);
  device_queries_ = std::make_unique<device_queries>(catalog_);
  options_.visit_registry();
  build_property_table();
}

device_plugin::~device_plugin() = default;

option_set device_plugin::options_copy() const {
  std::shared_lock<std::shared_mutex> lock(options_mutex_);
  return options_;
}

std::map<std::string, std::string> device_plugin::set_property_texts() const {
  std::shared_lock<std::shared_mutex> lock(options_mutex_);
  return set_property_texts_;
}

core::any_value device_plugin::get_property(const std::string& name,
                                            const core::property_map& arguments) const {
  const option_text_map texts = properties_to_text_map(arguments);
  option_set per_call(registry_);
  // The arguments count for this one query: the getter sees per_call, and options_ stays
  // unchanged. They are applied before the name is looked up, so an error in them comes ahead of
  // the unknown-name error.
  make_options_with_config(per_call, options_copy(), texts, option_mode::both);
  const auto found = property_table_.find(name);
  if (found == property_table_.end()) INFERIUM_THROW(unknown_property_message, name);
  return found->second.getter(per_call);
}

void device_plugin::set_property(const core::property_map& properties) {
  const option_text_map texts = properties_to_text_map(properties);
  apply_log_level_early(texts);
  // Checks the whole map before options_ is touched, so one unknown or read-only name among
  // several leaves the options, the back-end and the recorded texts as they were.
  for (const auto& [name, text] : texts) {
    const auto found = property_table_.find(name);
    if (found == property_table_.end()) INFERIUM_THROW(unknown_property_message, name);
    if (found->second.mutability != property_read_write) INFERIUM_THROW(read_only_property_message, name);
  }
  // Held across all three updates, so options_copy and set_property_texts cannot see a half-done
  // change. The texts are recorded last: if an earlier step throws, none of them is recorded as
  // set.
  std::unique_lock<std::shared_mutex> lock(options_mutex_);
  options_.apply_string_map(texts, option_mode::both);
  if (catalog_) catalog_->update_config(options_);
  for (const auto& [name, text] : texts) set_property_texts_[name] = text;
}

dispatcher::device_context_handle device_plugin::create_context(const core::property_map& parameters) {
  return get_default_context(parameters);
}

// Makes a new context around a snapshot of the options on each call, so a later set_property does
// not change the options of a context already handed out.
dispatcher::device_context_handle device_plugin::get_default_context(const core::property_map&) {
  return dispatcher::device_context_handle(make_device_context(catalog_, options_copy()), nullptr);
}

dispatcher::compiled_model_ptr device_plugin::compile_model_with_context(
    const dispatcher::model_ptr& model, const core::property_map& properties,
    const dispatcher::device_context_handle& context) {
  // The context is checked and not passed on; the compile works from the model and the properties.
  check_own_context(context);
  return compile_model(model, properties);
}

dispatcher::compiled_model_ptr device_plugin::import_model_with_context(
    std::istream& stream, const dispatcher::device_context_handle& context,
    const core::property_map& properties) {
  check_own_context(context);
  return import_model(stream, properties);
}

std::shared_ptr<dispatcher::plugin_interface> make_device_plugin() {
  auto plugin = std::make_shared<device_plugin>();
  plugin->set_version(host::get_build_version());
  return plugin;
}

void make_device_plugin_into(std::shared_ptr<dispatcher::plugin_interface>& plugin) {
  plugin = make_device_plugin();
}

}  // namespace inferium::plugin
