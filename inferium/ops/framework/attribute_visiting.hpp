#pragma once
// Visiting helpers that hand one attribute of an operation to an attribute visitor: a boolean, a
// list of signed 64-bit integers, an ordered set of signed 64-bit integers, and a broadcast
// specification. Each makes the same four calls: open a scope under the attribute name, ask the
// visitor for its qualified name, hand over an adapter under that name, close the scope.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// Name under which the broadcast specification of two- and three-input operations is visited.
inline constexpr const char* broadcast_spec_attribute_name = "broadcast_rule";
// Name of the start axis inside the broadcast specification's scope.
inline constexpr const char* broadcast_axis_attribute_name = "axis";

// A boolean field of an operation, read and written as a bool; set from a value that holds a bool
// or can be read as one (an empty value is a check failure, any other a general error; the field
// keeps its value on failure).
class INFERIUM_API bool_attribute_adapter final : public core::typed_attribute_adapter<bool> {
 public:
  explicit bool_attribute_adapter(bool& field) : field_(&field) {}
  const bool& get() override { return *field_; }
  void set(const bool& value) override { *field_ = value; }
  const core::type_info_record& get_type_info() const override;

 private:
  bool* field_;
};

class INFERIUM_API int64_list_adapter final : public core::int64_list_attribute_adapter {
 public:
  explicit int64_list_adapter(std::vector<std::int64_t>& field) : field_(&field) {}
  const std::vector<std::int64_t>& get() override { return *field_; }
  void set(const std::vector<std::int64_t>& value) override { *field_ = value; }
  const core::type_info_record& get_type_info() const override;

 private:
  std::vector<std::int64_t>* field_;
};

// An ordered set seen as the list of its members in increasing order. The list is built on the
// first read and rebuilt after a store.
class INFERIUM_API int64_set_adapter final : public core::int64_list_attribute_adapter {
 public:
  explicit int64_set_adapter(std::set<std::int64_t>& field) : field_(&field) {}
  const std::vector<std::int64_t>& get() override;
  void set(const std::vector<std::int64_t>& value) override;
  const core::type_info_record& get_type_info() const override;

  bool cache_filled() const { return cache_filled_; }
  const std::vector<std::int64_t>& cached_list() const { return cache_; }

 private:
  std::set<std::int64_t>* field_;
  std::vector<std::int64_t> cache_;
  bool cache_filled_ = false;
};

// The kind of a broadcast specification seen as its name ("none", "numpy", "axis"); an unknown
// name is a check failure naming the kind table.
class INFERIUM_API broadcast_kind_adapter final : public core::text_attribute_adapter {
 public:
  explicit broadcast_kind_adapter(core::broadcast_kind& field);
  const std::string& get() override;
  void set(const std::string& value) override;
  const core::type_info_record& get_type_info() const override;

 private:
  core::broadcast_kind* field_;
  std::string text_;
};

// Hands the bool through the visitor's general entry (the visitor has no boolean entry).
INFERIUM_API void visit_bool_attribute(core::attribute_visitor& visitor, const std::string& name,
                                       bool& field);
INFERIUM_API void visit_int64_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                             std::vector<std::int64_t>& field);
// The set adapter goes through the general entry, not the list entry.
INFERIUM_API void visit_int64_set_attribute(core::attribute_visitor& visitor, const std::string& name,
                                            std::set<std::int64_t>& field);
// The kind through the enumeration entry, then the axis through the 64-bit entry in a nested
// scope; both are visited whatever the kind.
INFERIUM_API void visit_broadcast_spec_attribute(core::attribute_visitor& visitor,
                                                 core::broadcast_spec& spec);

// A 32-bit float field shown to visitors as a 64-bit float. The first read widens the field into
// a cached copy; a store narrows to the nearest 32-bit float (a finite value beyond the 32-bit
// range becomes an infinity of its sign) and drops the copy, so that the next read widens the
// field again.
class INFERIUM_API float_as_double_adapter final : public core::double_attribute_adapter {
 public:
  explicit float_as_double_adapter(float& field) : field_(&field) {}
  const double& get() override;
  void set(const double& value) override;
  // An empty value is a check failure. A value holding a 64-bit float (or declaring one among its
  // types) goes through set; one holding a 32-bit float is copied; any other is a general error
  // naming the held type and the 32-bit float type.
  void set_from_any(const core::any_value& value) override;
  const core::type_info_record& get_type_info() const override;
  bool cache_valid() const { return cache_valid_; }

 private:
  float* field_;
  double cached_ = 0.0;
  bool cache_valid_ = false;
};

// A signed 32-bit field shown to visitors as a signed 64-bit value through a cached copy (read
// once, sign-extended, until the next store). A stored value outside the 32-bit range is a check
// failure naming the value, and the field keeps its value: values are never cut to their low bits.
class INFERIUM_API int32_attribute_adapter final : public core::int64_attribute_adapter {
 public:
  explicit int32_attribute_adapter(std::int32_t& field) : field_(&field) {}
  const std::int64_t& get() override;
  void set(const std::int64_t& value) override;
  // An empty value is a check failure; a held 64-bit integer goes through set, a held 32-bit one
  // is copied; any other is a general error naming both types.
  void set_from_any(const core::any_value& value) override;
  const core::type_info_record& get_type_info() const override;
  bool cache_valid() const { return cache_valid_; }

 private:
  std::int32_t* field_;
  std::int64_t cached_ = 0;
  bool cache_valid_ = false;
};

// The adapter through which every enumeration attribute reaches a visitor as text, over the
// enumeration's name table: names are compared without regard to letter case; a value or name
// missing from the table is a check failure naming the enumeration.
template <typename E>
using enum_text_adapter = core::enum_attribute_adapter<E>;

// Each routine opens a scope under the name, asks the visitor for the qualified name, hands the
// adapter over through the visitor's entry for its kind and closes the scope again.

// 64-bit float field, directly (on_double_adapter).
INFERIUM_API void visit_double_attribute(core::attribute_visitor& visitor, const std::string& name,
                                         double& field);
// 32-bit float field through float_as_double_adapter (on_double_adapter).
INFERIUM_API void visit_float_attribute(core::attribute_visitor& visitor, const std::string& name,
                                        float& field);
// Integer fields through the 64-bit entry: the 32-bit adapter above, and the caching 64-bit
// adapter of core::visit_int64_field.
INFERIUM_API void visit_int32_attribute(core::attribute_visitor& visitor, const std::string& name,
                                        std::int32_t& field);
INFERIUM_API void visit_int64_attribute(core::attribute_visitor& visitor, const std::string& name,
                                        std::int64_t& field);
INFERIUM_API void visit_float_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                             std::vector<float>& field);
INFERIUM_API void visit_text_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                            std::vector<std::string>& field);
// An element type, as its name, through the text entry (on_enum_adapter).
INFERIUM_API void visit_element_type_attribute(core::attribute_visitor& visitor, const std::string& name,
                                               core::element_type& field);
// An enumeration field through an enum_text_adapter over `table` (on_enum_adapter).
template <typename E>
void visit_enum_text_attribute(core::attribute_visitor& visitor, const std::string& name, E& field,
                               const core::enum_text_table& table) {
  visitor.begin_scope(name);
  const std::string qualified = visitor.qualified_name();
  enum_text_adapter<E> adapter(field, table);
  visitor.on_enum_adapter(qualified, adapter);
  visitor.end_scope();
}

}  // namespace inferium::ops
