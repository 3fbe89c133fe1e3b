#pragma once
// A two-input windowed operation shaped like a 2-D convolution (data [N, C, H, W], filter
// [C_out, C, kh, kw]) that also carries a mode of a single value and a pad value. Shape rule only:
// the values are computed by a back-end.

#include <memory>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(pad_value_convolution_op)

enum class convolution_mode : std::int32_t { xnor_popcount = 0 };
INFERIUM_API const core::enum_text_table& convolution_mode_enum_table();
INFERIUM_API const std::string& convolution_mode_to_name(convolution_mode value);
INFERIUM_API convolution_mode convolution_mode_from_name(const std::string& text);

class INFERIUM_API pad_value_convolution_op final : public windowed_forward_base {
 public:
  pad_value_convolution_op() = default;
  pad_value_convolution_op(const graph::output_port& data, const graph::output_port& filter,
                           const stride_list& strides, const padding_list& padding_begin,
                           const padding_list& padding_end, const stride_list& dilations,
                           convolution_mode mode, float pad_value,
                           padding_mode padding = padding_mode::explicit_pads);
  INFERIUM_OP_TABLE_RECORD(pad_value_convolution_op)
  convolution_mode mode() const { return mode_; }
  float pad_value() const { return pad_value_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  convolution_mode mode_ = convolution_mode::xnor_popcount;
  float pad_value_ = 0.0f;
};

// The spatial-axis count: the cached one, else data rank - 2, else filter rank - 2, else -1.
INFERIUM_API std::int64_t windowed_spatial_axis_count(const windowed_op_base& node,
                                                      const std::vector<core::partial_shape>& shapes);
// The data rank must be compatible with 4.
INFERIUM_API void data_rank_four_check(const windowed_op_base& node, const core::partial_shape& data);
// [N, C_out, spatial...]; fills or derives the two padding lists in place.
INFERIUM_API core::partial_shape pad_value_convolution_infer_shape(
    const pad_value_convolution_op& node, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end);

}  // namespace inferium::ops
