#pragma once
// Base of the typed holders behind an any_value, and the type tests and text conversion that
// work on holders.

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"

namespace inferium::core {

// Readable (demangled) name of a run-time type, as error messages and holder records show it.
INFERIUM_API std::string type_display_name(const std::type_info& type);

// A typed holder: the value lives in a derived class. Holders are always owned through
// shared pointers, so shared_from_this hands out further references to one.
class INFERIUM_API any_impl : public std::enable_shared_from_this<any_impl> {
 public:
  virtual ~any_impl() = default;

  virtual const std::type_info& held_type() const = 0;
  // The types a typed read may also take the held value as; every plain holder lists its own.
  virtual std::vector<const std::type_info*> base_types() const = 0;
  virtual void* value_address() const = 0;
  virtual std::shared_ptr<any_impl> clone() const = 0;
  virtual bool equals(const any_impl& other) const = 0;
  virtual void print(std::ostream& out) const = 0;
  // Replaces the value by one read from the stream.
  virtual void read(std::istream& in) = 0;
  virtual const type_info_record& get_type_info() const = 0;

  // The printed value as a text.
  std::string to_text() const;
  bool holds_type(const std::type_info& type) const { return held_type() == type; }
};

inline bool any_impl_holds_type(const any_impl& holder, const std::type_info& type) {
  return holder.holds_type(type);
}

// Texts of the two type messages: A, held type, B (or C), requested type.
extern INFERIUM_API const char* const value_type_mismatch_text_a;
extern INFERIUM_API const char* const value_type_mismatch_text_b;
extern INFERIUM_API const char* const value_bad_cast_text_c;

// Check failure naming both types when the holder does not hold exactly `type`.
INFERIUM_API void any_value_require_type(const any_impl& holder, const std::type_info& type);

// Converts through text: the source prints, the target reads the printed text (a text target
// takes it whole; an empty text leaves the target as it was).
INFERIUM_API void any_impl_read_to(const any_impl& source, any_impl& target);

// The held value as a T, with no conversion.
template <typename T>
T& any_impl_as_strict(const any_impl& holder) {
  any_value_require_type(holder, typeid(T));
  return *static_cast<T*>(holder.value_address());
}

}  // namespace inferium::core
