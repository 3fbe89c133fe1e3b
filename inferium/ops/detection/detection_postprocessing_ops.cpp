/*
 * Derives output shapes and element types for graph nodes from whatever is known of their input
 * shapes, and refuses inputs that cannot fit together. Each constructor stores its attributes and
 * then starts validation; validate_node collects the input types and shapes, hands the shapes to a
 * free infer_shape function and records the result on the outputs. An unknown rank or dimension is
 * let through and, where the output depends on it, leaves that part open. Output lengths that come
 * from a count attribute are static even when no input shape is known. Cloning goes through the
 * same constructors, so a copy is checked against its new inputs.
 */
#include "inferium/ops/detection/detection_postprocessing_ops.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

using core::dimension;
using core::partial_shape;

// Guards rank_of and dim: a shape of unknown rank has no axes to read, so both are used on an
// input shape only after this returns true.
bool ranked(const partial_shape& s) { return core::partial_shape_rank_is_static(s); }
std::size_t rank_of(const partial_shape& s) { return core::partial_shape_static_rank(s); }
// Hands back a reference into the shape, which must therefore outlive the result.
const dimension& dim(const partial_shape& s, std::int64_t i) { return core::partial_shape_at(s, i); }
dimension length(std::int64_t n) { return core::dimension_from_length(n); }
// Unlike a test on rank_of, this needs no ranked() guard, because it compares the rank as a
// dimension and an open rank is compatible with any number.
bool rank_compatible(const partial_shape& s, std::int64_t rank) {
  return core::dimension_compatible(core::partial_shape_rank(s), length(rank));
}

// A count attribute as a static dimension; a negative count is refused rather than read as an
// empty or open dimension.
dimension count_dimension(const graph::node_base& node, const char* what, std::int64_t value) {
  // Zero passes, so a count attribute left at its default of 0 gives an output of length 0 rather
  // than a failure.
  INFERIUM_NODE_CHECK(node, value >= 0, "the ", what, " must not be negative, not ", value);
  return length(value);
}

partial_shape shape_of(std::initializer_list<dimension> dims) {
  return core::partial_shape_from_dimension_list(dims);
}

}  // namespace

// ---- refined detections ----

detection_output_op::detection_output_op(const graph::output_port& boxes, const graph::output_port& deltas,
                                         const graph::output_port& scores,
                                         const graph::output_port& image_info, const attributes& attributes)
    : op_base({boxes, deltas, scores, image_info}), attributes_(attributes) {
  // Validation starts in the body, once attributes_ is set, because the shape rule reads the class
  // and detection counts from it. The base constructor could not do this: a virtual call made
  // there does not reach this class's validate_node.
  run_validation();
}

// Checks each input alone, then the three row counts together. The output shapes depend only on
// max_detections_per_image: with 100 they are [100,4], [100] and [100], whatever the number of
// input boxes.
std::vector<partial_shape> detection_output_infer_shape(const detection_output_op& node,
                                                        const std::vector<partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() == 4, "detection refinement takes 4 input shapes, not ", s.size());
  const detection_output_op::attributes& a = node.get_attributes();
  const dimension classes = count_dimension(node, "class count", a.num_classes);
  std::int64_t delta_values = 0;
  // The builtin returns true on overflow and otherwise stores the product, so 81 classes give 324
  // delta values per box. Negative counts were refused just above, which leaves only very large
  // ones to catch here.
  INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(a.num_classes, std::int64_t{4}, &delta_values),
                      "the class count ", a.num_classes, " is too large");
  const dimension count = count_dimension(node, "detection count", a.max_detections_per_image);
  // The rank check has to precede the read of axis 1, which a shape of rank 0 or 1 does not have.
  // The deltas and scores below follow the same order.
  if (ranked(s[0])) {
    INFERIUM_NODE_CHECK(node, rank_of(s[0]) == 2, "the boxes must have rank 2, not ", rank_of(s[0]));
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[0], 1), length(4)),
                        "boxes hold 4 values, not ", dim(s[0], 1));
  }
  if (ranked(s[1])) {
    INFERIUM_NODE_CHECK(node, rank_of(s[1]) == 2, "the box deltas must have rank 2, not ", rank_of(s[1]));
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[1], 1), length(delta_values)), "box deltas ",
                        dim(s[1], 1), " do not hold ", delta_values, " values");
  }
  if (ranked(s[2])) {
    INFERIUM_NODE_CHECK(node, rank_of(s[2]) == 2, "the scores must have rank 2, not ", rank_of(s[2]));
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[2], 1), classes), "scores ", dim(s[2], 1),
                        " do not hold ", classes, " classes");
  }
  // Compares the whole shape at once, so an image info of unknown rank needs no separate guard.
  INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(s[3], shape_of({length(1), length(3)})),
                      "the image info must be [1,3], not ", core::partial_shape_to_text(s[3]));
  // Merging carries what is known from one pair to the next, which pairwise compatibility would
  // not. With boxes ?, deltas 5 and scores 7, both others are compatible with the boxes, but the
  // first merge yields 5 and the second then fails against 7. The merged count serves only this
  // check, as no output length depends on it.
  if (ranked(s[0]) && ranked(s[1]) && ranked(s[2])) {
    dimension merged;
    INFERIUM_NODE_CHECK(node,
                        core::dimension_merge(merged, dim(s[0], 0), dim(s[1], 0)) &&
                            core::dimension_merge(merged, merged, dim(s[2], 0)),
                        "boxes ", dim(s[0], 0), ", deltas ", dim(s[1], 0), " and scores ", dim(s[2], 0),
                        " differ in count");
  }
  return {shape_of({count, length(4)}), shape_of({count}), shape_of({count})};
}

