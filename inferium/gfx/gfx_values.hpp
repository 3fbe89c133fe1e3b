#pragma once
// Value types of the second device plugin that travel in any_value: a size map, a shared model
// pointer and a two-state option; their typed reads and text forms, the per-device configuration
// and a few small helpers shared by the plugin's classes.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::gfx {

// Ordered map from a text to a 64-bit count.
using size_map = std::map<std::string, std::uint64_t>;
using model_pointer = std::shared_ptr<graph::model>;

enum class two_state_option : std::int32_t { first = 0, second = 1 };

// Words of the two values: each value is written with its first form and read from either form.
inline constexpr std::string_view two_state_word_0 = "FIRST_VARIANT";
inline constexpr std::string_view two_state_word_0_alt = "first_variant";
inline constexpr std::string_view two_state_word_1 = "SECOND_VARIANT";
inline constexpr std::string_view two_state_word_1_alt = "second_variant";
static_assert(two_state_word_0.size() == 13 && two_state_word_0_alt.size() == 13);
static_assert(two_state_word_1.size() == 14 && two_state_word_1_alt.size() == 14);

// "{key:count,...}" (nothing for an empty map).
void write_property_map_text(std::ostream& out, const size_map& map);
// Reads "{key:value,...}": values are taken up to a ',' or a closing bracket at depth 0 (blanks
// skipped, nested brackets kept) and converted to counts. A text that does not start with '{'
// is a check failure; a value that is not a count is a general error naming it.
void read_property_map_text(std::istream& in, size_map& map);
bool compare_size_maps(const size_map& a, const size_map& b);

two_state_option read_two_state_option(std::istream& in);
// Writes the word of 0 or 1; any other value is a general error.
void write_two_state_option(std::ostream& out, two_state_option value);

// General error of a text read asked of a type that has no text form.
[[noreturn]] void throw_value_not_readable(const std::type_info& type);

// Typed reads.
std::uint32_t any_as_word32_b(const core::any_value& value);
float any_as_word32_c(const core::any_value& value);
std::uint64_t any_as_word64(const core::any_value& value);
std::int32_t any_as_int32(const core::any_value& value);
const size_map& any_as_size_map(const core::any_value& value);
// No text parsing: anything but a held model pointer is a general error.
const model_pointer& any_as_model_pointer(const core::any_value& value);
two_state_option any_as_two_state(const core::any_value& value);
bool any_holds_model_pointer(const core::any_value& value);

// Holder makers.
core::any_value make_size_map_value(size_map map = {});
core::any_value make_model_pointer_value(model_pointer model = {});
core::any_value make_two_state_value(two_state_option value = two_state_option::first);

// Per-device configuration: options and user properties (text -> value), and two maps of the
// configuration's own (8-byte words and shared objects).
class device_config {
 public:
  device_config() = default;
  device_config(const device_config&) = default;
  device_config(device_config&& other) noexcept { swap_maps(other); }
  device_config& operator=(const device_config&) = default;
  device_config& operator=(device_config&& other) noexcept {
    swap_maps(other);
    return *this;
  }
  ~device_config() = default;

  // Stores every entry of the map as an option, replacing earlier values of the same keys.
  void set_from_map(const core::property_map& values);
  // The option's value; a key that was never set is a check failure naming it.
  core::any_value get(const std::string& key) const;
  bool has(const std::string& key) const { return options_.count(key) != 0; }

  core::property_map& options() { return options_; }
  core::property_map& user_properties() { return user_properties_; }
  std::map<std::string, std::uint64_t>& words() { return words_; }
  std::map<std::string, std::shared_ptr<void>>& shared_objects() { return shared_objects_; }

 private:
  void swap_maps(device_config& other) noexcept {
    options_.swap(other.options_);
    user_properties_.swap(other.user_properties_);
    words_.swap(other.words_);
    shared_objects_.swap(other.shared_objects_);
  }

  core::property_map options_;
  core::property_map user_properties_;
  std::map<std::string, std::uint64_t> words_;
  std::map<std::string, std::shared_ptr<void>> shared_objects_;
};

void device_config_set_pair(device_config& config, const char* key, const core::any_value& value);
std::int32_t device_config_get_int32(const device_config& config, const char* key);
std::string device_config_get_string(const device_config& config, const char* key);
two_state_option device_config_get_two_state(const device_config& config, const char* key);

// The first entry of the range whose name equals the text, or `last`.
const core::property_name_entry* find_text_in_list(const core::property_name_entry* first,
                                                   const core::property_name_entry* last,
                                                   std::string_view text);

void stream_text_string_text(std::ostream& out, const char* a, const std::string& b, const char* c);
void stream_message_4(std::ostream& out, const char* a, const char* b, std::int64_t c, const char* d,
                      std::int64_t e);

}  // namespace inferium::gfx

namespace inferium::core {

template <>
struct value_traits<gfx::size_map> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const gfx::size_map& v) { gfx::write_property_map_text(out, v); }
  static void read(std::istream& in, gfx::size_map& v) { gfx::read_property_map_text(in, v); }
  static bool equal(const gfx::size_map& a, const gfx::size_map& b) { return gfx::compare_size_maps(a, b); }
};

template <>
struct value_traits<gfx::model_pointer> {
  static constexpr bool readable = false;
  static void print(std::ostream&, const gfx::model_pointer&) {}
  static void read(std::istream&, gfx::model_pointer&) {
    gfx::throw_value_not_readable(typeid(gfx::model_pointer));
  }
  static bool equal(const gfx::model_pointer& a, const gfx::model_pointer& b) { return a == b; }
};

template <>
struct value_traits<gfx::two_state_option> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, gfx::two_state_option v) { gfx::write_two_state_option(out, v); }
  static void read(std::istream& in, gfx::two_state_option& v) { v = gfx::read_two_state_option(in); }
  static bool equal(gfx::two_state_option a, gfx::two_state_option b) { return a == b; }
};

extern template class any_holder<gfx::size_map>;
extern template class any_holder<gfx::model_pointer>;
extern template class any_holder<gfx::two_state_option>;

}  // namespace inferium::core
