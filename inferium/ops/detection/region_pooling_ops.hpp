/*
 * Gives three final node classes one geometry and one shape rule, both inherited from the base,
 * and lets them differ in box row length, extra attributes and host evaluation. Each class reports
 * its row length through box_value_count, which the base's validation reads. A node comes either
 * from the full constructor, which validates, or from the default one, which leaves the default
 * settings for visit_attributes to fill before validation. Cloning uses the full constructor.
 */
#pragma once
// The region-pooling operations on the bilinear-sampling base: the first form (average or maximum,
// boxes taken as they are, evaluated on the host), the later form with a choice of box-coordinate
// alignment (no host evaluation), and a form with one more flag that nothing here reads.

#include <cstdint>
#include <memory>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/detection/region_pooling_op_base.hpp"

namespace inferium::ops {

// The names given here must match those in the table-record lines of the classes and in the
// default factories of the source file.
INFERIUM_OP_DECLARE(region_pooling_op)
INFERIUM_OP_DECLARE(region_pooling_op_v2)
INFERIUM_OP_DECLARE(region_pooling_flag_op)

enum class region_pooling_mode : std::int32_t { average = 0, maximum = 1 };
// A separate type from region_pooling_mode despite the equal values, so the compiler refuses to
// mix the modes of the two forms.
enum class region_pooling_v2_mode : std::int32_t { average = 0, maximum = 1 };
// The first form passes the value of asymmetric to the kernel as an integer, so renumbering would
// change what it computes.
enum class region_pooling_alignment : std::int32_t { asymmetric = 0, half_pixel_nearest = 1, half_pixel = 2 };

// Each table maps attribute text to the integers of one enum above; adding an enumerator means
// adding its entry too.
INFERIUM_API const core::enum_text_table& region_pooling_mode_names();
INFERIUM_API const core::enum_text_table& region_pooling_v2_mode_names();
INFERIUM_API const core::enum_text_table& region_pooling_alignment_names();

// The only class of the three that overrides has_evaluate and evaluate_on_host.
class INFERIUM_API region_pooling_op final : public region_pooling_op_base {
 public:
  // Connects no inputs and does not validate; the grid size and scale stay 0 until attributes are
  // visited.
  region_pooling_op() = default;
  region_pooling_op(const graph::output_port& feature, const graph::output_port& boxes,
                    const graph::output_port& batch_indices, std::int32_t pooled_height,
                    std::int32_t pooled_width, std::int32_t bin_sample_count, float coordinate_scale,
                    region_pooling_mode mode);
  INFERIUM_OP_TABLE_RECORD(region_pooling_op)

  region_pooling_mode pooling_mode() const { return mode_; }
  // Boxes with a known row length other than 4 fail validation.
  std::int32_t box_value_count() const override { return 4; }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Returns a new, validated node with the same settings; this node is not changed.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Boxes as they are (alignment 0); f32, bf16 and f16 feature maps.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // Depends on the connected feature map, so the answer is false while no input is connected.
  bool has_evaluate() const override;

 private:
  region_pooling_mode mode_ = region_pooling_mode::average;
};

// Carries the alignment as an attribute for others to read through alignment_mode; no method here
// computes with it.
class INFERIUM_API region_pooling_op_v2 final : public region_pooling_op_base {
 public:
  region_pooling_op_v2() = default;
  region_pooling_op_v2(const graph::output_port& feature, const graph::output_port& boxes,
                       const graph::output_port& batch_indices, std::int32_t pooled_height,
                       std::int32_t pooled_width, std::int32_t bin_sample_count, float coordinate_scale,
                       region_pooling_v2_mode mode, region_pooling_alignment alignment);
  INFERIUM_OP_TABLE_RECORD(region_pooling_op_v2)

  region_pooling_v2_mode pooling_mode() const { return mode_; }
  region_pooling_alignment alignment_mode() const { return alignment_; }
  std::int32_t box_value_count() const override { return 4; }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  region_pooling_v2_mode mode_ = region_pooling_v2_mode::average;
  // The default equals the fixed alignment of the first form, so a node whose aligned_mode is not
  // given takes boxes as that form does.
  region_pooling_alignment alignment_ = region_pooling_alignment::asymmetric;
};

// Differs from the other two in its rows of 5 values and in having no pooling mode.
class INFERIUM_API region_pooling_flag_op final : public region_pooling_op_base {
 public:
  region_pooling_flag_op() = default;
  region_pooling_flag_op(const graph::output_port& feature, const graph::output_port& boxes,
                         const graph::output_port& batch_indices, std::int32_t pooled_height,
                         std::int32_t pooled_width, std::int32_t bin_sample_count, float coordinate_scale,
                         bool option_flag);
  INFERIUM_OP_TABLE_RECORD(region_pooling_flag_op)

  bool option_flag() const { return option_flag_; }
  // Rows of centre, size and angle.
  std::int32_t box_value_count() const override { return 5; }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  // Kept only to be visited, cloned and returned by option_flag; it has no influence on the output
  // shape.
  bool option_flag_ = false;
};

}  // namespace inferium::ops
