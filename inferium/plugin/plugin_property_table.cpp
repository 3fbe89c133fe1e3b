// The plugin's property table: 51 named getters over the per-call option set, each with its
// mutability and whether it is listed among the supported properties.

#include "inferium/dispatcher/property_values.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/plugin_property_names.hpp"

namespace inferium::plugin {

namespace {

using getter_function = std::function<core::any_value(const option_set&)>;
using entry_list = std::vector<std::pair<std::string, property_entry>>;

void add(entry_list& entries, std::string_view name, std::int32_t mutability, bool listed,
         getter_function getter) {
  property_entry entry;
  entry.getter = std::move(getter);
  entry.mutability = mutability;
  entry.listed = listed;
  entries.emplace_back(std::string(name), std::move(entry));
}

// An entry that shows an option's value in the option's own value type.
template <typename Option>
void add_option(entry_list& entries, std::int32_t mutability, bool listed) {
  add(entries, Option::key, mutability, listed,
      [](const option_set& options) { return core::make_any_value(get_typed_option<Option>(options)); });
}

constexpr std::int32_t ro = property_read_only;
constexpr std::int32_t rw = property_read_write;

}  // namespace

void device_plugin::build_property_table() {
  const bool feature_b = catalog_->has_feature_b();
  const bool feature_c = catalog_->has_feature_c();
  const bool devices_present = !device_queries_->available_devices().empty();
  const device_queries* queries = device_queries_.get();
  // The per-device getters choose the device from the request's device selection.
  const auto selection = [](const option_set& options) { return device_selection_from_options(options); };

  entry_list entries;
  entries.reserve(51);
  add(entries, supported_properties_name, ro, true,
      [this](const option_set&) { return core::make_any_value(supported_property_list_); });  // E1
  add_option<backend_switch_option>(entries, rw, true);                                       // E2
  add(entries, performance_mode_option::key, rw, true, [](const option_set& options) {        // E3
    return core::make_any_value(static_cast<dispatcher::mode_value>(get_performance_mode(options)));
  });
  add_option<compiler_mode_option>(entries, rw, true);                           // E4
  add_option<count_setting_option>(entries, rw, true);                           // E5
  add_option<element_precision_option>(entries, rw, true);                       // E6
  add_option<dedicated_executor_option>(entries, rw, true);                      // E7
  add(entries, log_level_option::key, rw, true, [](const option_set& options) {  // E8
    return core::make_any_value(static_cast<log_level_value>(get_log_level(options)));
  });
  add_option<device_compiler_text_option>(entries, rw, true);                                // E9
  add_option<device_id_option>(entries, rw, true);                                           // E10
  add(entries, compiler_thread_count_option::key, rw, true, [](const option_set& options) {  // E11
    return core::any_value(
        unsigned_to_decimal_text(static_cast<std::uint32_t>(get_compiler_thread_count(options))));
  });
  add(entries, available_devices_name, ro, true,
      [queries](const option_set&) { return core::make_any_value(queries->available_devices()); });  // E12
  add_option<queue_mode_option>(entries, rw, feature_b);                                             // E13
  add(entries, device_capabilities_name, ro, true,
      [queries](const option_set&) { return core::make_any_value(queries->capabilities()); });  // E14
  add(entries, optimal_request_count_name, ro, true, [this](const option_set& options) {        // E15
    const std::string platform = catalog_->resolve_device_id(get_platform(options), get_device_id(options));
    option_set resolved = options;
    resolved.apply_string_map(property_map_from_pairs({{std::string(platform_option::key), platform}}),
                              option_mode::both);
    return core::make_any_value(optimal_request_count_rule(resolved));
  });
  add(entries, metric_triple_name, ro, true,
      [queries](const option_set&) { return core::make_any_value(queries->metric_triple()); });  // E16
  add(entries, metric_pair_name, ro, true,
      [queries](const option_set&) { return core::make_any_value(queries->metric_pair()); });  // E17
  add_option<executor_stream_count_option>(entries, ro, true);                                 // E18
  add(entries, device_id16_name, ro, true, [queries, selection](const option_set& options) {   // E19
    return core::make_any_value(queries->id16(selection(options)));
  });
  add(entries, device_id8_name, ro, feature_c, [queries, selection](const option_set& options) {  // E20
    return core::make_any_value(queries->id8(selection(options)));
  });
  add(entries, device_base_name_name, ro, devices_present,  // E21
      [queries, selection](const option_set& options) {
        return core::any_value(queries->base_name(selection(options)));
      });
  add(entries, device_full_name_name, ro, devices_present,  // E22
      [queries, selection](const option_set& options) {
        return core::any_value(queries->full_name(selection(options)));
      });
  add_option<queue_priority_option>(entries, rw, true);                                            // E23
  add(entries, device_quad_info_name, ro, true, [queries, selection](const option_set& options) {  // E24
    return core::make_any_value(queries->quad_info(selection(options)));
  });
  add(entries, device_type_rates_name, ro, true, [queries, selection](const option_set& options) {  // E25
    return core::make_any_value(queries->type_rates(selection(options)));
  });
  add(entries, device_kind_name, ro, true, [queries, selection](const option_set& options) {  // E26
    return core::make_any_value(queries->kind(selection(options)));
  });
  add(entries, plugin_device_name_name, ro, true, [queries](const option_set& options) {  // E27
    if (queries->available_devices().size() <= 1) return core::any_value(std::string(device_plugin_name));
    return core::any_value(std::string(plugin_device_name_prefix) + get_device_id(options));
  });
  add(entries, caching_properties_name, ro, false,
      [queries](const option_set&) { return core::make_any_value(queries->caching_properties()); });  // E28
  add_option<shared_executor_option>(entries, rw, false);                                             // E29
  add(entries, internal_properties_name, ro, false,
      [queries](const option_set&) { return core::make_any_value(queries->internal_properties()); });  // E30
  add(entries, device_number_a_name, ro, true, [queries, selection](const option_set& options) {       // E31
    return core::make_any_value(queries->number_a(selection(options)));
  });
  add(entries, device_number_b_name, ro, true, [queries, selection](const option_set& options) {  // E32
    return core::make_any_value(queries->number_b(selection(options)));
  });
  add(entries, backend_number_name, ro, true,
      [queries](const option_set&) { return core::make_any_value(queries->backend_number()); });        // E33
  add_option<compiler_parameters_option>(entries, rw, true);                                            // E34
  add_option<queue_extension_option>(entries, rw, feature_b);                                           // E35
  add_option<compiler_number_c_option>(entries, rw, true);                                              // E36
  add(entries, device_value_b_option::key, rw, true, [queries, selection](const option_set& options) {  // E37
    if (device_value_b_is_set(options)) return core::make_any_value(get_device_value_b(options));
    return core::make_any_value(static_cast<std::int64_t>(queries->value_b(selection(options))));
  });
  add_option<program_creation_flag_option>(entries, rw, true);  // E38
  add_option<compiler_number_a_option>(entries, rw, false);     // E39
  add_option<compiler_number_b_option>(entries, rw, false);     // E40
  add(entries, device_value_a_option::key, rw, false,
      [queries, selection](const option_set& options) {  // E41
        if (device_value_a_is_set(options)) return core::make_any_value(get_device_value_a(options));
        return core::make_any_value(static_cast<std::int64_t>(queries->value_a(selection(options))));
      });
  add_option<compiler_text_b_option>(entries, rw, false);                             // E42
  add(entries, compiler_type_option::key, rw, false, [](const option_set& options) {  // E43
    return core::any_value(compiler_type_option_kind::print(get_compiler_type(options)));
  });
  add_option<platform_option>(entries, rw, false);  // E44
  add(entries, backend_name_name, ro, false,
      [queries](const option_set&) { return core::any_value(queries->backend_name()); });  // E45
  add_option<eager_init_count_option>(entries, rw, false);                                 // E46
  add_option<defer_initialization_option>(entries, rw, false);                             // E47
  add_option<compiler_switch_option>(entries, rw, false);                                  // E48
  add_option<execution_variant_option>(entries, rw, false);                                // E49
  add(entries, compiler_text_a_option::key, rw, false, [](const option_set& options) {     // E50
    return core::any_value(text_through_stream(get_compiler_text_a(options)));
  });
  add(entries, execution_mode_option::key, rw, false, [](const option_set& options) {  // E51
    return core::any_value(execution_mode_option_kind::print(get_execution_mode(options)));
  });

  property_table_assign(property_table_, entries);
  supported_property_list_.clear();
  for (const auto& [name, entry] : property_table_) {
    if (entry.listed)
      push_property_name_entry(supported_property_list_, make_property_name_entry(name, entry.mutability));
  }
}

}  // namespace inferium::plugin
