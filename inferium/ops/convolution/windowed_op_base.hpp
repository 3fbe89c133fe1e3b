#pragma once
// The attribute block of convolution-like windowed operations (steps, dilations, begin and end
// paddings, padding mode, cached spatial-axis count), its two sub-bases (forward and transposed,
// the latter with an output padding), and the adapters through which the attributes reach
// attribute visitors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/window_modes.hpp"
#include "inferium/ops/framework/windowed_op_bases.hpp"

namespace inferium::ops {

using stride_list = std::vector<std::uint64_t>;
using padding_list = std::vector<std::int64_t>;

// Attribute names of the block; the padding names are those of the pooling bases.
inline constexpr const char* strides_attribute_name = window_strides_attribute_name;
inline constexpr const char* dilations_attribute_name = "dilations";
inline constexpr const char* padding_begin_attribute_name = window_begin_pads_attribute_name;
inline constexpr const char* padding_end_attribute_name = window_end_pads_attribute_name;
inline constexpr const char* padding_mode_attribute_name = window_padding_mode_attribute_name;
inline constexpr const char* output_padding_attribute_name = "output_padding";

INFERIUM_OP_DECLARE_BASE(windowed_op_base)
INFERIUM_OP_DECLARE_BASE(windowed_forward_base)
INFERIUM_OP_DECLARE_BASE(windowed_transposed_base)

// Each opens a scope under the name, hands its adapter to the visitor under the qualified name
// (the two lists through the 64-bit list entry, the mode through the enumeration entry) and
// closes the scope. The step-list helper of the pooling bases hands unsigned lists instead, so
// this one has a name of its own.
INFERIUM_API void visit_windowed_stride_list_attribute(core::attribute_visitor& visitor,
                                                       const std::string& name,
                                                       std::vector<std::uint64_t>& field);
INFERIUM_API void visit_padding_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                               std::vector<std::int64_t>& field);
INFERIUM_API void visit_padding_mode_attribute(core::attribute_visitor& visitor, const std::string& name,
                                               padding_mode& field);

class INFERIUM_API windowed_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return windowed_op_base_type_info(); }

  const stride_list& strides() const { return strides_; }
  const stride_list& dilations() const { return dilations_; }
  const padding_list& padding_begin() const { return padding_begin_; }
  const padding_list& padding_end() const { return padding_end_; }
  padding_mode get_padding_mode() const { return padding_mode_; }
  std::int64_t spatial_axis_count() const { return spatial_axis_count_; }

  void set_strides(const stride_list& v) { strides_ = v; }
  void set_dilations(const stride_list& v) { dilations_ = v; }
  void set_padding_begin(const padding_list& v) { padding_begin_ = v; }
  void set_padding_end(const padding_list& v) { padding_end_ = v; }
  void set_padding_mode(padding_mode v) { padding_mode_ = v; }
  void set_spatial_axis_count(std::int64_t n) { spatial_axis_count_ = n; }

  // Strides, dilations, begin and end paddings and the padding mode, in the order visited.
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(strides_attribute_name, &windowed_op_base::strides_,
                                           &visit_windowed_stride_list_attribute),
                           attribute_field(dilations_attribute_name, &windowed_op_base::dilations_,
                                           &visit_windowed_stride_list_attribute),
                           attribute_field(padding_begin_attribute_name, &windowed_op_base::padding_begin_,
                                           &visit_padding_list_attribute),
                           attribute_field(padding_end_attribute_name, &windowed_op_base::padding_end_,
                                           &visit_padding_list_attribute),
                           attribute_field(padding_mode_attribute_name, &windowed_op_base::padding_mode_,
                                           &visit_padding_mode_attribute));
  }
  // Each listed field under its name; true. The spatial-axis count is not visited.
  bool visit_attributes(core::attribute_visitor& visitor) override;

 protected:
  windowed_op_base() = default;
  windowed_op_base(const graph::output_port_list& inputs, const stride_list& strides,
                   const padding_list& padding_begin, const padding_list& padding_end,
                   const stride_list& dilations, padding_mode mode);

  // The lists that shape inference rewrites in the derived padding modes.
  padding_list& padding_begin_for_update() { return padding_begin_; }
  padding_list& padding_end_for_update() { return padding_end_; }
  stride_list& strides_for_update() { return strides_; }
  stride_list& dilations_for_update() { return dilations_; }

  stride_list strides_;
  stride_list dilations_;
  padding_list padding_begin_;
  padding_list padding_end_;
  padding_mode padding_mode_ = padding_mode::explicit_pads;
  std::int64_t spatial_axis_count_ = -1;
};

