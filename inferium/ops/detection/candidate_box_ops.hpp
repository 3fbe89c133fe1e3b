#pragma once
// Candidate boxes of a detection model: from per-position scores and box adjustments over a batch
// of images and an image description of 3 or 4 values, a fixed number of box rows per image, each
// of 5 values. The later form adds a second output of one value per row. Neither form evaluates on
// the host: the rows are computed by a back-end from the attribute record.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(candidate_box_op)
INFERIUM_OP_DECLARE(candidate_box_op_v2)

struct INFERIUM_API candidate_box_attributes {
  std::int64_t int_setting_1 = 0;    // base size of the anchors
  std::int64_t int_setting_2 = 0;    // boxes kept before suppression
  std::int64_t boxes_per_image = 0;  // rows of the output per image
  float float_setting_1 = 0.0f;      // suppression threshold
  std::int64_t int_setting_3 = 1;    // feature stride
  std::int64_t int_setting_4 = 1;    // smallest box size
  std::vector<float> float_list_1;   // ratios
  std::vector<float> float_list_2;   // scales
  bool flag_1 = true;                // clip before suppression
  bool flag_2 = false;               // clip after suppression
  bool flag_3 = false;               // normalise
  float float_setting_2 = 1.0f;      // box size scale
  float float_setting_3 = 1.0f;      // box coordinate scale
  std::string text_setting;          // framework flavour
  bool second_output_flag = false;   // set by the later form's validation; never visited
};

class INFERIUM_API candidate_box_op : public op_base {
 public:
  candidate_box_op() = default;
  candidate_box_op(const graph::output_port& scores, const graph::output_port& adjustments,
                   const graph::output_port& image_description, const candidate_box_attributes& attributes);
  INFERIUM_OP_TABLE_RECORD(candidate_box_op)

  const candidate_box_attributes& attributes() const { return attributes_; }
  // Replaces the record (lists and text moved out of the argument); no validation.
  void set_attributes(candidate_box_attributes attributes);

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 protected:
  // Connects the inputs and stores the record; the caller validates.
  struct unvalidated {};
  candidate_box_op(const graph::output_port& scores, const graph::output_port& adjustments,
                   const graph::output_port& image_description, const candidate_box_attributes& attributes,
                   unvalidated);
  // The element-type checks and the first output; the caller sets any other output.
  core::partial_shape validate_first_output();
  candidate_box_attributes attributes_;
};

class INFERIUM_API candidate_box_op_v2 final : public candidate_box_op {
 public:
  candidate_box_op_v2() = default;
  candidate_box_op_v2(const graph::output_port& scores, const graph::output_port& adjustments,
                      const graph::output_port& image_description,
                      const candidate_box_attributes& attributes);
  INFERIUM_OP_TABLE_RECORD(candidate_box_op_v2)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// The first output's shape: [batch * boxes_per_image, 5].
INFERIUM_API core::partial_shape candidate_box_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const candidate_box_attributes& attributes);

// Either form, by `second_form`.
INFERIUM_API std::shared_ptr<candidate_box_op> make_candidate_box_op(
    const graph::output_port& scores, const graph::output_port& adjustments,
    const graph::output_port& image_description, const candidate_box_attributes& attributes,
    bool second_form = false);

}  // namespace inferium::ops
