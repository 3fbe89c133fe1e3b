#pragma once
// The first resize version: data and a target shape, with an attribute record of its own. The
// listed axes take the target shape's values; the other attributes are kept, copied and visited
// for the model's sake and read by nothing else. No host evaluation.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(resize_op_1)

struct INFERIUM_API resize_op_1_attributes {
  std::set<std::int64_t> axes;
  std::string mode_text;
  bool corner_aligned = true;
  bool antialias = false;
  std::vector<std::int64_t> padding_begin;
  std::vector<std::int64_t> padding_end;
};

class INFERIUM_API resize_op_1 final : public op_base {
 public:
  resize_op_1() = default;
  resize_op_1(const graph::output_port& data, const graph::output_port& target_shape,
              const resize_op_1_attributes& attributes);
  INFERIUM_OP_TABLE_RECORD(resize_op_1)

  static auto attribute_fields() {
    return std::make_tuple(attribute_field("align_corners", &resize_op_1::corner_aligned_),
                           attribute_field("antialias", &resize_op_1::antialias_),
                           attribute_field("axes", &resize_op_1::axes_, &visit_int64_set_attribute),
                           attribute_field("mode", &resize_op_1::mode_text_, &core::visit_text_field),
                           attribute_field("pads_begin", &resize_op_1::padding_begin_),
                           attribute_field("pads_end", &resize_op_1::padding_end_));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  resize_op_1_attributes attributes() const;

 private:
  std::set<std::int64_t> axes_;
  std::string mode_text_;
  bool corner_aligned_ = true;
  bool antialias_ = false;
  std::vector<std::int64_t> padding_begin_;
  std::vector<std::int64_t> padding_end_;
};

INFERIUM_API std::shared_ptr<resize_op_1> make_resize_op_1(const graph::output_port& data,
                                                           const graph::output_port& target_shape,
                                                           const resize_op_1_attributes& attributes);

}  // namespace inferium::ops
