/*
 * Builds, validates and copies a node that cuts a signal into windowed frames and yields one half
 * spectrum of pairs per frame. Validation settles the element type from the signal and the window,
 * checks that the frame size and step are integers, and then infers the shape. The shape function
 * needs the values of those two inputs, not just their shapes; without both, the frame and bin
 * counts stay dynamic. The transpose flag decides only which of these two dimensions comes first,
 * and copies carry it along.
 */
#include "inferium/ops/spectral/windowed_frame_spectrum_op.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// A check that reports the node together with its input shapes.
#define INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, cond, ...)                                   \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      ::inferium::graph::check_failure_with_input(__FILE__, __LINE__, #cond, (node), (shapes),   \
                                                  ::inferium::core::message_parts(__VA_ARGS__)); \
    }                                                                                            \
  } while (false)

// A shape whose rank is not yet known passes too, so callers must still test for a static rank
// before they index dimensions.
bool rank_compatible(const core::partial_shape& shape, std::int64_t rank) {
  return core::dimension_compatible(core::partial_shape_rank(shape), core::dimension_from_length(rank));
}

// The first value of input i when it is known before execution.
bool first_input_value(const graph::node_base& node, std::uint64_t i, const tensor_accessor& accessor,
                       std::int64_t& value) {
  // On false the value is left untouched, so the caller has to look at the result before using it.
  // An empty list counts as unknown, which keeps front() from being read on it.
  const optional_value_list<std::int64_t> values = input_constant_values(node, i, accessor);
  if (!values.found || values.values.empty()) return false;
  value = values.values.front();
  return true;
}

}  // namespace

windowed_frame_spectrum_op::windowed_frame_spectrum_op(const graph::output_port& signal,
                                                       const graph::output_port& window,
                                                       const graph::output_port& frame_size,
                                                       const graph::output_port& frame_step,
                                                       bool transpose_frames)
    : op_base({signal, window, frame_size, frame_step}), transpose_frames_(transpose_frames) {
  // The flag is set in the initialiser list, before this call, because the shape inference reads
  // it through the node.
  run_validation();
}

void check_input_is_index_integer(const graph::node_base& node, std::uint64_t i) {
  const core::element_type t = node.input_element_type(i);
  // A dynamic type is let through, as it may still turn out to be one of the two integers.
  INFERIUM_NODE_CHECK(node,
                      t.id() == core::element_code::dynamic || t.id() == core::element_code::i32 ||
                          t.id() == core::element_code::i64,
                      "Expected a 32- or 64-bit signed integer type for input ", i);
}