// Boxes and scores take the element type shared by the inputs, while the classes are i32 whatever
// that type is. The output count is set first, so that the three slots exist before their types
// are written.
void detection_output_op::validate_node() {
  const real_input_shapes inputs = collect_real_input_shapes(*this);
  const std::vector<partial_shape> out = detection_output_infer_shape(*this, inputs.shapes);
  set_output_count(3);
  set_output_type(0, inputs.element_type, out[0]);
  set_output_type(1, core::element_type(class_output_type), out[1]);
  set_output_type(2, inputs.element_type, out[2]);
}

// Each field is handed over under the name a visitor knows it by. A field added to the attributes
// struct must be added here too, or visitors will not see it; cloning needs no change, since it
// passes the whole struct.
bool detection_output_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_float_attribute(visitor, "score_threshold", attributes_.score_threshold);
  visit_float_attribute(visitor, "nms_threshold", attributes_.nms_threshold);
  visit_float_attribute(visitor, "max_delta_log_wh", attributes_.max_delta_log_wh);
  core::visit_int64_field(visitor, "num_classes", attributes_.num_classes);
  core::visit_int64_field(visitor, "post_nms_count", attributes_.post_nms_count);
  visit_int64_attribute(visitor, "max_detections_per_image", attributes_.max_detections_per_image);
  visit_bool_attribute(visitor, "class_agnostic_box_regression", attributes_.class_agnostic_box_regression);
  visit_float_list_attribute(visitor, "deltas_weights", attributes_.deltas_weights);
  return true;
}

graph::node_ptr detection_output_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The count is checked before the inputs are picked by position, so a wrong list is reported as
  // such.
  check_input_count(inputs);
  return std::make_shared<detection_output_op>(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3),
                                               attributes_);
}

// ---- proposals for one image ----

proposal_generation_op::proposal_generation_op(const graph::output_port& image_info,
                                               const graph::output_port& anchors,
                                               const graph::output_port& deltas,
                                               const graph::output_port& scores, const attributes& attributes)
    : op_base({image_info, anchors, deltas, scores}), attributes_(attributes) {
  run_validation();
}

