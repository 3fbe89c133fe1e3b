#pragma once
// Five operations of the box and feature stages of object-detection models: refining and
// selecting detected boxes, generating box proposals for one image, laying prior boxes over a
// feature-map grid, pooling box features from a pyramid of feature maps, and keeping the top
// boxes. Shape inference only: their values are computed by a device.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(detection_output_op)
INFERIUM_OP_DECLARE(proposal_generation_op)
INFERIUM_OP_DECLARE(prior_grid_op)
INFERIUM_OP_DECLARE(roi_feature_pyramid_op)
INFERIUM_OP_DECLARE(top_rois_op)

// Inputs: boxes [N, 4], box deltas [N, 4 K], class scores [N, K], image info [1, 3]. Outputs:
// boxes [M, 4], classes [M] (i32) and scores [M].
class INFERIUM_API detection_output_op final : public op_base {
 public:
  struct attributes {
    float score_threshold = 0.0F;
    float nms_threshold = 0.0F;
    float max_delta_log_wh = 0.0F;
    std::int64_t num_classes = 0;  // K
    std::int64_t post_nms_count = 0;
    std::int64_t max_detections_per_image = 0;  // M
    bool class_agnostic_box_regression = false;
    std::vector<float> deltas_weights;
    bool operator==(const attributes&) const = default;
  };
  // The element type of the class output.
  static constexpr core::element_code class_output_type = core::element_code::i32;

  detection_output_op() = default;
  detection_output_op(const graph::output_port& boxes, const graph::output_port& deltas,
                      const graph::output_port& scores, const graph::output_port& image_info,
                      const attributes& attributes);

  INFERIUM_OP_TABLE_RECORD(detection_output_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  const attributes& get_attributes() const { return attributes_; }

 private:
  attributes attributes_;
};

// Inputs: image info [3], anchors [A, 4], deltas [a, H, W], scores [b, H, W]. Outputs: proposals
// [P, 4] and their scores [P].
class INFERIUM_API proposal_generation_op final : public op_base {
 public:
  struct attributes {
    float min_size = 0.0F;
    float nms_threshold = 0.0F;
    std::int64_t post_nms_count = 0;  // P
    std::int64_t pre_nms_count = 0;
    bool operator==(const attributes&) const = default;
  };

  proposal_generation_op() = default;
  proposal_generation_op(const graph::output_port& image_info, const graph::output_port& anchors,
                         const graph::output_port& deltas, const graph::output_port& scores,
                         const attributes& attributes);

  INFERIUM_OP_TABLE_RECORD(proposal_generation_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  const attributes& get_attributes() const { return attributes_; }

 private:
  attributes attributes_;
};

// Inputs: priors [Q, 4], feature map [n, c, H, W], image [n, c, Hi, Wi]. Output: [H, W, Q, 4], or
// [H W Q, 4] with the flatten flag.
class INFERIUM_API prior_grid_op final : public op_base {
 public:
  struct attributes {
    bool flatten = false;
    std::int64_t h = 0;
    std::int64_t w = 0;
    float stride_x = 0.0F;
    float stride_y = 0.0F;
    bool operator==(const attributes&) const = default;
  };

  prior_grid_op() = default;
  prior_grid_op(const graph::output_port& priors, const graph::output_port& feature_map,
                const graph::output_port& image, const attributes& attributes);

  INFERIUM_OP_TABLE_RECORD(prior_grid_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  const attributes& get_attributes() const { return attributes_; }

 private:
  attributes attributes_;
};

// Inputs: boxes [R, 4], then one or more feature maps [1, C, h, w]. Outputs: pooled features
// [R, C, S, S] and the boxes [R, 4].
class INFERIUM_API roi_feature_pyramid_op final : public op_base {
 public:
  struct attributes {
    std::int64_t output_size = 0;  // S
    std::int64_t sampling_ratio = 0;
    std::vector<std::int64_t> pyramid_scales;
    bool aligned = false;
    bool operator==(const attributes&) const = default;
  };

  roi_feature_pyramid_op() = default;
  roi_feature_pyramid_op(const graph::output_port_list& inputs, const attributes& attributes);

  INFERIUM_OP_TABLE_RECORD(roi_feature_pyramid_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  const attributes& get_attributes() const { return attributes_; }

 private:
  attributes attributes_;
};

// Inputs: boxes [N, 4], probabilities [N]. Output: the top boxes [T, 4].
class INFERIUM_API top_rois_op final : public op_base {
 public:
  top_rois_op() = default;
  top_rois_op(const graph::output_port& boxes, const graph::output_port& probabilities,
              std::int64_t max_rois);

  INFERIUM_OP_TABLE_RECORD(top_rois_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  std::int64_t max_rois() const { return max_rois_; }

 private:
  std::int64_t max_rois_ = 0;  // T
};

// The shape rules, over the node's input shapes; every failure is a check failure naming the node.
INFERIUM_API std::vector<core::partial_shape> detection_output_infer_shape(
    const detection_output_op& node, const std::vector<core::partial_shape>& shapes);
INFERIUM_API std::vector<core::partial_shape> proposal_generation_infer_shape(
    const proposal_generation_op& node, const std::vector<core::partial_shape>& shapes);
INFERIUM_API std::vector<core::partial_shape> prior_grid_infer_shape(
    const prior_grid_op& node, const std::vector<core::partial_shape>& shapes);
INFERIUM_API std::vector<core::partial_shape> roi_feature_pyramid_infer_shape(
    const roi_feature_pyramid_op& node, const std::vector<core::partial_shape>& shapes);
INFERIUM_API std::vector<core::partial_shape> top_rois_infer_shape(
    const top_rois_op& node, const std::vector<core::partial_shape>& shapes);

}  // namespace inferium::ops
