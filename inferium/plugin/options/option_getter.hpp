#pragma once
// Typed option getters: an option's value in its native type, or its default when the set holds
// none. Every read is traced at level 4.

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/option_set.hpp"

namespace inferium::plugin {

// Trace lines and check failures of the getters, kept out of the templates.
void trace_option_read(std::string_view key);
void trace_option_default(std::string_view key);
[[noreturn]] void raise_empty_option_entry(std::string_view key);
[[noreturn]] void raise_option_type_mismatch(std::string_view key, std::string_view expected,
                                             std::string_view held);

template <typename Option>
typename Option::kind::payload get_typed_option(const option_set& set) {
  trace_option_read(Option::key);
  const auto entry = set.values().find(std::string(Option::key));
  if (entry == set.values().end()) {
    trace_option_default(Option::key);
    return Option::default_value();
  }
  if (entry->second == nullptr) raise_empty_option_entry(Option::key);
  const auto* typed = dynamic_cast<const typed_option_value<Option>*>(entry->second.get());
  if (typed == nullptr) {
    raise_option_type_mismatch(Option::key, option_value_type_text<typename Option::kind>(),
                               entry->second->option_value_type_name());
  }
  return typed->payload();
}

// Presence test: whether the set holds an entry under the option's name (no trace, no default).
template <typename Option>
bool option_set_has_value(const option_set& set) {
  return set.has_value(Option::key);
}

}  // namespace inferium::plugin
