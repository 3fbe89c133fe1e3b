/*
 * Carries the attributes of windowed operations between a node's fields and an attribute visitor.
 * Each visit walks a table of fields, and the helper for a field wraps it in a short-lived adapter
 * that points at the field and is handed to the visitor. What the visitor sets through the adapter
 * lands directly in the node. The constructors only store values, leaving validation to the
 * concrete operation.
 */
#include "inferium/ops/convolution/windowed_op_base.hpp"

#include <typeinfo>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/adapter_records.hpp"

namespace inferium::ops {

namespace {

constexpr const char* negative_step_text = "A step or dilation cannot be negative; got ";

}  // namespace

// Does not validate, because members of derived classes such as the output padding are not yet
// constructed at this point. The spatial-axis count stays at -1 until it is set.
windowed_op_base::windowed_op_base(const graph::output_port_list& inputs, const stride_list& strides,
                                   const padding_list& padding_begin, const padding_list& padding_end,
                                   const stride_list& dilations, padding_mode mode)
    : op_base(inputs),
      strides_(strides),
      dilations_(dilations),
      padding_begin_(padding_begin),
      padding_end_(padding_end),
      padding_mode_(mode) {}

bool windowed_op_base::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

windowed_transposed_base::windowed_transposed_base(const graph::output_port_list& inputs,
                                                   const stride_list& strides,
                                                   const padding_list& padding_begin,
                                                   const padding_list& padding_end,
                                                   const stride_list& dilations, padding_mode mode,
                                                   const padding_list& output_padding)
    : windowed_op_base(inputs, strides, padding_begin, padding_end, dilations, mode),
      output_padding_(output_padding) {}

// The body matches the base version, but the call here finds this class's own field table, which
// adds the output padding. Without this override that attribute would not be visited.
bool windowed_transposed_base::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// Uses the same name table as the reverse lookup in padding_mode_name, so the two stay in step.
padding_mode padding_mode_from_name(std::string_view text) {
  return static_cast<padding_mode>(core::enum_value_from_name(core::enum_names_s20(), text));
}

// The name is dropped; the call is made for the check failure it raises on a value without a name.
void padding_mode_name_check(padding_mode value) { padding_mode_name(value); }

const std::string& padding_mode_name(padding_mode value) {
  return core::enum_value_to_name(core::enum_names_s20(), static_cast<std::int32_t>(value));
}

// The result refers to the adapter's own cache, so it must not outlive the adapter. After the
// first read, a change made to the field other than through set is not noticed.
const std::vector<std::int64_t>& stride_list_adapter::get() {
  if (!cache_valid_) {
    cache_.assign(field_->begin(), field_->end());
    cache_valid_ = true;
  }
  return cache_;
}

void stride_list_adapter::set(const std::vector<std::int64_t>& value) {
  // The whole list is checked before anything is written, so {2, -1} fails without storing the 2.
  // Unchecked, -1 would become 18446744073709551615 in the unsigned field.
  for (std::int64_t v : value) INFERIUM_CHECK(v >= 0, negative_step_text, v);
  field_->assign(value.begin(), value.end());
  // The signed copy is now stale and is rebuilt on the next read.
  cache_valid_ = false;
}

const core::type_info_record& stride_list_adapter::type_info() {
  return adapter_record<stride_list_adapter>();
}
const core::type_info_record& stride_list_adapter::get_type_info() const { return type_info(); }

const core::type_info_record& padding_list_adapter::type_info() {
  return adapter_record<padding_list_adapter>();
}
const core::type_info_record& padding_list_adapter::get_type_info() const { return type_info(); }

// Looks the name up on each read, so a changed field is seen at once; the next read overwrites the
// text returned earlier.
const std::string& padding_mode_adapter::get() {
  text_ = padding_mode_name(*field_);
  return text_;
}

// Text goes through set, so an unknown name fails there, while a held mode is stored without a
// name check.
void padding_mode_adapter::set_from_any(const core::any_value& value) {
  if (value.is_empty()) core::raise_adapter_empty_value();
  if (value.is<std::string>()) {
    set(value.as<std::string>());
    return;
  }
  if (value.is<padding_mode>()) {
    *field_ = value.as<padding_mode>();
    return;
  }
  core::raise_adapter_type_mismatch(typeid(padding_mode), value.held_type());
}

const core::type_info_record& padding_mode_adapter::type_info() {
  return adapter_record<padding_mode_adapter>();
}
const core::type_info_record& padding_mode_adapter::get_type_info() const { return type_info(); }

// The adapter lives only for the visitor's call, so a visitor must not keep a reference to it. The
// same holds for the two helpers below.
void visit_windowed_stride_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                          stride_list& field) {
  visit_in_scope(visitor, name, [&](const std::string& qualified) {
    stride_list_adapter adapter(field);
    visitor.on_int64_list_adapter(qualified, adapter);
  });
}

void visit_padding_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                  padding_list& field) {
  visit_in_scope(visitor, name, [&](const std::string& qualified) {
    padding_list_adapter adapter(field);
    visitor.on_int64_list_adapter(qualified, adapter);
  });
}

void visit_padding_mode_attribute(core::attribute_visitor& visitor, const std::string& name,
                                  padding_mode& field) {
  visit_in_scope(visitor, name, [&](const std::string& qualified) {
    padding_mode_adapter adapter(field);
    visitor.on_enum_adapter(qualified, adapter);
  });
}

}  // namespace inferium::ops
