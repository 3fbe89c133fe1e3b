#pragma once
// The values of the options of one registry, for one purpose. Texts enter from configuration
// maps and from environment variables named by the registry's descriptors; values leave through
// the typed getters and, as one text, through option_list_to_text.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "inferium/plugin/options/option_registry.hpp"
#include "inferium/plugin/options/option_value.hpp"

namespace inferium::plugin {

using option_text_map = std::map<std::string, std::string>;

class option_set {
 public:
  using value_map = std::unordered_map<std::string, option_value_pointer>;

  // option_set_init: an empty set on the registry; a null registry is a check failure.
  explicit option_set(std::shared_ptr<const option_registry> registry);

  // Copies share the value objects; values are immutable, so a copy keeps seeing what it held.
  option_set(const option_set&) = default;
  option_set& operator=(const option_set&) = default;
  option_set(option_set&&) noexcept = default;
  option_set& operator=(option_set&&) noexcept = default;
  ~option_set() = default;

  // The registry; a moved-from set has none, which is a check failure here.
  const option_registry& registry() const;
  const std::shared_ptr<const option_registry>& registry_pointer() const { return registry_; }
  const value_map& values() const { return values_; }

  // Applies every pair in key order; throws at the first pair that fails, leaving the pairs
  // before it applied and the pairs after it untouched.
  void apply_string_map(const option_text_map& texts, option_mode context);
  // Parses the variable of every option that names one and is defined (also when empty).
  void visit_registry();
  // Stores a parsed value under its registered name, replacing any earlier one.
  void store(std::string name, option_value_pointer value);
  bool has_value(std::string_view name) const { return values_.find(std::string(name)) != values_.end(); }

 private:
  std::shared_ptr<const option_registry> registry_;
  value_map values_;
};

void option_set_apply_string_map(option_set& set, const option_text_map& texts, option_mode context);
void option_set_visit_registry(option_set& set);

// Every value in the set, each as NAME="value" with '"' and '\' inside the value escaped by a
// '\', entries separated by one blank. Defaults are never listed; an empty set gives "".
std::string option_list_to_text(const option_set& set);
// The inverse of option_list_to_text; a malformed text is a general error naming the problem.
option_text_map parse_option_list_text(std::string_view text);

inline constexpr std::string_view option_list_name_separator = "=\"";
inline constexpr std::string_view option_list_value_end = "\"";
inline constexpr std::string_view option_list_entry_separator = " ";

// Shared 6-character channel of the option framework.
inline constexpr std::string_view options_channel_name = "option";
static_assert(options_channel_name.size() == 6);

}  // namespace inferium::plugin
