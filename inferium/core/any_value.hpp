#pragma once
// Type-erased value: one shared holder of any value type, with typed reads that parse values
// which arrived as text, comparison, printing and reading.

#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "inferium/core/any_holder.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"

namespace inferium::core {

// Check failure of a read from an empty value.
[[noreturn]] INFERIUM_API void raise_empty_value();
// General error of a typed read that has no way to give the held value as the requested type.
[[noreturn]] INFERIUM_API void raise_bad_value_cast(const std::type_info& held,
                                                    const std::type_info& requested);

class INFERIUM_API any_value {
 public:
  any_value() = default;
  // A text value, held as a text.
  any_value(const char* text);  // NOLINT: values are built from texts everywhere
  any_value(std::string text);  // NOLINT
  // Shares the given holder; the library holder keeps the code of a holder from a loaded library.
  explicit any_value(std::shared_ptr<any_impl> implementation, std::shared_ptr<void> library_holder = {});

  any_value(const any_value& other) { assign(other); }
  any_value(any_value&& other) noexcept { move_assign(other); }
  any_value& operator=(const any_value& other) {
    assign(other);
    return *this;
  }
  any_value& operator=(any_value&& other) noexcept {
    move_assign(other);
    return *this;
  }
  ~any_value() { destroy(); }

  static any_value make_empty() { return any_value(); }
  static any_value from_text(const char* text) { return any_value(text); }
  static any_value from_map_copy(const property_map& map);
  static any_value from_map_move(property_map& map);
  // The source's holder, shared (not cloned), now kept alive together with `library_holder`.
  static any_value attach_library(const any_value& source, std::shared_ptr<void> library_holder);

  // Copy: clones the source's temporary and holder and shares its library holder. Assigning an
  // empty value empties the target.
  void assign(const any_value& source);
  // Takes the three references of the source, releasing this value's own; the source ends empty.
  void move_assign(any_value& source) noexcept;
  // Releases the temporary, then the holder, and only then the library holder.
  void destroy() noexcept;

  bool is_empty() const { return implementation_ == nullptr; }
  void check_not_empty() const {
    if (is_empty()) raise_empty_value();
  }
  // False when either value is empty; true for one shared holder; else the holders compare.
  bool equal(const any_value& other) const;
  void print(std::ostream& out) const {
    if (implementation_) implementation_->print(out);
  }
  void* address() const { return implementation_ ? implementation_->value_address() : nullptr; }
  const std::type_info& held_type() const {
    check_not_empty();
    return implementation_->held_type();
  }

  // Whether a typed read of T succeeds without conversion: T held, or among the base types.
  template <typename T>
  bool is() const {
    if (is_empty()) return false;
    if (implementation_->held_type() == typeid(T)) return true;
    for (const std::type_info* base : implementation_->base_types()) {
      if (*base == typeid(T)) return true;
    }
    return false;
  }

  // Typed read. A held text is parsed into a new T for types with a text reader; the result
  // stays in the temporary until the next converting read or the value's end.
  template <typename T>
  T& as() {
    return read_as<T>();
  }
  template <typename T>
  const T& as() const {
    return read_as<T>();
  }

  // The held text, or the printed value; never fails (an empty value gives an empty text).
  const std::string& as_string() const;

  const std::shared_ptr<any_impl>& implementation() const { return implementation_; }
  const std::shared_ptr<any_impl>& temporary() const { return temporary_; }
  const std::shared_ptr<void>& library_holder() const { return library_holder_; }

 private:
  template <typename T>
  T& read_as() const;

  std::shared_ptr<void> library_holder_;
  // Written by converting reads, also on a const value.
  mutable std::shared_ptr<any_impl> temporary_;
  std::shared_ptr<any_impl> implementation_;
};

inline bool operator==(const any_value& a, const any_value& b) { return a.equal(b); }
inline std::ostream& operator<<(std::ostream& out, const any_value& value) {
  value.print(out);
  return out;
}

// Prints a value to a stream; an empty value writes nothing.
struct INFERIUM_API any_value_printer {
  void operator()(std::ostream& out, const any_value& value) const { value.print(out); }
};

template <typename T>
any_value make_any_value(T value) {
  return any_value(make_any_holder_moved(std::move(value)));
}

inline void any_value_move_assign(any_value& target, any_value& source) { target.move_assign(source); }

// Nested maps: printed "{key:value,...}" (nothing for an empty map), read with read_any_map,
// equal when keys and values agree pair by pair.
template <>
struct INFERIUM_API value_traits<property_map> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const property_map& map);
  static void read(std::istream& in, property_map& map) { read_any_map(in, map); }
  static bool equal(const property_map& a, const property_map& b);
};

extern template class any_holder<property_map>;
extern template class any_holder<property_name_entry>;
extern template class any_holder<std::vector<property_name_entry>>;
extern template class any_holder<std::u16string>;
extern template class any_holder<uint32_pair>;
extern template class any_holder<uint32_triple>;

template <typename T>
T& any_value::read_as() const {
  check_not_empty();
  if (implementation_->held_type() == typeid(T)) return *static_cast<T*>(implementation_->value_address());
  if constexpr (value_traits<T>::readable) {
    if (implementation_->held_type() == typeid(std::string)) {
      temporary_ = std::make_shared<any_holder<T>>();
      any_impl_read_to(*implementation_, *temporary_);
      return *static_cast<T*>(temporary_->value_address());
    }
  }
  for (const std::type_info* base : implementation_->base_types()) {
    if (*base == typeid(T)) return *static_cast<T*>(implementation_->value_address());
  }
  raise_bad_value_cast(implementation_->held_type(), typeid(T));
}

// Named reads used across the system.
inline const bool& any_as_bool(const any_value& value) { return value.as<bool>(); }
inline const std::vector<std::string>& any_as_string_list(const any_value& value) {
  return value.as<std::vector<std::string>>();
}
inline const std::vector<property_name_entry>& any_as_property_name_list(const any_value& value) {
  return value.as<std::vector<property_name_entry>>();
}
inline const std::u16string& any_as_wide_text(const any_value& value) { return value.as<std::u16string>(); }
inline const property_map& any_as_property_map(const any_value& value) { return value.as<property_map>(); }
inline const std::string& any_as_string(const any_value& value) { return value.as_string(); }
inline bool any_value_holds_text(const any_value& value) { return value.is<std::string>(); }

}  // namespace inferium::core
