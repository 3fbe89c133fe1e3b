#pragma once
// Max pooling over the spatial axes of [batch, channels, spatial...] data with one to three
// spatial axes. `max_pool_op` gives the pooled values; the two indexed classes also give the flat
// input position of each chosen element, counted over the input axes from `axis` on, and accept
// dilated windows (the second of them also the clipped ceiling rounding).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/window_modes.hpp"
#include "inferium/ops/framework/windowed_op_bases.hpp"
#include "inferium/ops/pooling/pool_shape_inference.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(max_pool_op)
INFERIUM_OP_DECLARE(indexed_max_pool_op)
INFERIUM_OP_DECLARE(indexed_max_pool_v2_op)

inline constexpr const char* pool_dilations_attribute_name = "dilations";
inline constexpr const char* pool_index_type_attribute_name = "index_element_type";
inline constexpr const char* pool_axis_attribute_name = "axis";

// The rounding type through its enumeration adapter (on_enum_adapter), in a scope of its name.
INFERIUM_API void visit_rounding_type_attribute(core::attribute_visitor& visitor, const std::string& name,
                                                pool_rounding_type& field);
// The padding mode of pooling operations through its enumeration adapter.
INFERIUM_API void visit_pool_padding_mode_attribute(core::attribute_visitor& visitor, const std::string& name,
                                                    padding_mode& field);

// Window sizes, strides, paddings, padding mode and rounding type of every max-pooling class.
class INFERIUM_API max_pool_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return windowed_op_base_c_type_info(); }

  const pool_size_list& kernel() const { return kernel_; }
  const pool_size_list& strides() const { return strides_; }
  const pool_size_list& pads_begin() const { return pads_begin_; }
  const pool_size_list& pads_end() const { return pads_end_; }
  padding_mode get_padding_mode() const { return padding_mode_; }
  pool_rounding_type rounding_type() const { return rounding_type_; }
  void set_kernel(const pool_size_list& v) { kernel_ = v; }
  void set_strides(const pool_size_list& v) { strides_ = v; }
  void set_pads_begin(const pool_size_list& v) { pads_begin_ = v; }
  void set_pads_end(const pool_size_list& v) { pads_end_ = v; }
  void set_padding_mode(padding_mode v) { padding_mode_ = v; }
  void set_rounding_type(pool_rounding_type v) { rounding_type_ = v; }

  // The node's own attributes as the shape inference reads them.
  pool_window_attributes window_attributes() const {
    return {kernel_, strides_, pads_begin_, pads_end_, padding_mode_, rounding_type_};
  }

 protected:
  max_pool_base() = default;
  // Connects the data input and stores the fields; the class's constructor validates.
  max_pool_base(const graph::output_port& data, const pool_size_list& strides,
                const pool_size_list& pads_begin, const pool_size_list& pads_end,
                const pool_size_list& kernel, pool_rounding_type rounding, padding_mode mode);

  pool_size_list kernel_;
  pool_size_list strides_;
  pool_size_list pads_begin_;
  pool_size_list pads_end_;
  padding_mode padding_mode_ = padding_mode::explicit_pads;
  pool_rounding_type rounding_type_ = pool_rounding_type::floor;
};

class INFERIUM_API max_pool_op final : public max_pool_base {
 public:
  max_pool_op() = default;
  max_pool_op(const graph::output_port& data, const pool_size_list& strides, const pool_size_list& pads_begin,
              const pool_size_list& pads_end, const pool_size_list& kernel,
              pool_rounding_type rounding = pool_rounding_type::floor,
              padding_mode mode = padding_mode::explicit_pads);
  INFERIUM_OP_TABLE_RECORD(max_pool_op)

  // Strides, begin and end paddings, window sizes, rounding type, padding mode.
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(window_strides_attribute_name, &max_pool_op::strides_, &visit_stride_list_attribute),
        attribute_field(window_begin_pads_attribute_name, &max_pool_op::pads_begin_,
                        &visit_size_list_attribute),
        attribute_field(window_end_pads_attribute_name, &max_pool_op::pads_end_, &visit_size_list_attribute),
        attribute_field(window_sizes_attribute_name, &max_pool_op::kernel_, &visit_size_list_attribute),
        attribute_field(window_rounding_mode_attribute_name, &max_pool_op::rounding_type_,
                        &visit_rounding_type_attribute),
        attribute_field(window_padding_mode_attribute_name, &max_pool_op::padding_mode_,
                        &visit_pool_padding_mode_attribute));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // True for the element types with a kernel and the 16-bit floats (through 32-bit floats).
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

// The fields the two indexed classes add: dilations, index element type and index axis.
class INFERIUM_API indexed_max_pool_base : public max_pool_base {
 public:
  std::int64_t pool_get_axis() const { return axis_; }
  const pool_size_list& pool_get_dilations() const { return dilations_; }
  core::element_type pool_get_index_element_type() const { return index_element_type_; }
  // Does not revalidate.
  void pool_set_index_element_type(core::element_type type) { index_element_type_ = type; }

  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 protected:
  indexed_max_pool_base() = default;
  indexed_max_pool_base(const graph::output_port& data, const pool_size_list& strides,
                        const pool_size_list& dilations, const pool_size_list& pads_begin,
                        const pool_size_list& pads_end, const pool_size_list& kernel,
                        pool_rounding_type rounding, padding_mode mode, core::element_type index_type,
                        std::int64_t axis);
  // The shared validation; `strict` rejects the clipped ceiling rounding.
  void validate_indexed(bool strict);
  // The two equal output shapes for the input shapes (exactly one is accepted).
  std::vector<core::partial_shape> indexed_shape_infer(const std::vector<core::partial_shape>& shapes,
                                                       pool_size_list& pads_begin, pool_size_list& pads_end,
                                                       bool strict) const;
  virtual bool strict_rounding() const = 0;