// Both outputs get their length from post_nms_count: 1000 gives proposals [1000,4] and scores
// [1000]. The inputs are only checked and add nothing to the output shapes.
std::vector<partial_shape> proposal_generation_infer_shape(const proposal_generation_op& node,
                                                           const std::vector<partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() == 4, "proposal generation takes 4 input shapes, not ", s.size());
  const dimension count = count_dimension(node, "proposal count", node.get_attributes().post_nms_count);
  const auto text = [&](std::size_t i) { return core::partial_shape_to_text(s[i]); };
  INFERIUM_NODE_CHECK(node, rank_compatible(s[0], 1), "the image info must have rank 1, not ", text(0));
  // The rank was found compatible with 1 just above, so a ranked shape has axis 0 here. The
  // anchors are handled the same way with axis 1.
  if (ranked(s[0])) {
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[0], 0), length(3)),
                        "the image info must hold 3 values, not ", text(0));
  }
  INFERIUM_NODE_CHECK(node, rank_compatible(s[1], 2), "the anchors must have rank 2, not ", text(1));
  if (ranked(s[1])) {
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[1], 1), length(4)),
                        "anchors hold 4 values, not ", text(1));
  }
  INFERIUM_NODE_CHECK(node, rank_compatible(s[2], 3), "the deltas must have rank 3, not ", text(2));
  INFERIUM_NODE_CHECK(node, rank_compatible(s[3], 3), "the scores must have rank 3, not ", text(3));
  if (ranked(s[2]) && ranked(s[3])) {
    // Only the two grid axes must agree. Axis 0 may differ between the inputs, so deltas
    // [12,38,50] go with scores [3,38,50], while a scores grid of [3,38,49] is refused on axis 2.
    for (std::int64_t axis : {1, 2}) {
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[2], axis), dim(s[3], axis)), "deltas ",
                          dim(s[2], axis), " and scores ", dim(s[3], axis), " differ on axis ", axis);
    }
  }
  return {shape_of({count, length(4)}), shape_of({count})};
}

// The proposals and their scores both take the element type shared by the inputs.
void proposal_generation_op::validate_node() {
  const real_input_shapes inputs = collect_real_input_shapes(*this);
  const std::vector<partial_shape> out = proposal_generation_infer_shape(*this, inputs.shapes);
  set_output_count(2);
  set_output_type(0, inputs.element_type, out[0]);
  set_output_type(1, inputs.element_type, out[1]);
}

bool proposal_generation_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_float_attribute(visitor, "min_size", attributes_.min_size);
  visit_float_attribute(visitor, "nms_threshold", attributes_.nms_threshold);
  core::visit_int64_field(visitor, "post_nms_count", attributes_.post_nms_count);
  core::visit_int64_field(visitor, "pre_nms_count", attributes_.pre_nms_count);
  return true;
}

graph::node_ptr proposal_generation_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<proposal_generation_op>(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3),
                                                  attributes_);
}

// ---- priors over a feature-map grid ----

prior_grid_op::prior_grid_op(const graph::output_port& priors, const graph::output_port& feature_map,
                             const graph::output_port& image, const attributes& attributes)
    : op_base({priors, feature_map, image}), attributes_(attributes) {
  run_validation();
}

// Starts from a fully open shape of the right rank and fills in what the inputs reveal. For priors
// [5,4] and a feature map [1,256,2,3] the result is [2,3,5,4], or [30,4] with the flatten flag.
// The grid size is read from the feature map; the h and w attributes play no part in the shape.
std::vector<partial_shape> prior_grid_infer_shape(const prior_grid_op& node,
                                                  const std::vector<partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() == 3, "a prior grid takes 3 input shapes, not ", s.size());
  const bool flatten = node.get_attributes().flatten;
  partial_shape out = core::partial_shape_dynamic_of_rank(length(flatten ? 2 : 4));
  // The last axis holds the 4 box values in either layout, so it is known even when no input is.
  core::partial_shape_at_mutable(out, flatten ? 1 : 3) = length(4);
  if (ranked(s[0])) {
    INFERIUM_NODE_CHECK(node, rank_of(s[0]) == 2, "the priors must have rank 2, not ", rank_of(s[0]));
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[0], 1), length(4)),
                        "priors hold 4 values, not ", dim(s[0], 1));
  }
  if (ranked(s[1])) {
    INFERIUM_NODE_CHECK(node, rank_of(s[1]) == 4, "the feature map must have rank 4, not ", rank_of(s[1]));
  }
  if (ranked(s[2])) {
    INFERIUM_NODE_CHECK(node, rank_of(s[2]) == 4, "the image must have rank 4, not ", rank_of(s[2]));
    // The batch sizes can be compared only when both ranks are known. The rank of the feature map
    // was checked above, so its axis 0 exists.
    if (ranked(s[1])) {
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[1], 0), dim(s[2], 0)),
                          "a feature map batch of ", dim(s[1], 0), " against an image batch of ",
                          dim(s[2], 0));
    }
  }
  // The unflattened axes are filled independently: a known feature map gives H and W even if the
  // priors are unknown, and the other way round.
  if (!flatten) {
    if (ranked(s[1])) {
      core::partial_shape_at_mutable(out, 0) = dim(s[1], 2);
      core::partial_shape_at_mutable(out, 1) = dim(s[1], 3);
    }
    if (ranked(s[0])) core::partial_shape_at_mutable(out, 2) = dim(s[0], 0);
  } else if (ranked(s[0]) && ranked(s[1])) {
    core::partial_shape_at_mutable(out, 0) =
        core::dimension_multiply(core::dimension_multiply(dim(s[1], 2), dim(s[1], 3)), dim(s[0], 0));
  }
  return {out};
}

