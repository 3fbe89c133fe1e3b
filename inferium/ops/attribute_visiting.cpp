/*
 * Presents operation attributes to a visitor through small adapters that read and write the
 * original field. Each visit function opens a scope, reads the qualified name while it is open,
 * passes the adapter to a callback and closes the scope. The adapters are locals of those
 * functions, so a visitor must finish with them before its callback returns.
 */
#include "inferium/ops/attribute_visiting.hpp"

#include "inferium/core/enum_names.hpp"
#include "inferium/core/value_adapter.hpp"

namespace inferium::ops {

namespace {

constexpr const char* adapter_record_version = "adapter1";

// The hash is requested before the record is stored as a shared constant; its return value is not
// needed here.
core::type_info_record adapter_record(const char* name) {
  core::type_info_record r(name, adapter_record_version, nullptr);
  r.get_hash();
  return r;
}

void visit_general(core::attribute_visitor& visitor, const std::string& name, core::attribute_adapter& adapter) {
  visitor.begin_scope(name);
  const std::string qualified = visitor.qualified_name();
  visitor.on_other_adapter(qualified, adapter);
  visitor.end_scope();
}

}  // namespace

// The local static is built on the first call, and its initialization is thread-safe, so later
// calls return the same object.
const core::type_info_record& bool_attribute_adapter::get_type_info() const {
  static const core::type_info_record record = adapter_record("bool_attribute_adapter");
  return record;
}

const core::type_info_record& int64_list_adapter::get_type_info() const {
  static const core::type_info_record record = adapter_record("int64_list_adapter");
  return record;
}

const core::type_info_record& int64_set_adapter::get_type_info() const {
  static const core::type_info_record record = adapter_record("int64_set_adapter");
  return record;
}

// The vector is a sorted copy of the set, filled on first use. Changes made to the field other
// than through set() do not show once it is filled.
const std::vector<std::int64_t>& int64_set_adapter::get() {
  if (!cache_filled_) {
    cache_.assign(field_->begin(), field_->end());
    cache_filled_ = true;
  }
  return cache_;
}

// Duplicates and order are lost: setting 3, 1, 3 stores {1, 3}, and get() then returns 1, 3.
void int64_set_adapter::set(const std::vector<std::int64_t>& value) {
  *field_ = std::set<std::int64_t>(value.begin(), value.end());
  // Without this reset get() would go on returning the values from before the write.
  cache_filled_ = false;
}

broadcast_kind_adapter::broadcast_kind_adapter(core::broadcast_kind& field) : field_(&field) {}

// The name is looked up again on each call, so it follows the field, but a reference from an
// earlier call sees its text change.
const std::string& broadcast_kind_adapter::get() {
  text_ = core::enum_value_to_name(core::broadcast_kind_names(), static_cast<std::int32_t>(*field_));
  return text_;
}

void broadcast_kind_adapter::set(const std::string& value) {
  *field_ =
      static_cast<core::broadcast_kind>(core::enum_value_from_name(core::broadcast_kind_names(), value));
}

const core::type_info_record& broadcast_kind_adapter::get_type_info() const {
  static const core::type_info_record record = adapter_record("broadcast_kind_adapter");
  return record;
}

void visit_bool_attribute(core::attribute_visitor& visitor, const std::string& name, bool& field) {
  bool_attribute_adapter adapter(field);
  visit_general(visitor, name, adapter);
}

// Lists have a visitor callback of their own, so the general path is not used; the scope protocol
// is the same.
void visit_int64_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                std::vector<std::int64_t>& field) {
  int64_list_adapter adapter(field);
  visitor.begin_scope(name);
  const std::string qualified = visitor.qualified_name();
  visitor.on_int64_list_adapter(qualified, adapter);
  visitor.end_scope();
}

void visit_int64_set_attribute(core::attribute_visitor& visitor, const std::string& name,
                               std::set<std::int64_t>& field) {
  int64_set_adapter adapter(field);
  visit_general(visitor, name, adapter);
}

// The axis scope opens inside the one for the kind, so its qualified name is nested under the
// specification's. Both scopes must be closed, the inner one first, or later attributes would get
// wrong names.
void visit_broadcast_spec_attribute(core::attribute_visitor& visitor, core::broadcast_spec& spec) {
  visitor.begin_scope(broadcast_spec_attribute_name);
  const std::string qualified = visitor.qualified_name();
  broadcast_kind_adapter kind(spec.kind);
  visitor.on_enum_adapter(qualified, kind);
  visitor.begin_scope(broadcast_axis_attribute_name);
  const std::string axis_name = visitor.qualified_name();
  core::int64_value_adapter axis(spec.axis);
  visitor.on_int64_adapter(axis_name, axis);
  visitor.end_scope();
  visitor.end_scope();
}

}  // namespace inferium::ops
