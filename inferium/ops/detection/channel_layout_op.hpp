#pragma once
// The region layer of grid detectors over a [N, C, H, W] feature map of a real element type. With
// `flatten_mode` set the output merges the axes `flatten_start_axis`..`flatten_end_axis` into one;
// otherwise the channel axis becomes (entries of `entry_list`) × (`first_channel_term` +
// `second_channel_term` + 1). `layout_count` and `layout_float_list` are stored, copied and visited
// only. The class has no host evaluation.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(channel_layout_op)

class INFERIUM_API channel_layout_op final : public op_base {
 public:
  channel_layout_op() = default;
  channel_layout_op(const graph::output_port& data, std::int64_t first_channel_term,
                    std::int64_t second_channel_term, std::int64_t layout_count, bool flatten_mode,
                    const std::vector<std::int64_t>& entry_list, std::int32_t flatten_start_axis,
                    std::int32_t flatten_end_axis, const std::vector<float>& layout_float_list);

  INFERIUM_OP_TABLE_RECORD(channel_layout_op)
  static auto attribute_fields() {
    using c = channel_layout_op;
    return std::make_tuple(attribute_field("anchors", &c::layout_float_list_, &visit_float_list_attribute),
                           attribute_field("axis", &c::flatten_start_axis_, &visit_int32_attribute),
                           attribute_field("coords", &c::first_channel_term_, &visit_int64_attribute),
                           attribute_field("classes", &c::second_channel_term_, &visit_int64_attribute),
                           attribute_field("end_axis", &c::flatten_end_axis_, &visit_int32_attribute),
                           attribute_field("num", &c::layout_count_, &visit_int64_attribute),
                           attribute_field("do_softmax", &c::flatten_mode_),
                           attribute_field("mask", &c::entry_list_));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  std::int64_t first_channel_term() const { return first_channel_term_; }
  std::int64_t second_channel_term() const { return second_channel_term_; }
  std::int64_t layout_count() const { return layout_count_; }
  bool flatten_mode() const { return flatten_mode_; }
  const std::vector<std::int64_t>& entry_list() const { return entry_list_; }
  const std::vector<float>& layout_float_list() const { return layout_float_list_; }
  std::int32_t flatten_start_axis() const { return flatten_start_axis_; }
  std::int32_t flatten_end_axis() const { return flatten_end_axis_; }

 private:
  std::int64_t first_channel_term_ = 0;
  std::int64_t second_channel_term_ = 0;
  std::int64_t layout_count_ = 0;
  bool flatten_mode_ = false;
  std::vector<std::int64_t> entry_list_;
  std::vector<float> layout_float_list_;
  std::int32_t flatten_start_axis_ = 0;
  std::int32_t flatten_end_axis_ = 0;
};

// The output shape (one) from the input shape; failures are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> channel_layout_shape_infer(
    const channel_layout_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<channel_layout_op> make_channel_layout_op(
    const graph::output_port& data, std::int64_t first_channel_term, std::int64_t second_channel_term,
    std::int64_t layout_count, bool flatten_mode, const std::vector<std::int64_t>& entry_list,
    std::int32_t flatten_start_axis, std::int32_t flatten_end_axis,
    const std::vector<float>& layout_float_list);

}  // namespace inferium::ops
