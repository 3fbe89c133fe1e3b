#pragma once
// Rearranges a tensor of layout batch, channels, spatial axes: every spatial axis shrinks by the
// block size b and each block of b^(rank-2) spatial elements moves into the channel axis, which
// grows by that factor. The mode says whether the block offset forms the outer (blocks first) or
// the inner (depth first) part of the new channel index.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(spatial_blocks_to_channels_op)

// 0: new channel = block index * C + c; 1: new channel = c * b^(rank-2) + block index.
enum class block_order_mode : std::int32_t { blocks_first = 0, depth_first = 1 };

// The names, made once on first use: "blocks_first" (0) and "depth_first" (1).
INFERIUM_API const core::enum_text_table& block_order_mode_names();
INFERIUM_API void visit_block_order_mode(core::attribute_visitor& visitor, const std::string& name,
                                         block_order_mode& field);

inline constexpr const char* spatial_blocks_block_size_name = "block_size";
inline constexpr const char* spatial_blocks_mode_name = "mode";

class INFERIUM_API spatial_blocks_to_channels_op final : public op_base {
 public:
  spatial_blocks_to_channels_op() = default;
  spatial_blocks_to_channels_op(const graph::output_port& data, block_order_mode mode,
                                std::uint64_t block_size);

  INFERIUM_OP_TABLE_RECORD(spatial_blocks_to_channels_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Whole-byte element types (false otherwise). A mode outside the enumeration is a check failure;
  // the output takes the shape inferred from the data tensor.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  std::uint64_t block_size() const { return block_size_; }
  block_order_mode mode() const { return mode_; }
  void set_mode(block_order_mode mode) { mode_ = mode; }

 private:
  // Visited as a signed 64-bit value.
  std::uint64_t block_size_ = 0;
  block_order_mode mode_ = block_order_mode::blocks_first;
};

// The output shape (one) from the input shape. Rank 3 or more, a block size of at least 1, a
// channel growth b^(rank-2) within 64 bits, and spatial lengths that hold a multiple of b: check
// failures naming the node.
INFERIUM_API std::vector<core::partial_shape> infer_spatial_blocks_to_channels_shape(
    const spatial_blocks_to_channels_op& node, const std::vector<core::partial_shape>& input_shapes);

INFERIUM_API std::shared_ptr<spatial_blocks_to_channels_op> make_spatial_blocks_to_channels_op(
    const graph::output_port& data, block_order_mode mode, std::uint64_t block_size);

}  // namespace inferium::ops
