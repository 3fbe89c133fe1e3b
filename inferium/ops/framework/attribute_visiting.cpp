#include "inferium/ops/framework/attribute_visiting.hpp"

#include <cmath>
#include <limits>
#include <typeinfo>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/value_adapter.hpp"

namespace inferium::ops {

namespace {

constexpr const char* adapter_record_version = "adapter1";

core::type_info_record adapter_record(const char* name) {
  core::type_info_record r(name, adapter_record_version, nullptr);
  r.get_hash();
  return r;
}

void visit_general(core::attribute_visitor& visitor, const std::string& name,
                   core::attribute_adapter& adapter) {
  visitor.begin_scope(name);
  const std::string qualified = visitor.qualified_name();
  visitor.on_other_adapter(qualified, adapter);
  visitor.end_scope();
}

}  // namespace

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

const std::vector<std::int64_t>& int64_set_adapter::get() {
  if (!cache_filled_) {
    cache_.assign(field_->begin(), field_->end());
    cache_filled_ = true;
  }
  return cache_;
}

void int64_set_adapter::set(const std::vector<std::int64_t>& value) {
  *field_ = std::set<std::int64_t>(value.begin(), value.end());
  cache_filled_ = false;
}

broadcast_kind_adapter::broadcast_kind_adapter(core::broadcast_kind& field) : field_(&field) {}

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

namespace {

constexpr const char* int32_range_text = " is outside the range of a 32-bit integer attribute";

// The nearest 32-bit float; finite values beyond the largest one round to it while they are
// within half a unit of its last place and become an infinity of their sign beyond that, as the
// conversion of the floating-point standard does (the language leaves that case undefined).
float narrow_to_float(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isnan(value) || std::fabs(value) <= largest) return static_cast<float>(value);
  // Half a unit in the last place of the largest 32-bit float is 2^103.
  const double overflow_threshold = largest + std::ldexp(1.0, 103);
  const float big = std::fabs(value) >= overflow_threshold ? std::numeric_limits<float>::infinity()
                                                           : std::numeric_limits<float>::max();
  return value < 0 ? -big : big;
}

template <typename Adapter>
void visit_through(core::attribute_visitor& visitor, const std::string& name, Adapter& adapter,
                   void (core::attribute_visitor::*entry)(const std::string&, Adapter&)) {
  visitor.begin_scope(name);
  const std::string qualified = visitor.qualified_name();
  (visitor.*entry)(qualified, adapter);
  visitor.end_scope();
}

}  // namespace

const double& float_as_double_adapter::get() {
  if (!cache_valid_) {
    cached_ = static_cast<double>(*field_);
    cache_valid_ = true;
  }
  return cached_;
}

void float_as_double_adapter::set(const double& value) {
  *field_ = narrow_to_float(value);
  cache_valid_ = false;
}

void float_as_double_adapter::set_from_any(const core::any_value& value) {
  if (value.is_empty()) core::raise_adapter_empty_value();
  if (value.is<double>()) {
    set(value.as<double>());
    return;
  }
  if (!value.is<float>()) core::raise_adapter_type_mismatch(typeid(float), value.held_type());
  *field_ = value.as<float>();
  cache_valid_ = false;
}

const core::type_info_record& float_as_double_adapter::get_type_info() const {
  static const core::type_info_record record = adapter_record("float_as_double_adapter");
  return record;
}

const std::int64_t& int32_attribute_adapter::get() {
  if (!cache_valid_) {
    cached_ = *field_;
    cache_valid_ = true;
  }
  return cached_;
}

void int32_attribute_adapter::set(const std::int64_t& value) {
  INFERIUM_CHECK(
      value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max(),
      value, int32_range_text);
  *field_ = static_cast<std::int32_t>(value);
  cache_valid_ = false;
}

void int32_attribute_adapter::set_from_any(const core::any_value& value) {
  if (value.is_empty()) core::raise_adapter_empty_value();
  if (value.is<std::int64_t>()) {
    set(value.as<std::int64_t>());
    return;
  }
  if (!value.is<std::int32_t>()) core::raise_adapter_type_mismatch(typeid(std::int32_t), value.held_type());
  *field_ = value.as<std::int32_t>();
  cache_valid_ = false;
}

const core::type_info_record& int32_attribute_adapter::get_type_info() const {
  static const core::type_info_record record = adapter_record("int32_attribute_adapter");
  return record;
}

void visit_double_attribute(core::attribute_visitor& visitor, const std::string& name, double& field) {
  core::field_attribute_adapter<double> adapter(field);
  core::double_attribute_adapter& shown = adapter;
  visit_through(visitor, name, shown, &core::attribute_visitor::on_double_adapter);
}

void visit_float_attribute(core::attribute_visitor& visitor, const std::string& name, float& field) {
  float_as_double_adapter adapter(field);
  core::double_attribute_adapter& shown = adapter;
  visit_through(visitor, name, shown, &core::attribute_visitor::on_double_adapter);
}

void visit_int32_attribute(core::attribute_visitor& visitor, const std::string& name, std::int32_t& field) {
  int32_attribute_adapter adapter(field);
  core::int64_attribute_adapter& shown = adapter;
  visit_through(visitor, name, shown, &core::attribute_visitor::on_int64_adapter);
}

void visit_int64_attribute(core::attribute_visitor& visitor, const std::string& name, std::int64_t& field) {
  core::visit_int64_field(visitor, name, field);
}

void visit_float_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                std::vector<float>& field) {
  core::field_attribute_adapter<std::vector<float>> adapter(field);
  core::float_list_attribute_adapter& shown = adapter;
  visit_through(visitor, name, shown, &core::attribute_visitor::on_float_list_adapter);
}

void visit_text_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                               std::vector<std::string>& field) {
  core::field_attribute_adapter<std::vector<std::string>> adapter(field);
  core::text_list_attribute_adapter& shown = adapter;
  visit_through(visitor, name, shown, &core::attribute_visitor::on_text_list_adapter);
}

void visit_element_type_attribute(core::attribute_visitor& visitor, const std::string& name,
                                  core::element_type& field) {
  core::element_type_adapter adapter = core::make_enum_adapter(field);
  core::text_attribute_adapter& shown = adapter;
  visit_through(visitor, name, shown, &core::attribute_visitor::on_enum_adapter);
}

}  // namespace inferium::ops
