/*
 * Supplies what windowed operations share: default window lists, base constructors, attribute
 * visiting and conversion between enum values and names. Visiting wraps a field in a short-lived
 * adapter that refers to it, so what a visitor sets lands in the operation itself. Rounding names
 * and values are looked up in the table enum_names_s16, padding names in enum_names_s20.
 */
#include "inferium/ops/framework/windowed_op_bases.hpp"

#include <cctype>
#include <sstream>
#include <typeinfo>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/adapter_records.hpp"

namespace inferium::ops {

namespace {

// Works through a pointer to the caller's bool, so the field must outlive the adapter and set
// changes it at once.
class flag_attribute_adapter final : public core::typed_attribute_adapter<bool> {
 public:
  explicit flag_attribute_adapter(bool& field) : field_(&field) {}
  const bool& get() override { return *field_; }
  void set(const bool& value) override { *field_ = value; }
  const core::type_info_record& get_type_info() const override {
    return adapter_record<flag_attribute_adapter>();
  }

 private:
  bool* field_;
};

constexpr const char* rounding_unknown_text = "' is not a name of ";
constexpr const char* rounding_names_text = "; names: ";
constexpr const char* rounding_value_text = " has no entry for the value ";
constexpr const char* rounding_wanted_type_text = " where a rounding mode is wanted";
constexpr const char* empty_value_text = "an empty value";

}  // namespace

// window_sizes_ must be filled before this runs, because its length sets the length of the
// defaults. Sizes {3, 3} turn empty strides into {1, 1} and empty pads into {0, 0}. A list that
// already has elements is left alone, whatever its length.
void windowed_fields::windowed_op_fill_default_lists() {
  if (strides_.empty()) strides_.assign(window_sizes_.size(), 1);
  if (begin_pads_.empty()) begin_pads_.assign(window_sizes_.size(), 0);
  if (end_pads_.empty()) end_pads_.assign(window_sizes_.size(), 0);
}

// The body is empty: this constructor itself neither calls windowed_op_fill_default_lists nor
// starts validation.
windowed_op_base_a::windowed_op_base_a(const graph::output_port& data, const size_list& strides,
                                       const size_list& begin_pads, const size_list& end_pads,
                                       const size_list& window_sizes, bool flag,
                                       pool_rounding_type rounding_mode, const padding_mode& mode)
    : op_base(graph::output_port_list{data}),
      windowed_fields(strides, begin_pads, end_pads, window_sizes),
      flag_(flag),
      padding_mode_(mode),
      rounding_mode_(rounding_mode) {}

// Presents the fields in a fixed order, which a visitor that handles attributes in sequence will
// see: sizes, strides, begin pads, end pads, flag, padding mode, rounding mode.
bool windowed_op_base_a::visit_attributes(core::attribute_visitor& visitor) {
  visit_size_list_attribute(visitor, window_sizes_attribute_name, window_sizes_);
  visit_stride_list_attribute(visitor, window_strides_attribute_name, strides_);
  visit_size_list_attribute(visitor, window_begin_pads_attribute_name, begin_pads_);
  visit_size_list_attribute(visitor, window_end_pads_attribute_name, end_pads_);
  // The adapter lives only until this lambda returns, so a visitor has to finish with it inside
  // the call and must not keep its address. The two enum scopes below work the same way.
  visit_in_scope(visitor, window_flag_attribute_name, [&](const std::string& qualified) {
    flag_attribute_adapter adapter(flag_);
    visitor.on_other_adapter(qualified, adapter);
  });
  visit_in_scope(visitor, window_padding_mode_attribute_name, [&](const std::string& qualified) {
    padding_mode_attribute_adapter adapter(padding_mode_);
    visitor.on_enum_adapter(qualified, adapter);
  });
  visit_in_scope(visitor, window_rounding_mode_attribute_name, [&](const std::string& qualified) {
    rounding_mode_attribute_adapter adapter(rounding_mode_);
    visitor.on_enum_adapter(qualified, adapter);
  });
  return true;
}

windowed_op_base_c::windowed_op_base_c(const graph::output_port& data, const size_list& strides,
                                       const size_list& begin_pads, const size_list& end_pads,
                                       const size_list& window_sizes, std::int32_t x, std::int32_t y)
    : op_base(graph::output_port_list{data}),
      windowed_fields(strides, begin_pads, end_pads, window_sizes),
      first_mode_(y),
      second_mode_(x) {}

// Matches without regard to letter case and returns the first entry that fits, so CEIL finds an
// entry spelled ceil. A text that fits none is a check failure whose message lists the accepted
// names.
pool_rounding_type rounding_mode_from_name(std::string_view text) {
  const core::enum_text_table& table = core::enum_names_s16();
  for (const core::enum_text_entry& entry : table.entries()) {
    // Equal lengths are settled first, which keeps both indexes in range in the loop below and
    // stops a mere prefix from matching.
    if (entry.name.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) {
      // std::tolower is undefined for negative values other than EOF, and a plain char may be
      // negative, hence the casts.
      same = std::tolower(static_cast<unsigned char>(entry.name[i])) ==
             std::tolower(static_cast<unsigned char>(text[i]));
    }
    if (same) return static_cast<pool_rounding_type>(entry.value);
  }
  std::ostringstream names;
  for (std::size_t i = 0; i < table.entries().size(); ++i)
    names << (i ? ", " : "") << table.entries()[i].name;
  INFERIUM_CHECK(false, "'", text, rounding_unknown_text, table.type_name(), rounding_names_text,
                 names.str());
  // The check above has a false condition, so this return only gives the non-void function an
  // ending.
  return pool_rounding_type::floor;
}

// Tests a raw integer against the table's entries: a listed value returns quietly, another is a
// check failure naming the type and the value.
void rounding_mode_check_value(std::int32_t value) {
  const core::enum_text_table& table = core::enum_names_s16();
  for (const core::enum_text_entry& entry : table.entries()) {
    if (entry.value == value) return;
  }
  INFERIUM_CHECK(false, table.type_name(), rounding_value_text, value);
}

namespace {

const std::string& rounding_mode_name(pool_rounding_type value) {
  return core::enum_value_to_name(core::enum_names_s16(), static_cast<std::int32_t>(value));
}

}  // namespace

const std::string& rounding_mode_attribute_adapter::get() {
  // get returns a reference, so the text is kept in the adapter. Each call refreshes it from the
  // field, and a reference obtained earlier then shows the new text.
  text_ = rounding_mode_name(*field_);
  return text_;
}

// Accepts either a name, which goes through the text setter, or a pool_rounding_type value. Other
// contents raise an error that tells the held type.
void rounding_mode_attribute_adapter::any_value_as_rounding_mode(const core::any_value& value) {
  if (value.is<std::string>()) {
    set_rounding_mode_from_text(value.as<std::string>());
    return;
  }
  if (value.is<pool_rounding_type>()) {
    *field_ = value.as<pool_rounding_type>();
    return;
  }
  // An empty value gets a fixed text, so held_type is asked only when something is held.
  const std::string held =
      value.is_empty() ? std::string(empty_value_text) : core::type_display_name(value.held_type());
  INFERIUM_THROW(held, rounding_wanted_type_text);
}

const core::type_info_record& rounding_mode_attribute_adapter::get_type_info() const {
  return adapter_record<rounding_mode_attribute_adapter>();
}

const std::string& padding_mode_attribute_adapter::get() {
  // Read from the field at each call and kept in the adapter, as for the rounding mode, so the
  // returned reference lasts no longer than the adapter.
  text_ = core::enum_value_to_name(core::enum_names_s20(), static_cast<std::int32_t>(*field_));
  return text_;
}

void padding_mode_attribute_adapter::set(const std::string& text) {
  *field_ = static_cast<padding_mode>(core::enum_value_from_name(core::enum_names_s20(), text));
}

const core::type_info_record& padding_mode_attribute_adapter::get_type_info() const {
  return adapter_record<padding_mode_attribute_adapter>();
}

const core::type_info_record& size_list_attribute_adapter::get_type_info() const {
  return adapter_record<size_list_attribute_adapter>();
}

// The visitor receives the name as qualified by visit_in_scope, not the bare one, together with an
// adapter bound to the caller's list.
void visit_size_list_attribute(core::attribute_visitor& visitor, const std::string& name, size_list& field) {
  visit_in_scope(visitor, name, [&](const std::string& qualified) {
    size_list_attribute_adapter adapter(field);
    visitor.on_other_adapter(qualified, adapter);
  });
}

void visit_stride_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                 size_list& field) {
  // Strides use the same adapter as other size lists, so a visitor can tell them apart only by
  // name.
  visit_size_list_attribute(visitor, name, field);
}

}  // namespace inferium::ops
