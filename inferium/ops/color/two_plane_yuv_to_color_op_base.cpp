/*
 * Shape and type inference for two-plane 4:2:0 conversions, with shape helpers that the planar
 * conversion also uses. Inference starts from the luma shape, then either reduces a combined
 * height to the image height or matches the chroma plane at twice its size, and ends with
 * yuv_finish_shape. validate_node runs this first, then merges and checks the element types and
 * sets output 0.
 */
#include "inferium/ops/color/two_plane_yuv_to_color_op_base.hpp"

namespace inferium::ops {

namespace {

// The condition text tells the failed checks apart, since __FILE__ and __LINE__ expand to this one
// place for all callers.
[[noreturn]] void shape_failure(const char* condition, const graph::node_base& node,
                                const std::vector<core::partial_shape>& shapes, const std::string& message) {
  graph::check_failure_with_input(__FILE__, __LINE__, condition, node, shapes, message);
}

core::dimension& at(core::partial_shape& s, std::int64_t i) { return core::partial_shape_at_mutable(s, i); }

}  // namespace

// Relies on dimension_divide marking an inexact quotient with a minimum length of -1: 480 by 2
// passes, 481 by 2 does not.
bool dimension_divisible(const core::dimension& d, std::int64_t k) {
  return core::dimension_min_length(core::dimension_divide(d, k)) != -1;
}

core::partial_shape yuv_luma_shape(const graph::node_base& node,
                                   const std::vector<core::partial_shape>& input_shapes) {
  const core::partial_shape& first = input_shapes.at(0);
  if (!core::dimension_compatible(core::partial_shape_rank(first), core::dimension_from_length(4))) {
    shape_failure("rank compatible with 4", node, input_shapes, "The image must have rank 4 (N, H, W, C)");
  }
  if (!core::partial_shape_rank_is_static(first)) {
    // Gives an image of unknown rank four unknown axes, so that later steps can index height,
    // width and channels.
    return core::partial_shape_dynamic_of_rank(core::dimension_from_length(4));
  }
  core::partial_shape result = first;
  if (!core::dimension_compatible(core::partial_shape_at(result, 3), core::dimension_from_length(1))) {
    shape_failure("channels compatible with 1", node, input_shapes, "The luma plane must have one channel");
  }
  return result;
}

void yuv_combined_height(const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
                         core::partial_shape& result) {
  // A combined height of 720 gives 720 * 2 / 3 = 480, while 721 gives 1442, which 3 does not
  // divide, and fails. A fixed height that passes has the form 3k and becomes 2k, so it also meets
  // the even-height check later.
  const core::dimension height =
      core::dimension_divide(core::dimension_multiply(at(result, 1), core::dimension_from_length(2)), 3);
  if (core::dimension_min_length(height) == -1) {
    shape_failure("height * 2 divisible by 3", node, input_shapes,
                  "The combined image height must be 3/2 of an image height");
  }
  at(result, 1) = height;
}

void yuv_finish_shape(const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
                      core::partial_shape& result) {
  // Overwrites the channel count the result carried so far, so any merge with a chroma plane must
  // already be done.
  at(result, 3) = core::dimension_from_length(3);
  // Chroma has half the height and width, so both must be even.
  if (!dimension_divisible(at(result, 1), 2)) {
    shape_failure("height divisible by 2", node, input_shapes, "The image height must be even");
  }
  if (!dimension_divisible(at(result, 2), 2)) {
    shape_failure("width divisible by 2", node, input_shapes, "The image width must be even");
  }
}

void yuv_check_element_type(const graph::node_base& node, core::element_type type) {
  // Dynamic types pass, as do real types and u8; another integer type such as i32 fails.
  INFERIUM_NODE_CHECK(node,
                      !core::element_type_is_static(type) || core::element_type_is_real(type) ||
                          type == core::element_type_u8,
                      "The image must be of a floating-point type or u8, not ", type);
}

std::vector<core::partial_shape> two_plane_yuv_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 1 || input_shapes.size() == 2,
                      "The two-plane conversion takes one or two inputs, not ", input_shapes.size());
  core::partial_shape result = yuv_luma_shape(node, input_shapes);
  if (input_shapes.size() == 1) {
    yuv_combined_height(node, input_shapes, result);
  } else {
    core::partial_shape chroma = input_shapes[1];
    // A chroma plane of unknown rank has no axes to check or double and goes straight to the
    // merge.
    if (core::partial_shape_rank_is_static(chroma)) {
      const std::size_t rank = core::partial_shape_static_rank(chroma);
      if (rank != 4 ||
          !core::dimension_compatible(core::partial_shape_at(chroma, 3), core::dimension_from_length(2))) {
        shape_failure("chroma rank 4 with 2 channels", node, input_shapes,
                      "The chroma plane must have rank 4 and two channels");
      }
      // Doubles only height and width: [1,240,320,2] becomes [1,480,640,2].
      for (std::size_t i = 1; i + 1 < rank; ++i) {
        at(chroma, static_cast<std::int64_t>(i)) = core::dimension_multiply(
            at(chroma, static_cast<std::int64_t>(i)), core::dimension_from_length(2));
      }
    }
    // Luma has one channel and chroma two, so the result takes on two for the merge, leaving
    // batch, height and width to decide the match. yuv_finish_shape then sets the final three.
    at(result, 3) = core::dimension_from_length(2);
    if (!core::partial_shape_merge_into(result, chroma)) {
      shape_failure("partial_shape_merge_into(result, chroma)", node, input_shapes,
                    "The chroma plane at twice its size does not match the luma plane");
    }
  }
  yuv_finish_shape(node, input_shapes, result);
  return {result};
}

two_plane_yuv_to_color_op_base::two_plane_yuv_to_color_op_base(const graph::output_port& combined,
                                                               std::int32_t color_format)
    : op_base({combined}), color_format_(color_format) {}

two_plane_yuv_to_color_op_base::two_plane_yuv_to_color_op_base(const graph::output_port& luma,
                                                               const graph::output_port& chroma,
                                                               std::int32_t color_format)
    : op_base({luma, chroma}), color_format_(color_format) {}

void two_plane_yuv_to_color_op_base::validate_node() {
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  // Also rejects a wrong number of inputs, before the type of input 0 is read.
  const std::vector<core::partial_shape> out = two_plane_yuv_shape_infer(*this, shapes);
  core::element_type type = input_element_type(0);
  if (input_count() == 2) {
    // Receives the merged type separately, so the failure message can still name the luma type.
    core::element_type merged = type;
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, type, input_element_type(1)),
                        "The luma and chroma planes have different types ", type, " and ",
                        input_element_type(1));
    type = merged;
  }
  yuv_check_element_type(*this, type);
  set_output_type(0, type, out.at(0));
}

}  // namespace inferium::ops
