#pragma once
// Attribute adapters through which enumeration fields, broadcast specifications and plain fields
// of an operation are handed to an attribute visitor, and the helpers that open a visitor scope,
// hand one adapter over and close the scope again.

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/text_value_adapter.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/core/value_adapter.hpp"

namespace inferium::core {

// Broadcast kinds with one more kind: 3 lines the two shapes up from both sides.
enum class broadcast_ext_kind : std::int32_t {
  none = 0,
  right_aligned = 1,
  axis_aligned = 2,
  bidirectional = 3
};

// The broadcast specification whose kind comes from broadcast_kind_ext_names.
struct INFERIUM_API broadcast_ext_spec {
  broadcast_ext_kind kind = broadcast_ext_kind::none;
  std::int64_t axis = -1;
  friend bool operator==(const broadcast_ext_spec&, const broadcast_ext_spec&) = default;
};

// Names under which the axis of an axis-aligned broadcast specification is visited.
inline constexpr const char* broadcast_axis_attribute_name = "second_operand_axis";
inline constexpr const char* broadcast_ext_axis_attribute_name = "axis";

// Failures of setting an enumeration from a type-erased value.
[[noreturn]] INFERIUM_API void raise_enum_value_empty();
[[noreturn]] INFERIUM_API void raise_enum_value_type(const std::type_info& held,
                                                     const std::type_info& enumeration);

// The 32-bit code of an enumeration field and back; element types are an enumeration too.
template <typename E>
std::int32_t enum_field_code(const E& value) {
  if constexpr (std::is_enum_v<E>) {
    return static_cast<std::int32_t>(value);
  } else {
    return value.code();
  }
}
template <typename E>
E enum_field_from_code(std::int32_t code) {
  if constexpr (std::is_enum_v<E>) {
    return static_cast<E>(code);
  } else {
    return E(code);
  }
}

// Record of an adapter class: its run-time name, the holder version, no parent, as for holders.
template <typename Adapter>
const type_info_record& adapter_type_info() {
  return holder_type_info<Adapter>();
}

// An enumeration field read and written by its name in the enumeration's table; not owning.
template <typename E>
class INFERIUM_API enum_attribute_adapter final : public core::text_attribute_adapter {
  static_assert(sizeof(E) == sizeof(std::int32_t), "enumeration fields are 32-bit values");

 public:
  enum_attribute_adapter(E& field, const enum_text_table& table) : field_(&field), table_(&table) {}

  // enum_adapter_get
  const std::string& get() override { return enum_value_to_name(*table_, enum_field_code(*field_)); }
  // enum_adapter_set_from_name
  void set(const std::string& text) override {
    *field_ = enum_field_from_code<E>(enum_value_from_name(*table_, text));
  }
  // enum_adapter_set_from_any: a text is looked up by name; a value of the enumeration type is
  // copied; any other value (also a number of another enumeration) is refused.
  void set_from_any(const any_value& value) override {
    if (value.address() == nullptr) raise_enum_value_empty();
    if (any_value_holds_text(value)) {
      set(any_as_string(value));
      return;
    }
    if (value.is<E>()) {
      *field_ = value.as<E>();
      return;
    }
    raise_enum_value_type(value.held_type(), typeid(E));
  }
  const type_info_record& get_type_info() const override {
    return adapter_type_info<enum_attribute_adapter>();
  }

 private:
  E* field_;
  const enum_text_table* table_;
};

using broadcast_kind_adapter = enum_attribute_adapter<broadcast_kind>;
using broadcast_ext_kind_adapter = enum_attribute_adapter<broadcast_ext_kind>;
using element_type_adapter = enum_attribute_adapter<element_type>;

inline broadcast_kind_adapter make_enum_adapter(broadcast_kind& field) {
  return broadcast_kind_adapter(field, broadcast_kind_names());
}
inline broadcast_ext_kind_adapter make_enum_adapter(broadcast_ext_kind& field) {
  return broadcast_ext_kind_adapter(field, broadcast_kind_ext_names());
}
inline element_type_adapter make_enum_adapter(element_type& field) {
  return element_type_adapter(field, element_type_name_table());
}

// A field of type T read and written as a T (visitor entry: the other adapters).
template <typename T>
class INFERIUM_API field_attribute_adapter final : public core::typed_attribute_adapter<T> {
 public:
  explicit field_attribute_adapter(T& field) : field_(&field) {}
  const T& get() override { return *field_; }
  void set(const T& value) override { *field_ = value; }
  const type_info_record& get_type_info() const override {
    return adapter_type_info<field_attribute_adapter>();
  }

 private:
  T* field_;
};

// Adapter over a broadcast specification: the visitor sees the kind by name and, for the
// axis-aligned kind only, the axis.
template <typename Spec>
class INFERIUM_API broadcast_spec_adapter final : public core::attribute_adapter {
 public:
  explicit broadcast_spec_adapter(Spec& spec) : spec_(&spec) {}
  Spec& get() { return *spec_; }
  void set_from_any(const any_value& value) override {
    if (value.is_empty()) core::raise_adapter_empty_value();
    if (!value.is<Spec>()) core::raise_adapter_type_mismatch(typeid(Spec), value.held_type());
    *spec_ = value.as<Spec>();
  }
  const type_info_record& get_type_info() const override {
    return adapter_type_info<broadcast_spec_adapter>();
  }

 private:
  Spec* spec_;
};

// Visits a specification from inside the scope the caller opened for the attribute, and leaves
// the visitor in that scope again.
INFERIUM_API void broadcast_spec_visit(broadcast_spec_adapter<broadcast_spec>& adapter,
                                       core::attribute_visitor& visitor);
INFERIUM_API void broadcast_spec_visit(broadcast_spec_adapter<broadcast_ext_spec>& adapter,
                                       core::attribute_visitor& visitor);

// Opens the scope `name`, hands a temporary adapter over the field to the visitor under the
// qualified name, closes the scope.
INFERIUM_API void visit_int64_field(core::attribute_visitor& visitor, const std::string& name,
                                    std::int64_t& field);
inline void int64_adapter_set(int64_value_adapter& adapter, std::int64_t value) { adapter.set(value); }
INFERIUM_API void visit_text_field(core::attribute_visitor& visitor, const std::string& name,
                                   std::string& field);
INFERIUM_API void visit_int64_list_field(core::attribute_visitor& visitor, const std::string& name,
                                         std::vector<std::int64_t>& field);
// An enumeration field, by name (on_enum_adapter).
template <typename E>
void visit_enum_field(core::attribute_visitor& visitor, const std::string& name, E& field) {
  visitor.begin_scope(name);
  auto adapter = make_enum_adapter(field);
  visitor.on_enum_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}
// Any other field through the adapter class Adapter built over it (on_other_adapter).
template <typename Adapter, typename T>
void visit_adapted_field(core::attribute_visitor& visitor, const std::string& name, T& field) {
  visitor.begin_scope(name);
  Adapter adapter(field);
  visitor.on_other_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}
template <typename T>
void visit_value_field(core::attribute_visitor& visitor, const std::string& name, T& field) {
  visit_adapted_field<field_attribute_adapter<T>>(visitor, name, field);
}

}  // namespace inferium::core
