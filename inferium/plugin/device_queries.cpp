/*
 * Answers the plugin's device properties by two routes. Plugin-wide answers come from name lists
 * filled in the constructor or straight from the catalog. Per-device answers share one chain:
 * choose_device settles the name, find_device looks it up, require_device turns a missing device
 * into an error, and the caller then asks the device one question. Nothing about a device is kept
 * here, so every call lists and looks up again. The property entries built at the end read only
 * the option set they are given.
 */
#include "inferium/plugin/device_queries.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/device_name_prefix.hpp"
#include "inferium/plugin/options/option_value.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/plugin_property_names.hpp"

namespace inferium::plugin {

// The catalog is stored but not called, so construction works with an empty one. The name lists
// are fixed from here on: no method changes them and the accessors return copies.
device_queries::device_queries(std::shared_ptr<device_catalog> catalog) : catalog_(std::move(catalog)) {
  capability_words_ = {std::string(capability_word_a), std::string(capability_word_b),
                       std::string(capability_word_c)};
  // The list is written out by hand, not derived from the option registry, so a new option that
  // belongs in it has to be added here.
  for (const std::string_view name :
       {device_base_name_name, compiler_parameters_option::key, compiler_number_c_option::key,
        compiler_number_b_option::key, compiler_number_a_option::key, compiler_text_b_option::key,
        backend_number_name, compiler_type_option::key, execution_mode_option::key,
        compiler_mode_option::key}) {
    push_property_name_entry(caching_property_names_, make_property_name_entry(std::string(name), 1));
  }
  push_property_name_entry(internal_property_names_,
                           make_property_name_entry(std::string(caching_properties_name), 1));
}

// Without a catalog the list is empty rather than an error, so choose_device then reports that
// there is no device, not that there is no catalog.
std::vector<std::string> device_queries::available_devices() const {
  if (!catalog_) return {};
  return catalog_->list_device_ids();
}

std::string device_queries::backend_name() const {
  if (!catalog_) INFERIUM_THROW(device_queries_no_catalog);
  return catalog_->backend_name();
}

std::uint32_t device_queries::backend_number() const {
  if (!catalog_) INFERIUM_THROW(device_queries_no_catalog);
  return catalog_->backend_value();
}

// The list is read first, so even a named request fails when there are no devices. A given name is
// not compared with the list: with ids "0" and "1", an empty request throws, "1" gives "1", and
// "7" gives "7", which is left for the lookup to miss.
std::string device_queries::choose_device(const std::string& requested) const {
  const std::vector<std::string> ids = available_devices();
  if (ids.empty()) INFERIUM_THROW(device_queries_no_device);
  if (!requested.empty()) return requested;
  if (ids.size() == 1) return ids.front();
  INFERIUM_THROW(device_queries_name_needed);
}

std::shared_ptr<backend_device> device_queries::find_device(const std::string& requested) const {
  const std::string chosen = choose_device(requested);
  // catalog_ needs no check here: without a catalog choose_device has an empty list and has
  // already thrown. The choice must therefore stay ahead of the lookup.
  return catalog_->get_device(chosen);
}

std::shared_ptr<backend_device> device_queries::require_device(const std::string& requested) const {
  std::shared_ptr<backend_device> device = find_device(requested);
  if (!device) {
    std::ostringstream message;
    stream_insert_text_string_text(message, device_queries_not_found_a, requested,
                                   device_queries_not_found_b);
    INFERIUM_THROW(message.str());
  }
  return device;
}

std::string device_queries::full_name(const std::string& requested) const {
  return require_device(requested)->get_full_name();
}

// A name the catalog does not have leaves the value-initialised zero bytes, but no device, or
// several without a name, still throws from choose_device. id8 works the same way.
id_bytes16 device_queries::id16(const std::string& requested) const {
  id_bytes16 value;
  if (const auto device = find_device(requested)) value.bytes = device->get_id16();
  return value;
}

void print_id_bytes16(std::ostream& out, const id_bytes16& value) {
  static constexpr char digits[] = "0123456789abcdef";
  // The high half goes first and both halves are written: 0x3a gives digits[3] and digits[10],
  // "3a", and 0x05 gives "05", so the length is constant.
  for (const std::uint8_t byte : value.bytes) out << digits[byte >> 4] << digits[byte & 0xf];
}

id_bytes8 device_queries::id8(const std::string& requested) const {
  id_bytes8 value;
  if (const auto device = find_device(requested)) value.bytes = device->get_id8();
  return value;
}

std::uint32_t device_queries::value_a(const std::string& requested) const {
  return require_device(requested)->get_value_a();
}

std::uint32_t device_queries::value_b(const std::string& requested) const {
  return require_device(requested)->get_value_b();
}

std::uint64_t device_queries::number_a(const std::string& requested) const {
  return require_device(requested)->get_number_a();
}

std::uint64_t device_queries::number_b(const std::string& requested) const {
  return require_device(requested)->get_number_b();
}

number_quad device_queries::quad_info(const std::string& requested) const {
  const device_quad quad = require_device(requested)->get_quad_info();
  return number_quad{quad[0], quad[1], quad[2], quad[3]};
}

device_kind_flag device_queries::kind(const std::string& requested) const {
  // The device's number is cast as it is, with no check that the enum names it.
  return static_cast<device_kind_flag>(require_device(requested)->get_kind());
}

type_to_float_map device_queries::type_rates(const std::string& requested) const {
  type_to_float_map rates;
  rates.rates = require_device(requested)->get_type_rates();
  return rates;
}

std::string device_queries::base_name(const std::string& requested) const {
  return level_zero::device_name_before_last_dot(choose_device(requested));
}

std::ostream& stream_insert_text_string_text(std::ostream& out, const char* first, const std::string& middle,
                                             const char* last) {
  out << first << middle << last;
  return out;
}

namespace {

// The executable model reads these three as texts: the option's printed word, the boolean
// printer's word.
std::string execution_mode_text(const option_set& options) {
  return execution_mode_option_kind::print(get_execution_mode(options));
}
std::string execution_variant_text(const option_set& options) {
  return execution_variant_option_kind::print(get_execution_variant(options));
}
std::string compiler_switch_text(const option_set& options) {
  return bool_option_text(get_compiler_switch(options));
}

// Getter is a template argument, so the lambda captures nothing and the entry does not depend on
// the lifetime of any device_queries. The getter's return type becomes the type held in the any
// value, which is why the wrappers above return strings: passing get_execution_mode itself would
// hand out the option's own type.
template <auto Getter>
property_entry make_stateless_entry(std::int32_t mutability, bool listed) {
  property_entry entry;
  entry.getter = [](const option_set& options) { return core::make_any_value(Getter(options)); };
  entry.mutability = mutability;
  entry.listed = listed;
  return entry;
}

}  // namespace

property_entry make_stateless_eager_init_count_entry(std::int32_t mutability, bool listed) {
  return make_stateless_entry<&get_eager_init_count>(mutability, listed);
}
property_entry make_stateless_defer_initialization_entry(std::int32_t mutability, bool listed) {
  return make_stateless_entry<&get_defer_initialization>(mutability, listed);
}
property_entry make_stateless_execution_mode_entry(std::int32_t mutability, bool listed) {
  return make_stateless_entry<&execution_mode_text>(mutability, listed);
}
property_entry make_stateless_execution_variant_entry(std::int32_t mutability, bool listed) {
  return make_stateless_entry<&execution_variant_text>(mutability, listed);
}
property_entry make_stateless_compiler_switch_entry(std::int32_t mutability, bool listed) {
  return make_stateless_entry<&compiler_switch_text>(mutability, listed);
}
property_entry make_stateless_platform_entry(std::int32_t mutability, bool listed) {
  return make_stateless_entry<&get_platform>(mutability, listed);
}

}  // namespace inferium::plugin
