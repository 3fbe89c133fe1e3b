#pragma once
// The device plugin: the object through which the dispatcher compiles, queries and imports
// models, reads and sets properties and obtains device contexts for the accelerator. It owns the
// plugin-level option values, the device catalog and device queries, a logger and the table of
// named property getters with the supported-properties list derived from it.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "inferium/dispatcher/plugin_interface.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/plugin/device_catalog.hpp"
#include "inferium/plugin/device_context.hpp"
#include "inferium/plugin/device_queries.hpp"
#include "inferium/plugin/options/option_registry.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/property_entry.hpp"

namespace inferium::plugin {

// The value of the log-level property: a level from -1 to 4, written and read as its word.
enum class log_level_value : std::int32_t {};
void print_log_level_value(std::ostream& out, log_level_value value);
void read_log_level_value(std::istream& in, log_level_value& value);

class device_plugin final : public dispatcher::plugin_interface {
 public:
  // device_plugin_init. Failures (an option batch, the catalog, the table) propagate.
  device_plugin();
  ~device_plugin() override;

  // Compiling, importing and querying hand the model to the compile path of the plugin.
  dispatcher::compiled_model_ptr compile_model_with_context(
      const dispatcher::model_ptr& model, const core::property_map& properties,
      const dispatcher::device_context_handle& context) override;
  dispatcher::compiled_model_ptr compile_model(const dispatcher::model_ptr& model,
                                               const core::property_map& properties) override;
  dispatcher::compiled_model_ptr import_model_with_context(std::istream& stream,
                                                           const dispatcher::device_context_handle& context,
                                                           const core::property_map& properties) override;
  dispatcher::compiled_model_ptr import_model(std::istream& stream,
                                              const core::property_map& properties) override;
  dispatcher::query_result query_model(const dispatcher::model_ptr& model,
                                       const core::property_map& properties) const override;

  // One property, from the plugin's options overlaid by the arguments.
  core::any_value get_property(const std::string& name, const core::property_map& arguments) const override;
  // Checks every name (known, writable) before applying the whole map to the plugin's options.
  void set_property(const core::property_map& properties) override;
  // Both make a new device context on the plugin's catalog and a copy of its options.
  dispatcher::device_context_handle create_context(const core::property_map& parameters) override;
  dispatcher::device_context_handle get_default_context(const core::property_map& parameters) override;

  // A copy of the plugin's options, taken under the options lock.
  option_set options_copy() const;
  const std::shared_ptr<device_catalog>& catalog() const { return catalog_; }
  const device_queries& queries() const { return *device_queries_; }
  const property_table& properties_table() const { return property_table_; }
  const std::vector<core::property_name_entry>& supported_property_list() const {
    return supported_property_list_;
  }
  const std::shared_ptr<option_registry>& registry() const { return registry_; }
  std::map<std::string, std::string> set_property_texts() const;
  std::int32_t log_level() const { return logger_.level; }
  // The plugin's own logger; compile, query and import set its level from their options.
  level_zero::logger& logger() { return logger_; }

 private:
  void build_property_table();

  std::shared_ptr<device_catalog> catalog_;
  std::map<std::string, std::string> set_property_texts_;
  std::shared_ptr<option_registry> registry_;
  // The options are copied under the shared lock and written under the exclusive one, so that a
  // set-property never races with the calls that copy them.
  mutable std::shared_mutex options_mutex_;
  option_set options_;
  level_zero::logger logger_;
  std::unique_ptr<device_queries> device_queries_;
  property_table property_table_;
  std::vector<core::property_name_entry> supported_property_list_;
};

// make_device_plugin: the plugin as the dispatcher's plugin base, with its version record set.
std::shared_ptr<dispatcher::plugin_interface> make_device_plugin();
// The same in the form of the dispatcher's linked-in plugin factories.
void make_device_plugin_into(std::shared_ptr<dispatcher::plugin_interface>& plugin);

// Shared routines of the plugin's operations.
// Sets the process-wide default log level from the log-level entry, when the map has one; an
// unknown level word is an error and changes nothing.
void apply_log_level_early(const option_text_map& texts);
// apply_log_level_early, then a copy of `plugin_options` with `texts` applied in `context`.
void make_options_with_config(option_set& out, const option_set& plugin_options, const option_text_map& texts,
                              option_mode context);
// A text map from {name, text} pairs; of two pairs with one name the first wins.
option_text_map property_map_from_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
// The device-selection option among the set's own values, or the empty text.
std::string device_selection_from_options(option_set options);

// Message helpers.
std::string text_via_stringstream(const char* text);
std::ostream& stream_insert_text_and_string(std::ostream& out, const char* text, const std::string& string);
// Writes the text as one level-0 line when the logger admits level 0.
void log_text_level0(const level_zero::logger& log, const char* text);

// Messages of the property operations, for tests.
inline constexpr const char* unknown_property_message = "Unsupported property of the device plugin: ";
inline constexpr const char* read_only_property_message = "The property cannot be set, it is read-only: ";
inline constexpr std::string_view plugin_logger_name = "AccPlugin";
static_assert(plugin_logger_name.size() == 9);

}  // namespace inferium::plugin

namespace inferium::core {
template <>
struct value_traits<plugin::log_level_value> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const plugin::log_level_value& value) {
    plugin::print_log_level_value(out, value);
  }
  static void read(std::istream& in, plugin::log_level_value& value) {
    plugin::read_log_level_value(in, value);
  }
  static bool equal(const plugin::log_level_value& a, const plugin::log_level_value& b) { return a == b; }
};
extern template class any_holder<plugin::log_level_value>;
}  // namespace inferium::core
