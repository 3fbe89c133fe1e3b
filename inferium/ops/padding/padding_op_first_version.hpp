#pragma once
// The first registered padding version over the padding base.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/padding/padding_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(padding_op_first_version)

class INFERIUM_API padding_op_first_version final : public padding_op_base {
 public:
  padding_op_first_version() = default;
  padding_op_first_version(const graph::output_port& data, const graph::output_port& begin,
                           const graph::output_port& end, const graph::output_port& fill_value,
                           pad_fill_mode mode);
  // A scalar zero of the data's element type becomes the fill value (input 3).
  padding_op_first_version(const graph::output_port& data, const graph::output_port& begin,
                           const graph::output_port& end, pad_fill_mode mode);
  INFERIUM_OP_TABLE_RECORD(padding_op_first_version)
  // One entry per input of this node; a node with three inputs is copied onto four, the fourth
  // a fresh zero fill value.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<padding_op_first_version> make_padding_op_first_version_three_inputs(
    const graph::output_port& data, const graph::output_port& begin, const graph::output_port& end,
    pad_fill_mode mode);

}  // namespace inferium::ops
