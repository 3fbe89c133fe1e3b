#pragma once
// The two windowed operation bases of pooling-like operations (window sizes, strides, begin and
// end paddings and their modes), their default filling and attribute visiting, and the text and
// value operations of the output-length rounding enumeration.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/window_modes.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(windowed_op_base_a)
INFERIUM_OP_DECLARE_BASE(windowed_op_base_c)

using size_list = std::vector<std::uint64_t>;

// Attribute names under which the first windowed base visits its fields.
inline constexpr const char* window_sizes_attribute_name = "kernel";
inline constexpr const char* window_strides_attribute_name = "strides";
inline constexpr const char* window_begin_pads_attribute_name = "pads_begin";
inline constexpr const char* window_end_pads_attribute_name = "pads_end";
inline constexpr const char* window_flag_attribute_name = "exclude_pad";
inline constexpr const char* window_padding_mode_attribute_name = "auto_pad";
inline constexpr const char* window_rounding_mode_attribute_name = "rounding_type";

// Fields shared by both bases, with the operations that touch only them.
class INFERIUM_API windowed_fields {
 public:
  const size_list& window_sizes() const { return window_sizes_; }
  const size_list& windowed_op_strides() const { return strides_; }
  const size_list& windowed_op_begin_pads() const { return begin_pads_; }
  const size_list& windowed_op_end_pads() const { return end_pads_; }
  void windowed_op_set_begin_pads(const size_list& pads) { begin_pads_ = pads; }
  void windowed_op_set_end_pads(const size_list& pads) { end_pads_ = pads; }
  // Takes the list's storage; the argument is left empty.
  void windowed_op_take_end_pads(size_list& pads) {
    end_pads_ = std::move(pads);
    pads = size_list();
  }
  // Empty strides become as many 1s as there are window sizes, empty pad lists as many 0s; lists
  // that are not empty stay as they are.
  void windowed_op_fill_default_lists();

 protected:
  windowed_fields() = default;
  windowed_fields(const size_list& strides, const size_list& begin_pads, const size_list& end_pads,
                  const size_list& window_sizes)
      : window_sizes_(window_sizes), strides_(strides), begin_pads_(begin_pads), end_pads_(end_pads) {}

  size_list window_sizes_;
  size_list strides_;
  size_list begin_pads_;
  size_list end_pads_;
};

// The base of the average-pooling classes: the four lists, a flag, the padding mode and the
// rounding mode.
class INFERIUM_API windowed_op_base_a : public op_base, public windowed_fields {
 public:
  static const core::type_info_record& type_info() { return windowed_op_base_a_type_info(); }

  padding_mode& windowed_op_padding_mode() { return padding_mode_; }
  const padding_mode& windowed_op_padding_mode() const { return padding_mode_; }
  bool windowed_op_flag() const { return flag_; }
  pool_rounding_type windowed_op_rounding_mode() const { return rounding_mode_; }

  // Window sizes, strides, begin pads, end pads, flag, padding mode, rounding mode, each under
  // its attribute name; true.
  bool visit_attributes(core::attribute_visitor& visitor) override;

 protected:
  // The operation-set form (windowed_op_base_a_default): empty lists, flag true, both modes 0;
  // not validated.
  windowed_op_base_a() = default;
  // Connects the data input and stores the fields, in the argument order of the class
  // constructors. A base constructor cannot run the class's validation, so the class's own
  // constructor validates as its last step.
  windowed_op_base_a(const graph::output_port& data, const size_list& strides, const size_list& begin_pads,
                     const size_list& end_pads, const size_list& window_sizes, bool flag,
                     pool_rounding_type rounding_mode, const padding_mode& mode);

  bool flag_ = true;
  padding_mode padding_mode_ = padding_mode::explicit_pads;
  pool_rounding_type rounding_mode_ = pool_rounding_type::floor;
};

// The base of the max-pooling classes: the four lists, then two 32-bit enumerations. The
// constructor's last argument goes into the first and the one before it into the second.
class INFERIUM_API windowed_op_base_c : public op_base, public windowed_fields {
 public:
  static const core::type_info_record& type_info() { return windowed_op_base_c_type_info(); }

  std::int32_t first_mode() const { return first_mode_; }
  std::int32_t second_mode() const { return second_mode_; }

 protected:
  windowed_op_base_c() = default;
  windowed_op_base_c(const graph::output_port& data, const size_list& strides, const size_list& begin_pads,
                     const size_list& end_pads, const size_list& window_sizes, std::int32_t x,
                     std::int32_t y);

  std::int32_t first_mode_ = 0;
  std::int32_t second_mode_ = 0;
};

// The rounding mode named by `text` (letter case ignored); a check failure naming the text and
// the enumeration and listing every name when none matches.
INFERIUM_API pool_rounding_type rounding_mode_from_name(std::string_view text);
// Returns when `value` is a rounding mode; otherwise a check failure naming the enumeration.
INFERIUM_API void rounding_mode_check_value(std::int32_t value);

// A rounding-mode field read and written through its name.
class INFERIUM_API rounding_mode_attribute_adapter final : public core::text_attribute_adapter {
 public:
  explicit rounding_mode_attribute_adapter(pool_rounding_type& field) : field_(&field) {}
  const std::string& get() override;
  void set(const std::string& text) override { set_rounding_mode_from_text(text); }
  void set_rounding_mode_from_text(std::string_view text) { *field_ = rounding_mode_from_name(text); }
  // A held text goes through the name; a held rounding mode (or a value declaring one among its
  // base types) is copied; anything else, or an empty value, is a general error naming the held
  // and the wanted type. The field is unchanged on failure.
  void set_from_any(const core::any_value& value) override { any_value_as_rounding_mode(value); }
  void any_value_as_rounding_mode(const core::any_value& value);
  const core::type_info_record& get_type_info() const override;

 private:
  pool_rounding_type* field_;
  std::string text_;
};

// A padding-mode field read and written through its name (enum_names_s20).
class INFERIUM_API padding_mode_attribute_adapter final : public core::text_attribute_adapter {
 public:
  explicit padding_mode_attribute_adapter(padding_mode& field) : field_(&field) {}
  const std::string& get() override;
  void set(const std::string& text) override;
  const core::type_info_record& get_type_info() const override;

 private:
  padding_mode* field_;
  std::string text_;
};

// A list of unsigned 64-bit sizes, handed to visitors through their general entry.
class INFERIUM_API size_list_attribute_adapter final : public core::typed_attribute_adapter<size_list> {
 public:
  explicit size_list_attribute_adapter(size_list& field) : field_(&field) {}
  const size_list& get() override { return *field_; }
  void set(const size_list& value) override { *field_ = value; }
  const core::type_info_record& get_type_info() const override;

 private:
  size_list* field_;
};

// Hands a size list to the visitor under `name` (the window sizes and paddings).
INFERIUM_API void visit_size_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                            size_list& field);
// Hands a stride list to the visitor under `name`.
INFERIUM_API void visit_stride_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                              size_list& field);

}  // namespace inferium::ops
