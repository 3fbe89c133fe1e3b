#pragma once
// Grouped 2-D convolution whose kernel taps move per output position by an offsets input (two
// values per tap and offset group). The later version takes an optional mask (one value per tap
// and offset group) and a flag. Shape rules only: a back-end computes the values.
// Inputs: data [N, C, H, W], offsets [N, 2 * kh * kw * G_off, OH, OW], filters [C_out, C / G, kh, kw],
// mask [N, kh * kw * G_off, OH, OW].

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(offset_convolution_op_base)
INFERIUM_OP_DECLARE(offset_convolution_op_v1)
INFERIUM_OP_DECLARE(offset_convolution_op_v8)

class INFERIUM_API offset_convolution_op_base : public windowed_op_base {
 public:
  static const core::type_info_record& type_info() { return offset_convolution_op_base_type_info(); }
  std::int64_t group_count() const { return group_count_; }
  std::int64_t offset_group_count() const { return offset_group_count_; }

 protected:
  offset_convolution_op_base() = default;
  offset_convolution_op_base(const graph::output_port_list& inputs, const stride_list& strides,
                             const padding_list& padding_begin, const padding_list& padding_end,
                             const stride_list& dilations, padding_mode mode, std::int64_t group_count,
                             std::int64_t offset_group_count);
  void visit_base_attributes(core::attribute_visitor& visitor);
  // Element types of inputs 0 to 2 merged into a numeric type; default strides and dilations.
  core::element_type validate_common(const std::vector<core::partial_shape>& shapes);

  std::int64_t group_count_ = 0;
  std::int64_t offset_group_count_ = 0;
};

class INFERIUM_API offset_convolution_op_v1 final : public offset_convolution_op_base {
 public:
  offset_convolution_op_v1() = default;
  offset_convolution_op_v1(const graph::output_port& data, const graph::output_port& offsets,
                           const graph::output_port& filters, const stride_list& strides,
                           const padding_list& padding_begin, const padding_list& padding_end,
                           const stride_list& dilations, padding_mode mode, std::int64_t group_count,
                           std::int64_t offset_group_count);
  INFERIUM_OP_TABLE_RECORD(offset_convolution_op_v1)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

class INFERIUM_API offset_convolution_op_v8 final : public offset_convolution_op_base {
 public:
  offset_convolution_op_v8() = default;
  offset_convolution_op_v8(const graph::output_port& data, const graph::output_port& offsets,
                           const graph::output_port& filters, const graph::output_port& mask,
                           const stride_list& strides, const padding_list& padding_begin,
                           const padding_list& padding_end, const stride_list& dilations, padding_mode mode,
                           std::int64_t group_count, std::int64_t offset_group_count, bool flag);
  offset_convolution_op_v8(const graph::output_port& data, const graph::output_port& offsets,
                           const graph::output_port& filters, const stride_list& strides,
                           const padding_list& padding_begin, const padding_list& padding_end,
                           const stride_list& dilations, padding_mode mode, std::int64_t group_count,
                           std::int64_t offset_group_count, bool flag);
  INFERIUM_OP_TABLE_RECORD(offset_convolution_op_v8)
  bool flag() const { return flag_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  bool flag_ = false;
};

// Data rank - 2, else filters rank - 2, else 2 when the offsets' rank is static, else -1.
INFERIUM_API std::int64_t offset_convolution_spatial_count(const std::vector<core::partial_shape>& shapes);
INFERIUM_API core::partial_shape offset_convolution_output_shapes(
    const offset_convolution_op_base& node, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end);
INFERIUM_API core::partial_shape offset_convolution_masked_output_shapes(
    const offset_convolution_op_base& node, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end);

INFERIUM_API std::shared_ptr<offset_convolution_op_v1> make_offset_convolution_op_v1(
    const graph::output_port& data, const graph::output_port& offsets, const graph::output_port& filters,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, std::int64_t group_count,
    std::int64_t offset_group_count);

}  // namespace inferium::ops