std::vector<core::partial_shape> infer_windowed_frame_spectrum_shape(
    const windowed_frame_spectrum_op& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 4, "");
  const core::partial_shape& signal = shapes[0];
  const core::partial_shape& window = shapes[1];
  INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, rank_compatible(signal, 1) || rank_compatible(signal, 2),
                                "The signal must be of rank 1 or 2");
  INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, rank_compatible(window, 1), "The window must be of rank 1");
  INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, rank_compatible(shapes[2], 0),
                                "The frame size must be a scalar");
  INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, rank_compatible(shapes[3], 0),
                                "The frame step must be a scalar");
  // Without a signal rank it is open whether the output has a leading batch dimension, so the
  // signal's own shape, whose rank is unknown, is passed on.
  if (!core::partial_shape_rank_is_static(signal)) return {signal};

  const bool one_signal = core::partial_shape_static_rank(signal) == 1;
  std::int64_t fs = 0;
  std::int64_t st = 0;
  const bool fs_known = first_input_value(node, 2, accessor, fs);
  const bool st_known = first_input_value(node, 3, accessor, st);
  std::vector<core::dimension> dims;
  // A rank 2 signal keeps its first dimension in front, giving four output dimensions; a rank 1
  // signal gives three.
  if (!one_signal) dims.push_back(core::partial_shape_at(signal, 0));
  // Both middle dimensions stay dynamic if either value is missing, although the bins depend on
  // the frame size alone. The value checks below are then skipped as well.
  if (!fs_known || !st_known) {
    dims.emplace_back();
    dims.emplace_back();
    dims.push_back(core::dimension_from_length(2));
    return {core::partial_shape_from_dimensions(std::move(dims))};
  }

  const core::dimension& length = core::partial_shape_at(signal, one_signal ? 0 : 1);
  const std::int64_t length_max = length.interval.max;  // interval_unbounded when open
  // Compared with the upper end of the length, since a signal of length [100, 500] may still hold
  // a frame of 400.
  INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, fs > 0 && fs <= length_max, "The frame size ", fs,
                                " must be above 0 and at most the signal length ",
                                core::dimension_to_text(length), ".");
  // Also keeps the divisions below from dividing by zero.
  INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, st > 0, "The frame step ", st, " must be above 0.");
  // The window may be shorter than the frame but not longer. Index 0 is valid because the rank was
  // checked to be 1.
  if (core::partial_shape_is_static(window)) {
    const std::int64_t w = core::dimension_length(core::partial_shape_at(window, 0));
    INFERIUM_FRAME_SPECTRUM_CHECK(node, shapes, w >= 1 && w <= fs,
                                  "The window length must lie between 1 and the frame size ", fs, ".");
  }
  // Frames: (L - fs) / st + 1 over the interval of lengths, the lower end clamped at 0.
  const std::int64_t low = std::max<std::int64_t>(length.interval.min - fs, 0) / st;
  // An open upper end is passed through, as arithmetic on the marker would turn it into a false
  // finite bound. For lengths [100, 500], frame size 200 and step 100, low is 0 after clamping and
  // high is 3.
  const std::int64_t high =
      length_max == core::interval_unbounded ? core::interval_unbounded : (length_max - fs) / st;
  // The added 1 is the frame at the signal's start: length 16, frame size 8 and step 4 give 8 / 4
  // + 1 = 3 frames, starting at 0, 4 and 8. The bounds [0, 3] above become [1, 4].
  const core::dimension frames =
      core::dimension_add(core::dimension_from_bounds(low, high), core::dimension_from_length(1));
  // The same count as half_spectrum_length gives for a positive length: a frame of 8 has 5 bins.
  const core::dimension bins = core::dimension_from_length(fs / 2 + 1);
  // A [2, 16] signal with frame size 8 and step 4 gives [2, 3, 5, 2], or [2, 5, 3, 2] when
  // transposed.
  dims.push_back(node.transpose_frames() ? bins : frames);
  dims.push_back(node.transpose_frames() ? frames : bins);
  dims.push_back(core::dimension_from_length(2));
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

void windowed_frame_spectrum_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 4, "The frame spectrum takes four inputs, not ", input_count());
  // Not const, because it is also the target of the merge with the window type below.
  core::element_type output_type = input_element_type(0);
  INFERIUM_NODE_CHECK(*this,
                      !core::element_type_is_static(output_type) || core::element_type_is_real(output_type),
                      "The signal must be of a floating-point type, not ", output_type);
  const core::element_type window_type = input_element_type(1);
  // A window of dynamic type skips the merge, and the output then keeps the signal's type. The
  // message reads the signal type from the input again, not from the merge target.
  INFERIUM_NODE_CHECK(*this,
                      !core::element_type_is_static(window_type) ||
                          (core::element_type_is_real(window_type) &&
                           core::element_type_merge(output_type, output_type, window_type)),
                      "The window must be of a floating-point type equal to the signal's (",
                      input_element_type(0), "), not ", window_type);
  check_input_is_index_integer(*this, 2);
  check_input_is_index_integer(*this, 3);
  // With an empty accessor, the frame size and step are known only if constants feed them.
  const std::vector<core::partial_shape> shapes = infer_windowed_frame_spectrum_shape(
      *this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, output_type, shapes[0]);
}

bool windowed_frame_spectrum_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// The flag is not an input, so it is passed on by hand; any further setting of the node would have
// to be added here too, or copies would lose it.
graph::node_ptr windowed_frame_spectrum_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_windowed_frame_spectrum_op(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3),
                                         transpose_frames_);
}

std::shared_ptr<windowed_frame_spectrum_op> make_windowed_frame_spectrum_op(
    const graph::output_port& signal, const graph::output_port& window, const graph::output_port& frame_size,
    const graph::output_port& frame_step, bool transpose_frames) {
  // The constructor validates, so the caller receives a node whose output type and shape are
  // already set.
  return std::make_shared<windowed_frame_spectrum_op>(signal, window, frame_size, frame_step,
                                                      transpose_frames);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(windowed_frame_spectrum_op, inferium::ops::windowed_frame_spectrum_op)
