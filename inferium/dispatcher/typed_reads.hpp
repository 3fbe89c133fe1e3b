#pragma once
// Typed reads of values that the dispatcher and the plugins exchange: the signed 64-bit read,
// which refuses text that is not a whole decimal integer, and small value constructors.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "inferium/core/any_value.hpp"

namespace inferium::dispatcher {

// The held 64-bit integer. A held text must be a whole decimal integer (blanks around it
// allowed) in range; anything else is a general error naming the text, never a silent 0. The
// parsed value stays in the value's temporary. An empty value is a check failure; a value of
// another type that cannot be taken as a 64-bit integer is the general bad-cast error.
const std::int64_t& any_as_int64(const core::any_value& value);

// A new text holder with the empty text.
std::shared_ptr<core::any_impl> make_empty_text_holder();

// A value whose holder keeps a copy of the shared pointer.
template <typename T>
core::any_value make_any_value_of_shared(const std::shared_ptr<T>& pointer) {
  return core::any_value(core::make_any_holder(pointer));
}

// A value holding a copy of one pointer-sized word.
template <typename T>
core::any_value make_any_value_of_word(const T* word) {
  static_assert(sizeof(T) == sizeof(void*) && std::is_trivially_copyable_v<T>);
  return core::any_value(core::make_any_holder(*word));
}

}  // namespace inferium::dispatcher