void prior_grid_op::validate_node() {
  const real_input_shapes inputs = collect_real_input_shapes(*this);
  // There is one output, so the single inferred shape is taken directly.
  set_output_type(0, inputs.element_type, prior_grid_infer_shape(*this, inputs.shapes)[0]);
}

bool prior_grid_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_bool_attribute(visitor, "flatten", attributes_.flatten);
  core::visit_int64_field(visitor, "h", attributes_.h);
  core::visit_int64_field(visitor, "w", attributes_.w);
  visit_float_attribute(visitor, "stride_x", attributes_.stride_x);
  visit_float_attribute(visitor, "stride_y", attributes_.stride_y);
  return true;
}

graph::node_ptr prior_grid_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<prior_grid_op>(inputs.at(0), inputs.at(1), inputs.at(2), attributes_);
}

// ---- features pooled from a pyramid ----

roi_feature_pyramid_op::roi_feature_pyramid_op(const graph::output_port_list& inputs,
                                               const attributes& attributes)
    : op_base(inputs), attributes_(attributes) {
  run_validation();
}

// The first input is the boxes and each later one is a feature map. Boxes [300,4] with maps of 256
// channels and an output size of 7 give features [300,256,7,7] and boxes [300,4].
std::vector<partial_shape> roi_feature_pyramid_infer_shape(const roi_feature_pyramid_op& node,
                                                           const std::vector<partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() >= 2, "feature pooling takes boxes and at least one feature map, not ",
                      s.size(), " input shapes");
  const dimension size = count_dimension(node, "output size", node.get_attributes().output_size);
  INFERIUM_NODE_CHECK(node, rank_compatible(s[0], 2), "the boxes must have rank 2, not ",
                      core::partial_shape_rank(s[0]));
  // These are the answers for boxes of unknown rank: the box count and the channels stay open, but
  // the 4 values per box are known.
  partial_shape features = shape_of({dimension(), dimension()});
  partial_shape boxes = shape_of({dimension(), length(4)});
  if (ranked(s[0])) {
    features = shape_of({dim(s[0], 0), dimension()});
    boxes = shape_of({dim(s[0], 0), length(4)});
    dimension merged;
    INFERIUM_NODE_CHECK(node, core::dimension_merge(merged, dim(boxes, 1), dim(s[0], 1)),
                        "boxes hold 4 values, not ", dim(s[0], 1));
    core::partial_shape_at_mutable(boxes, 1) = merged;
  }
  // Grows the features from two axes to four. The new shape is built in full from the old axes
  // before it replaces them, and the one output size serves both height and width.
  features = shape_of({dim(features, 0), dim(features, 1), size, size});
  bool channels_set = false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    INFERIUM_NODE_CHECK(node, rank_compatible(s[i], 4), "feature map ", i, " must have rank 4, not ",
                        core::partial_shape_rank(s[i]));
    // A map of unknown rank says nothing about channels and is passed over. If no map is ranked,
    // the channel axis stays open.
    if (!ranked(s[i])) continue;
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[i], 0), length(1)), "feature map ", i,
                        " must have a batch of 1, not ", dim(s[i], 0));
    dimension& channels = core::partial_shape_at_mutable(features, 1);
    // The first ranked map supplies the channel count and each later one is merged into it, so
    // knowledge builds up across the list. Maps with 256, 256 and 128 channels fail at the third.
    if (!channels_set) {
      channels = dim(s[i], 1);
      channels_set = true;
    } else {
      dimension merged;
      INFERIUM_NODE_CHECK(node, core::dimension_merge(merged, channels, dim(s[i], 1)),
                          "the feature maps differ in their channel counts");
      channels = merged;
    }
  }
  return {features, boxes};
}

