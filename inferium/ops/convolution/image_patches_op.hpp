#pragma once
// Moves every sliding window of a 4-D input [N, C, H, W] (kh x kw elements, stepped by a stride and
// spread by a rate) into the channel axis: [N, C * kh * kw, OH, OW]. Padding modes: 1 and 2 keep
// ceil(size / stride) windows, 3 keeps the windows that lie inside the input. Shape rule only.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(image_patches_op)

class INFERIUM_API image_patches_op final : public op_base {
 public:
  image_patches_op() = default;
  image_patches_op(const graph::output_port& data, const stride_list& sizes, const stride_list& strides,
                   const stride_list& rates, padding_mode mode);
  INFERIUM_OP_TABLE_RECORD(image_patches_op)
  const stride_list& sizes() const { return sizes_; }
  const stride_list& strides() const { return strides_; }
  const stride_list& rates() const { return rates_; }
  padding_mode get_padding_mode() const { return mode_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  stride_list sizes_;
  stride_list strides_;
  stride_list rates_;
  padding_mode mode_ = padding_mode::explicit_pads;
};

INFERIUM_API core::partial_shape image_patches_infer_shape(const image_patches_op& node,
                                                           const std::vector<core::partial_shape>& shapes);

}  // namespace inferium::ops
