#pragma once
// Visiting helpers that hand one attribute of an operation to an attribute visitor: a boolean, a
// list of signed 64-bit integers, an ordered set of signed 64-bit integers, and a broadcast
// specification. Each makes the same four calls: open a scope under the attribute name, ask the
// visitor for its qualified name, hand over an adapter under that name, close the scope.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::ops {

// Name under which the broadcast specification of two- and three-input operations is visited.
inline constexpr const char* broadcast_spec_attribute_name = "broadcast_rule";
// Name of the start axis inside the broadcast specification's scope.
inline constexpr const char* broadcast_axis_attribute_name = "axis";

// A boolean field of an operation, read and written as a bool; set from a value that holds a bool
// or can be read as one (an empty value is a check failure, any other a general error; the field
// keeps its value on failure).
class bool_attribute_adapter final : public core::typed_attribute_adapter<bool> {
 public:
  explicit bool_attribute_adapter(bool& field) : field_(&field) {}
  const bool& get() override { return *field_; }
  void set(const bool& value) override { *field_ = value; }
  const core::type_info_record& get_type_info() const override;

 private:
  bool* field_;
};

class int64_list_adapter final : public core::int64_list_attribute_adapter {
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
class int64_set_adapter final : public core::int64_list_attribute_adapter {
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
class broadcast_kind_adapter final : public core::text_attribute_adapter {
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
void visit_bool_attribute(core::attribute_visitor& visitor, const std::string& name, bool& field);
void visit_int64_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                std::vector<std::int64_t>& field);
// The set adapter goes through the general entry, not the list entry.
void visit_int64_set_attribute(core::attribute_visitor& visitor, const std::string& name,
                               std::set<std::int64_t>& field);
// The kind through the enumeration entry, then the axis through the 64-bit entry in a nested
// scope; both are visited whatever the kind.
void visit_broadcast_spec_attribute(core::attribute_visitor& visitor, core::broadcast_spec& spec);

}  // namespace inferium::ops