  // Strides, dilations, paddings, window sizes, rounding type, padding mode, index element type
  // and axis: the visit order of both indexed classes.
  static auto indexed_attribute_fields() {
    using B = indexed_max_pool_base;
    return std::make_tuple(
        attribute_field(window_strides_attribute_name, &B::strides_, &visit_stride_list_attribute),
        attribute_field(pool_dilations_attribute_name, &B::dilations_, &visit_stride_list_attribute),
        attribute_field(window_begin_pads_attribute_name, &B::pads_begin_, &visit_size_list_attribute),
        attribute_field(window_end_pads_attribute_name, &B::pads_end_, &visit_size_list_attribute),
        attribute_field(window_sizes_attribute_name, &B::kernel_, &visit_size_list_attribute),
        attribute_field(window_rounding_mode_attribute_name, &B::rounding_type_,
                        &visit_rounding_type_attribute),
        attribute_field(window_padding_mode_attribute_name, &B::padding_mode_,
                        &visit_pool_padding_mode_attribute),
        attribute_field(pool_index_type_attribute_name, &B::index_element_type_,
                        &visit_element_type_attribute),
        attribute_field(pool_axis_attribute_name, &B::axis_, &visit_int64_attribute));
  }

  pool_size_list dilations_;
  core::element_type index_element_type_ = core::element_type_i64;
  std::int64_t axis_ = 0;
};

class INFERIUM_API indexed_max_pool_op final : public indexed_max_pool_base {
 public:
  indexed_max_pool_op() = default;
  indexed_max_pool_op(const graph::output_port& data, const pool_size_list& strides,
                      const pool_size_list& dilations, const pool_size_list& pads_begin,
                      const pool_size_list& pads_end, const pool_size_list& kernel,
                      pool_rounding_type rounding = pool_rounding_type::floor,
                      padding_mode mode = padding_mode::explicit_pads,
                      core::element_type index_type = core::element_type_i64, std::int64_t axis = 0);
  INFERIUM_OP_TABLE_RECORD(indexed_max_pool_op)
  static auto attribute_fields() { return indexed_attribute_fields(); }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  void validate_node() override { validate_indexed(true); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  bool strict_rounding() const override { return true; }
};

class INFERIUM_API indexed_max_pool_v2_op final : public indexed_max_pool_base {
 public:
  indexed_max_pool_v2_op() = default;
  indexed_max_pool_v2_op(const graph::output_port& data, const pool_size_list& strides,
                         const pool_size_list& dilations, const pool_size_list& pads_begin,
                         const pool_size_list& pads_end, const pool_size_list& kernel,
                         pool_rounding_type rounding = pool_rounding_type::floor,
                         padding_mode mode = padding_mode::explicit_pads,
                         core::element_type index_type = core::element_type_i64, std::int64_t axis = 0);
  INFERIUM_OP_TABLE_RECORD(indexed_max_pool_v2_op)
  static auto attribute_fields() { return indexed_attribute_fields(); }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  void validate_node() override { validate_indexed(false); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  bool strict_rounding() const override { return false; }
};

// The shape inference of each class: the output shape once (max_pool_op) or twice (values and
// indices). The padding lists receive the effective paddings.
INFERIUM_API std::vector<core::partial_shape> max_pool_shape_infer(
    const max_pool_op& node, const std::vector<core::partial_shape>& shapes, pool_size_list& pads_begin,
    pool_size_list& pads_end);
INFERIUM_API std::vector<core::partial_shape> indexed_max_pool_shape_infer(
    const indexed_max_pool_op& node, const std::vector<core::partial_shape>& shapes,
    pool_size_list& pads_begin, pool_size_list& pads_end);
INFERIUM_API std::vector<core::partial_shape> indexed_max_pool_v2_shape_infer(
    const indexed_max_pool_v2_op& node, const std::vector<core::partial_shape>& shapes,
    pool_size_list& pads_begin, pool_size_list& pads_end);

INFERIUM_API std::shared_ptr<max_pool_op> make_max_pool_op(
    const graph::output_port& data, const pool_size_list& strides, const pool_size_list& pads_begin,
    const pool_size_list& pads_end, const pool_size_list& kernel,
    pool_rounding_type rounding = pool_rounding_type::floor, padding_mode mode = padding_mode::explicit_pads);
INFERIUM_API std::shared_ptr<indexed_max_pool_op> make_indexed_max_pool_op(
    const graph::output_port& data, const pool_size_list& strides, const pool_size_list& dilations,
    const pool_size_list& pads_begin, const pool_size_list& pads_end, const pool_size_list& kernel,
    pool_rounding_type rounding = pool_rounding_type::floor, padding_mode mode = padding_mode::explicit_pads,
    core::element_type index_type = core::element_type_i64, std::int64_t axis = 0);
INFERIUM_API std::shared_ptr<indexed_max_pool_v2_op> make_indexed_max_pool_v2_op(
    const graph::output_port& data, const pool_size_list& strides, const pool_size_list& dilations,
    const pool_size_list& pads_begin, const pool_size_list& pads_end, const pool_size_list& kernel,
    pool_rounding_type rounding = pool_rounding_type::floor, padding_mode mode = padding_mode::explicit_pads,
    core::element_type index_type = core::element_type_i64, std::int64_t axis = 0);

}  // namespace inferium::ops
