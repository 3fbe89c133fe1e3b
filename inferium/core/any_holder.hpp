#pragma once
// Typed value holders: one class per value type, with the comparison, print and read rules of
// that type. value_traits<T> carries the per-type rules; any_holder<T> wraps them as an any_impl.

#include <concepts>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/value_text.hpp"

namespace inferium::core {

// One version text shared by the records of every holder class.
extern INFERIUM_API const char* const holder_record_version;

// General error of holders whose value type has no text reader.
[[noreturn]] INFERIUM_API void raise_unreadable_value(const std::type_info& type);

// A name entry of a supported-property list: the name and one 8-byte attribute word.
struct INFERIUM_API property_name_entry {
  std::string name;
  std::uint64_t attribute = 0;
  friend bool operator==(const property_name_entry&, const property_name_entry&) = default;
};

// Default rules: printed with its stream operator when it has one, compared with == when it
// has one (otherwise the value-conversion error), and not readable from text.
template <typename T>
struct INFERIUM_API value_traits {
  static constexpr bool readable = false;
  static void print(std::ostream& out, const T& value) {
    if constexpr (requires(std::ostream & o, const T& v) { o << v; }) out << value;
  }
  static void read(std::istream&, T&) { raise_unreadable_value(typeid(T)); }
  static bool equal(const T& a, const T& b) {
    if constexpr (std::equality_comparable<T>) {
      return a == b;
    } else {
      raise_value_conversion_error(&a, &b);
    }
  }
};

// Scalars: 8-bit types as one character; 16-bit types through the stream's own number input
// (bad text gives 0, out of range the nearest limit, no error); the rest through the tokens.
template <typename T>
concept holder_scalar = std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;

template <holder_scalar T>
void read_scalar_token(std::istream& in, T& place) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    read_int32_from_stream(in, place);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    read_uint32_from_stream(in, place);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    read_int64_from_stream(in, place);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    read_uint64_from_stream(in, place);
  } else if constexpr (std::is_same_v<T, float>) {
    read_float_from_stream(in, place);
  } else if constexpr (std::is_same_v<T, double>) {
    read_double_from_stream(in, place);
  } else {
    in >> place;  // 8-bit: skips white space, takes one character; 16-bit: stream number input
  }
}

template <holder_scalar T>
struct value_traits<T> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const T& value) { out << value; }
  static void read(std::istream& in, T& place) { read_scalar_token(in, place); }
  static bool equal(const T& a, const T& b) { return a == b; }
};

// A single element as text, in a fresh stream with default formatting.
template <typename T>
std::string value_to_text(const T& value) {
  std::ostringstream out;
  value_traits<T>::print(out, value);
  return out.str();
}

// Vectors: elements separated by one blank; reading appends one element per token.
template <holder_scalar E>
struct value_traits<std::vector<E>> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const std::vector<E>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out << ' ';
      out << value_to_text(values[i]);
    }
  }
  static void read(std::istream& in, std::vector<E>& values) {
    while (in.good()) {
      std::string token;
      if (!(in >> token)) break;
      E element{};
      if constexpr (sizeof(E) == 1) {
        element = static_cast<E>(token[0]);
      } else if constexpr (sizeof(E) == 2) {
        std::istringstream token_in(token);
        token_in >> element;
      } else {
        std::istringstream token_in(token);
        read_scalar_token(token_in, element);
      }
      values.push_back(element);
    }
  }
  static bool equal(const std::vector<E>& a, const std::vector<E>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }
};

template <>
struct value_traits<bool> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, bool value) { print_bool_text(out, value); }
  static void read(std::istream& in, bool& place) { read_bool_text(in, place); }
  static bool equal(bool a, bool b) { return a == b; }
};

// Text: printed as it is; reading takes everything the stream has left.
template <>
struct value_traits<std::string> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const std::string& value) { out << value; }
  static void read(std::istream& in, std::string& place) {
    std::ostringstream rest;
    rest << in.rdbuf();
    place = rest.str();
  }
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
};

// Text lists: like the number vectors, one white-space delimited token per element.
template <>
struct value_traits<std::vector<std::string>> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out << ' ';
      out << values[i];
    }
  }
  static void read(std::istream& in, std::vector<std::string>& values) {
    std::string token;
    while (in.good() && (in >> token)) values.push_back(token);
  }
  static bool equal(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }
};

