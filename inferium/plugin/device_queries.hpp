#pragma once
// The answers behind the plugin's read-only device properties: fixed lists the plugin reports as
// they are, and per-device queries that choose the device the caller means, look it up in the
// catalog and ask it one question.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/core/any_holder.hpp"
#include "inferium/plugin/device_catalog.hpp"
#include "inferium/plugin/options/property_value_types.hpp"
#include "inferium/plugin/property_entry.hpp"

namespace inferium::plugin {

// Sixteen identifying bytes, printed as 32 lower-case hexadecimal digits.
struct id_bytes16 {
  device_id16 bytes{};
  friend bool operator==(const id_bytes16&, const id_bytes16&) = default;
};
void print_id_bytes16(std::ostream& out, const id_bytes16& value);

class device_queries {
 public:
  // device_queries_init: `catalog` may be empty; every operation checks.
  explicit device_queries(std::shared_ptr<device_catalog> catalog);
  device_queries(const device_queries&) = delete;
  device_queries& operator=(const device_queries&) = delete;

  // Plugin-wide answers.
  std::vector<std::string> available_devices() const;
  std::string backend_name() const;
  std::uint32_t backend_number() const;
  std::vector<std::string> capabilities() const { return capability_words_; }
  std::vector<core::property_name_entry> caching_properties() const { return caching_property_names_; }
  std::vector<core::property_name_entry> internal_properties() const { return internal_property_names_; }
  number_triple metric_triple() const { return metric_triple_; }
  number_pair metric_pair() const { return metric_pair_; }

  // The device a request means: a non-empty name as given, else the only device. No device at
  // all, or several and no name, is a general error.
  std::string choose_device(const std::string& requested) const;

  // Per-device answers. A device that the catalog does not have is a general error naming the
  // requested name, except for the two identifiers, which then read as zero bytes.
  std::string full_name(const std::string& requested) const;
  id_bytes16 id16(const std::string& requested) const;
  id_bytes8 id8(const std::string& requested) const;
  std::uint32_t value_a(const std::string& requested) const;
  std::uint32_t value_b(const std::string& requested) const;
  std::uint64_t number_a(const std::string& requested) const;
  std::uint64_t number_b(const std::string& requested) const;
  number_quad quad_info(const std::string& requested) const;
  device_kind_flag kind(const std::string& requested) const;
  type_to_float_map type_rates(const std::string& requested) const;
  // The chosen name up to its last '.'; no lookup.
  std::string base_name(const std::string& requested) const;

  const std::shared_ptr<device_catalog>& catalog() const { return catalog_; }

 private:
  // The chosen device; empty when the catalog does not have it.
  std::shared_ptr<backend_device> find_device(const std::string& requested) const;
  std::shared_ptr<backend_device> require_device(const std::string& requested) const;

  std::shared_ptr<device_catalog> catalog_;
  std::vector<std::string> capability_words_;
  std::vector<core::property_name_entry> caching_property_names_;
  std::vector<core::property_name_entry> internal_property_names_;
  number_triple metric_triple_{1, 10, 1};
  number_pair metric_pair_{1, 4};
};

// Writes a text, a string and a second text.
std::ostream& stream_insert_text_string_text(std::ostream& out, const char* first, const std::string& middle,
                                             const char* last);

// Stateless property entries of the executable model's table: one per option, each returning the
// option's value read from the given option set.
property_entry make_stateless_eager_init_count_entry(std::int32_t mutability, bool listed);
property_entry make_stateless_defer_initialization_entry(std::int32_t mutability, bool listed);
property_entry make_stateless_execution_mode_entry(std::int32_t mutability, bool listed);
property_entry make_stateless_execution_variant_entry(std::int32_t mutability, bool listed);
property_entry make_stateless_compiler_switch_entry(std::int32_t mutability, bool listed);
property_entry make_stateless_platform_entry(std::int32_t mutability, bool listed);

// Texts of the queries, for tests.
inline constexpr const char* device_queries_no_device = "No device is available";
inline constexpr const char* device_queries_name_needed =
    "Several devices are available: name one with the device id property";
inline constexpr const char* device_queries_not_found_a = "No device named '";
inline constexpr const char* device_queries_not_found_b = "' was found";
inline constexpr const char* device_queries_no_catalog = "The plugin has no device catalog";

}  // namespace inferium::plugin

namespace inferium::core {
template <>
struct value_traits<plugin::id_bytes16> {
  static constexpr bool readable = false;
  static void print(std::ostream& out, const plugin::id_bytes16& value) {
    plugin::print_id_bytes16(out, value);
  }
  static void read(std::istream&, plugin::id_bytes16&) { raise_unreadable_value(typeid(plugin::id_bytes16)); }
  static bool equal(const plugin::id_bytes16& a, const plugin::id_bytes16& b) { return a == b; }
};
}  // namespace inferium::core