class INFERIUM_API windowed_forward_base : public windowed_op_base {
 public:
  static const core::type_info_record& type_info() { return windowed_forward_base_type_info(); }

 protected:
  using windowed_op_base::windowed_op_base;
};

class INFERIUM_API windowed_transposed_base : public windowed_op_base {
 public:
  static const core::type_info_record& type_info() { return windowed_transposed_base_type_info(); }

  const padding_list& output_padding() const { return output_padding_; }
  void set_output_padding(const padding_list& v) { output_padding_ = v; }

  // The block's attributes, then the output padding.
  static auto attribute_fields() {
    return std::tuple_cat(windowed_op_base::attribute_fields(),
                          std::make_tuple(attribute_field(output_padding_attribute_name,
                                                          &windowed_transposed_base::output_padding_,
                                                          &visit_padding_list_attribute)));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;

 protected:
  windowed_transposed_base() = default;
  windowed_transposed_base(const graph::output_port_list& inputs, const stride_list& strides,
                           const padding_list& padding_begin, const padding_list& padding_end,
                           const stride_list& dilations, padding_mode mode,
                           const padding_list& output_padding);

  padding_list output_padding_;
};

// The padding mode named by `text`, letter case ignored; a check failure naming the text and the
// enumeration when no name matches.
INFERIUM_API padding_mode padding_mode_from_name(std::string_view text);
// Returns when the value has a name; otherwise a check failure naming the enumeration.
INFERIUM_API void padding_mode_name_check(padding_mode value);
// The value's name (checked as above).
INFERIUM_API const std::string& padding_mode_name(padding_mode value);

// A list of unsigned steps seen as signed 64-bit values: the signed list is built on the first
// read and kept until the next write. A write converts each value; a negative value is a check
// failure (no step or dilation is negative) and leaves the field unchanged.
class INFERIUM_API stride_list_adapter final : public core::int64_list_attribute_adapter {
 public:
  explicit stride_list_adapter(stride_list& field) : field_(&field) {}
  const std::vector<std::int64_t>& get() override;
  void set(const std::vector<std::int64_t>& value) override;
  const core::type_info_record& get_type_info() const override;
  static const core::type_info_record& type_info();

 private:
  stride_list* field_;
  std::vector<std::int64_t> cache_;
  bool cache_valid_ = false;
};

// A list of signed paddings, read and written as it is.
class INFERIUM_API padding_list_adapter final : public core::int64_list_attribute_adapter {
 public:
  explicit padding_list_adapter(padding_list& field) : field_(&field) {}
  const std::vector<std::int64_t>& get() override { return *field_; }
  void set(const std::vector<std::int64_t>& value) override { *field_ = value; }
  const core::type_info_record& get_type_info() const override;
  static const core::type_info_record& type_info();

 private:
  padding_list* field_;
};

// A padding mode read and written through its name. Set from a value: a held text goes through
// the name, a held padding mode is copied, an empty value is a check failure and any other held
// type a general error naming both types.
class INFERIUM_API padding_mode_adapter final : public core::text_attribute_adapter {
 public:
  explicit padding_mode_adapter(padding_mode& field) : field_(&field) {}
  const std::string& get() override;
  void set(const std::string& text) override { *field_ = padding_mode_from_name(text); }
  void set_from_any(const core::any_value& value) override;
  const core::type_info_record& get_type_info() const override;
  static const core::type_info_record& type_info();

 private:
  padding_mode* field_;
  std::string text_;
};

}  // namespace inferium::ops