// Pooled features and boxes share the inputs' element type, and the shape rule returns them in
// this output order.
void roi_feature_pyramid_op::validate_node() {
  const real_input_shapes inputs = collect_real_input_shapes(*this);
  const std::vector<partial_shape> out = roi_feature_pyramid_infer_shape(*this, inputs.shapes);
  set_output_count(2);
  set_output_type(0, inputs.element_type, out[0]);
  set_output_type(1, inputs.element_type, out[1]);
}

bool roi_feature_pyramid_op::visit_attributes(core::attribute_visitor& visitor) {
  core::visit_int64_field(visitor, "output_size", attributes_.output_size);
  core::visit_int64_field(visitor, "sampling_ratio", attributes_.sampling_ratio);
  visit_int64_list_attribute(visitor, "pyramid_scales", attributes_.pyramid_scales);
  visit_bool_attribute(visitor, "aligned", attributes_.aligned);
  return true;
}

graph::node_ptr roi_feature_pyramid_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The whole list is passed on because the number of feature maps varies from node to node.
  return std::make_shared<roi_feature_pyramid_op>(inputs, attributes_);
}

// ---- top boxes ----

top_rois_op::top_rois_op(const graph::output_port& boxes, const graph::output_port& probabilities,
                         std::int64_t max_rois)
    : op_base({boxes, probabilities}), max_rois_(max_rois) {
  run_validation();
}

// The output length is max_rois itself and is not lowered to the number of input boxes: 300 boxes
// with max_rois 1000 still give [1000,4].
std::vector<partial_shape> top_rois_infer_shape(const top_rois_op& node,
                                                const std::vector<partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() == 2, "keeping the top boxes takes 2 input shapes, not ", s.size());
  const dimension count = count_dimension(node, "box count", node.max_rois());
  if (ranked(s[0])) {
    INFERIUM_NODE_CHECK(node, rank_of(s[0]) == 2, "the boxes must have rank 2, not ", rank_of(s[0]));
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[0], 1), length(4)),
                        "boxes hold 4 values, not ", dim(s[0], 1));
  }
  INFERIUM_NODE_CHECK(node, rank_compatible(s[1], 1), "the probabilities must have rank 1, not ",
                      core::partial_shape_rank(s[1]));
  // Each box needs one probability, so the first axes must agree, which can be tested only when
  // both ranks are known.
  if (ranked(s[0]) && ranked(s[1])) {
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(s[0], 0), dim(s[1], 0)), "boxes ", dim(s[0], 0),
                        " and probabilities ", dim(s[1], 0), " differ in count");
  }
  return {shape_of({count, length(4)})};
}

// Merges the two element types here instead of using the collecting helper of the other
// operations. Two f32 inputs pass and give f32, f32 with f16 fails to merge, and two i32 inputs
// merge but are refused as not real.
void top_rois_op::validate_node() {
  core::element_type merged;
  const core::element_type t0 = input_element_type(0), t1 = input_element_type(1);
  INFERIUM_NODE_CHECK(*this,
                      core::element_type_merge(merged, t0, t1) &&
                          (!core::element_type_is_static(merged) || core::element_type_is_real(merged)),
                      "the boxes and probabilities must share one floating-point type");
  const std::vector<partial_shape> out =
      top_rois_infer_shape(*this, {input_partial_shape(0), input_partial_shape(1)});
  set_output_type(0, merged, out[0]);
}

bool top_rois_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_int64_attribute(visitor, "max_rois", max_rois_);
  return true;
}

graph::node_ptr top_rois_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<top_rois_op>(inputs.at(0), inputs.at(1), max_rois_);
}

}  // namespace inferium::ops

// The registrations stand outside the namespace, which is why the class names are fully qualified.
// An operation added to this file needs a line of its own here.
INFERIUM_OP_DEFAULT_FACTORY(detection_output_op, inferium::ops::detection_output_op)
INFERIUM_OP_DEFAULT_FACTORY(proposal_generation_op, inferium::ops::proposal_generation_op)
INFERIUM_OP_DEFAULT_FACTORY(prior_grid_op, inferium::ops::prior_grid_op)
INFERIUM_OP_DEFAULT_FACTORY(roi_feature_pyramid_op, inferium::ops::roi_feature_pyramid_op)
INFERIUM_OP_DEFAULT_FACTORY(top_rois_op, inferium::ops::top_rois_op)
