#pragma once
// Moves data from the channel axis into square blocks of the spatial axes: [N, C, D1 .. Dk] with
// block size b becomes [N, C / b^k, D1 * b, .., Dk * b]. The mode says whether the block position
// is the outer (blocks first) or the inner (depth first) part of a channel index. Evaluates on
// host tensors of any element type.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/reshuffle_copy.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(channel_to_space_op)

INFERIUM_API const core::enum_text_table& channel_to_space_mode_table();
// The value's entry must exist; a check failure naming the enumeration otherwise.
INFERIUM_API void channel_to_space_mode_check(block_layout_mode value);
// Letter case ignored; a check failure naming the text and the enumeration when nothing matches.
INFERIUM_API block_layout_mode channel_to_space_mode_from_name(const std::string& text);

class INFERIUM_API channel_to_space_op final : public op_base {
 public:
  channel_to_space_op() = default;
  channel_to_space_op(const graph::output_port& data, block_layout_mode mode, std::uint64_t block_size);
  INFERIUM_OP_TABLE_RECORD(channel_to_space_op)
  block_layout_mode mode() const { return mode_; }
  std::uint64_t block_size() const { return block_size_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  std::uint64_t block_size_ = 0;
  block_layout_mode mode_ = block_layout_mode::blocks_first;
};

INFERIUM_API std::vector<core::partial_shape> channel_to_space_output_shapes(
    const channel_to_space_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<channel_to_space_op> make_channel_to_space_op(const graph::output_port& data,
                                                                           block_layout_mode mode,
                                                                           std::uint64_t block_size);

}  // namespace inferium::ops
