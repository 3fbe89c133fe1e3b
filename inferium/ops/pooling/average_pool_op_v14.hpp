#pragma once
// Average pooling, version of operation set 14: all three rounding modes. The window
// attributes are those of the first windowed base; validation rewrites the paddings with the
// effective ones of the current input shape. No host evaluation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/windowed_op_bases.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(average_pool_op_v14)

class INFERIUM_API average_pool_op_v14 final : public windowed_op_base_a {
 public:
  // The operation-set form: empty lists, padded positions excluded, both modes 0; not validated.
  average_pool_op_v14() = default;
  average_pool_op_v14(const graph::output_port& data, const size_list& strides, const size_list& begin_pads,
                      const size_list& end_pads, const size_list& kernel, bool exclude_pad,
                      pool_rounding_type rounding_mode, padding_mode mode);

  INFERIUM_OP_TABLE_RECORD(average_pool_op_v14)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<average_pool_op_v14> make_average_pool_op_v14(
    const graph::output_port& data, const size_list& strides, const size_list& begin_pads,
    const size_list& end_pads, const size_list& kernel, bool exclude_pad, pool_rounding_type rounding_mode,
    padding_mode mode);

}  // namespace inferium::ops