template <>
struct value_traits<uint32_pair> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const uint32_pair& value) { print_uint32_pair(out, value); }
  static void read(std::istream& in, uint32_pair& place) { read_uint32_pair(in, place); }
  static bool equal(const uint32_pair& a, const uint32_pair& b) { return a == b; }
};

template <>
struct value_traits<uint32_triple> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const uint32_triple& value) { print_uint32_triple(out, value); }
  static void read(std::istream& in, uint32_triple& place) { read_uint32_triple(in, place); }
  static bool equal(const uint32_triple& a, const uint32_triple& b) { return a == b; }
};

template <>
struct value_traits<property_name_entry> {
  static constexpr bool readable = false;
  static void print(std::ostream& out, const property_name_entry& value) { out << value.name; }
  static void read(std::istream&, property_name_entry&) {
    raise_unreadable_value(typeid(property_name_entry));
  }
  static bool equal(const property_name_entry& a, const property_name_entry& b) { return a == b; }
};

template <>
struct value_traits<std::vector<property_name_entry>> {
  static constexpr bool readable = false;
  static void print(std::ostream& out, const std::vector<property_name_entry>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out << ' ';
      out << values[i].name;
    }
  }
  static void read(std::istream&, std::vector<property_name_entry>&) {
    raise_unreadable_value(typeid(std::vector<property_name_entry>));
  }
  static bool equal(const std::vector<property_name_entry>& a, const std::vector<property_name_entry>& b) {
    return a == b;
  }
};

// The record of the holder class of T: the run-time name of T, the shared version, no parent;
// made once, with its hash computed before it is handed out.
template <typename T>
const type_info_record& holder_type_info() {
  static const std::string name = type_display_name(typeid(T));
  static const type_info_record record = [] {
    type_info_record r(name.c_str(), holder_record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

template <typename T>
class INFERIUM_API any_holder final : public any_impl {
 public:
  any_holder() = default;
  explicit any_holder(const T& value) : value_(value) {}
  explicit any_holder(T&& value) : value_(std::move(value)) {}

  const std::type_info& held_type() const override { return typeid(T); }
  std::vector<const std::type_info*> base_types() const override { return {&typeid(T)}; }
  void* value_address() const override { return const_cast<T*>(&value_); }
  std::shared_ptr<any_impl> clone() const override { return std::make_shared<any_holder<T>>(value_); }
  bool equals(const any_impl& other) const override {
    if (!other.holds_type(typeid(T))) return false;
    return value_traits<T>::equal(value_, *static_cast<const T*>(other.value_address()));
  }
  void print(std::ostream& out) const override { value_traits<T>::print(out, value_); }
  void read(std::istream& in) override { value_traits<T>::read(in, value_); }
  const type_info_record& get_type_info() const override { return holder_type_info<T>(); }

  T& value() { return value_; }
  const T& value() const { return value_; }

 private:
  T value_{};
};

// A new holder with a copy of the value (object and counts in one block).
template <typename T>
std::shared_ptr<any_impl> make_any_holder(const T& value) {
  return std::make_shared<any_holder<T>>(value);
}

template <typename T>
std::shared_ptr<any_impl> make_any_holder_moved(T&& value) {
  return std::make_shared<any_holder<std::decay_t<T>>>(std::forward<T>(value));
}

INFERIUM_API std::shared_ptr<any_impl> make_any_holder_string(std::string text = std::string());
INFERIUM_API std::shared_ptr<any_impl> make_any_holder_string_list(std::vector<std::string> texts = {});

// The common holders are compiled once, in the holder source file.
// clang-format off
#define INFERIUM_HOLDER_TYPES(X)                                                                    \
  X(signed char) X(unsigned char) X(std::int16_t) X(std::uint16_t) X(std::int32_t) X(std::uint32_t) \
  X(float) X(double) X(std::int64_t) X(std::uint64_t) X(bool) X(std::string)                       \
  X(std::vector<signed char>) X(std::vector<unsigned char>) X(std::vector<std::int16_t>)            \
  X(std::vector<std::uint16_t>) X(std::vector<std::int32_t>) X(std::vector<std::uint32_t>)          \
  X(std::vector<float>) X(std::vector<double>) X(std::vector<std::int64_t>)                         \
  X(std::vector<std::uint64_t>) X(std::vector<std::string>)
// clang-format on

#define INFERIUM_EXTERN_HOLDER(T) extern template class any_holder<T>;
INFERIUM_HOLDER_TYPES(INFERIUM_EXTERN_HOLDER)
#undef INFERIUM_EXTERN_HOLDER

}  // namespace inferium::core
