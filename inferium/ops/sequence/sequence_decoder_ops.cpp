/*
 * Infers output types and shapes for three sequence operations and rebuilds them on new inputs; no
 * output values are computed here. Each full constructor stores its attributes and then runs
 * validation, where validate_node gathers the input shapes, passes them to the matching free shape
 * function and sets the output types. The shape functions start from unknown lengths and narrow
 * them input by input, so a batch or time length known on one input fills the gap left by another,
 * and two that disagree fail the node check.
 */
#include "inferium/ops/sequence/sequence_decoder_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// Message pieces shared by the checks below. Each ends in a space because the arguments that
// follow it in the check complete the sentence.
constexpr const char* shape_count_message = "Unexpected number of input shapes: ";
constexpr const char* rank_message = "Unexpected rank of ";
constexpr const char* merge_message = "Lengths that cannot agree: ";
constexpr const char* index_value_message = "The index value must be a scalar or a one-element list, not ";
constexpr const char* integer_type_message = "An integer element type is needed for ";
constexpr const char* real_type_message = "A real element type is needed for ";
constexpr const char* clone_count_message = "Unexpected number of inputs to copy onto: ";
// Role names of the sequence loss inputs and their expected ranks.
constexpr const char* loss_roles[] = {"scores", "score lengths", "labels", "label lengths", "index value"};
// Indexed in parallel with the first four role names. The index value has no entry because its
// rank is checked separately, so a loop over these ranks must stop at 4.
constexpr std::int64_t loss_ranks[] = {3, 1, 2, 1};

// Whatever is neither real nor boolean counts as integral here, whatever its width or sign.
bool integral(core::element_type t) {
  return !core::element_type_is_real(t) && t != core::element_type_boolean;
}

// Narrows a length by what another input says about it: unknown with 8 gives 8, 8 with 8 stays 8,
// and 8 with 4 fails. The result goes to a separate variable so that the message can still print
// the old length.
void merge_or_fail(const graph::node_base& node, core::dimension& into, const core::dimension& other) {
  core::dimension merged;
  INFERIUM_NODE_CHECK(node, core::dimension_merge(merged, into, other), merge_message, other, " and ", into);
  into = merged;
}

// False for an unknown rank as well as for a different one, so callers that accept unknown ranks
// test for a static rank first. That test also has to precede the rank read within this
// expression.
bool rank_is(const core::partial_shape& s, std::int64_t rank) {
  return core::partial_shape_rank_is_static(s) &&
         static_cast<std::int64_t>(core::partial_shape_static_rank(s)) == rank;
}

}  // namespace

// ---- time-major decoder ----

std::vector<core::partial_shape> time_major_sequence_decoder_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, shape_count_message, shapes.size());
  // Both lengths start out unknown and stay so if neither input has a known rank.
  core::dimension n, t;
  if (core::partial_shape_rank_is_static(shapes[0])) {
    INFERIUM_NODE_CHECK(node, rank_is(shapes[0], 3), rank_message, "the scores: ", shapes[0]);
    // Time comes first in these scores and batch second, the reverse of the other two operations.
    // The third length, the classes, does not affect the output.
    t = core::partial_shape_at(shapes[0], 0);
    n = core::partial_shape_at(shapes[0], 1);
  }
  if (core::partial_shape_rank_is_static(shapes[1])) {
    INFERIUM_NODE_CHECK(node, rank_is(shapes[1], 2), rank_message, "the mask: ", shapes[1]);
    merge_or_fail(node, t, core::partial_shape_at(shapes[1], 0));
    merge_or_fail(node, n, core::partial_shape_at(shapes[1], 1));
  }
  // The output swaps to batch first. For example, scores [20, 4, 30] with a mask [20, ?] give [4,
  // 20, 1, 1].
  return {core::partial_shape_from_dimension_list(
      {n, t, core::dimension_from_length(1), core::dimension_from_length(1)})};
}

time_major_sequence_decoder_op::time_major_sequence_decoder_op(const graph::output_port& scores,
                                                               const graph::output_port& mask, bool merge)
    : op_base(graph::output_port_list{scores, mask}), merge_(merge) {
  run_validation();
}

// The output takes the element type of the scores; the type of the mask is not looked at.
void time_major_sequence_decoder_op::validate_node() {
  set_output_type(
      0, input_element_type(0),
      time_major_sequence_decoder_output_shapes(*this, {input_partial_shape(0), input_partial_shape(1)})[0]);
}

graph::node_ptr time_major_sequence_decoder_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<time_major_sequence_decoder_op>(inputs[0], inputs[1], merge_);
}

// ---- batch-major decoder with lengths ----

std::vector<core::partial_shape> sequence_decoder_with_lengths_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3, shape_count_message, shapes.size());
  // The index value is judged only once its whole shape is known: [] and [1] pass, [2] and [1, 1]
  // fail, and a partly known shape such as [?] goes through unchecked. Reading the length in the
  // rank 1 case relies on this condition.
  if (shapes.size() == 3 && core::partial_shape_is_static(shapes[2])) {
    const bool scalar =
        rank_is(shapes[2], 0) ||
        (rank_is(shapes[2], 1) && core::dimension_length(core::partial_shape_at(shapes[2], 0)) == 1);
    INFERIUM_NODE_CHECK(node, scalar, index_value_message, shapes[2]);
  }
  core::dimension n, t;
  if (core::partial_shape_rank_is_static(shapes[0])) {
    INFERIUM_NODE_CHECK(node, rank_is(shapes[0], 3), rank_message, "the scores: ", shapes[0]);
    n = core::partial_shape_at(shapes[0], 0);
    t = core::partial_shape_at(shapes[0], 1);
  }
  if (core::partial_shape_rank_is_static(shapes[1])) {
    INFERIUM_NODE_CHECK(node, rank_is(shapes[1], 1), rank_message, "the sequence lengths: ", shapes[1]);
    // The lengths input can supply the batch length when the scores do not: scores [?, 20, 30]
    // with lengths [4] give [4, 20] and [4].
    merge_or_fail(node, n, core::partial_shape_at(shapes[1], 0));
  }
  return {core::partial_shape_from_dimension_list({n, t}), core::partial_shape_from_dimension_list({n})};
}

sequence_decoder_with_lengths_op::sequence_decoder_with_lengths_op(const graph::output_port& scores,
                                                                   const graph::output_port& lengths,
                                                                   const graph::output_port& index_value,
                                                                   bool merge, core::element_type index_type,
                                                                   core::element_type length_type)
    : op_base(graph::output_port_list{scores, lengths, index_value}, 2),
      merge_(merge),
      index_type_(index_type),
      length_type_(length_type) {
  // Has to come last, since validate_node reads index_type_ and length_type_ for the two outputs.
  run_validation();
}

sequence_decoder_with_lengths_op::sequence_decoder_with_lengths_op(const graph::output_port& scores,
                                                                   const graph::output_port& lengths,
                                                                   bool merge, core::element_type index_type,
                                                                   core::element_type length_type)
    : op_base(graph::output_port_list{scores, lengths}, 2),
      merge_(merge),
      index_type_(index_type),
      length_type_(length_type) {
  run_validation();
}

void sequence_decoder_with_lengths_op::validate_node() {
  // The shape function tells the two forms of the operation apart by the size of this list, so the
  // third shape is added only if that input is connected.
  std::vector<core::partial_shape> shapes{input_partial_shape(0), input_partial_shape(1)};
  if (input_count() == 3) {
    INFERIUM_NODE_CHECK(*this, integral(input_element_type(2)), integer_type_message, "the index value, not ",
                        input_element_type(2));
    shapes.push_back(input_partial_shape(2));
  }
  const std::vector<core::partial_shape> out = sequence_decoder_with_lengths_output_shapes(*this, shapes);
  // Both output types come from the attributes, not from the inputs, and the order matches the two
  // shapes returned.
  set_output_type(0, index_type_, out[0]);
  set_output_type(1, length_type_, out[1]);
}

graph::node_ptr sequence_decoder_with_lengths_op::clone_on_inputs(
    const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The number of new inputs picks the constructor, so a clone may gain or lose the index value if
  // check_input_count lets that through.
  if (inputs.size() == 2)
    return std::make_shared<sequence_decoder_with_lengths_op>(inputs[0], inputs[1], merge_, index_type_,
                                                              length_type_);
  if (inputs.size() == 3)
    return std::make_shared<sequence_decoder_with_lengths_op>(inputs[0], inputs[1], inputs[2], merge_,
                                                              index_type_, length_type_);
  INFERIUM_THROW(clone_count_message, inputs.size());
}

// ---- sequence loss ----

std::vector<core::partial_shape> sequence_loss_output_shapes(const graph::node_base& node,
                                                             const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 4 || shapes.size() == 5, shape_count_message, shapes.size());
  // An input of unknown rank passes. After this loop a static rank is known to be the expected
  // one, which the indexed reads below depend on.
  for (std::size_t i = 0; i < 4; ++i) {
    INFERIUM_NODE_CHECK(node,
                        !core::partial_shape_rank_is_static(shapes[i]) || rank_is(shapes[i], loss_ranks[i]),
                        "Expected rank ", loss_ranks[i], " of the ", loss_roles[i], ", got ", shapes[i]);
  }
  if (shapes.size() == 5) {
    INFERIUM_NODE_CHECK(node, !core::partial_shape_rank_is_static(shapes[4]) || rank_is(shapes[4], 0),
                        index_value_message, shapes[4]);
  }
  core::dimension n, t;
  if (core::partial_shape_rank_is_static(shapes[0])) {
    n = core::partial_shape_at(shapes[0], 0);
    t = core::partial_shape_at(shapes[0], 1);
  }
  if (core::partial_shape_rank_is_static(shapes[1]))
    merge_or_fail(node, n, core::partial_shape_at(shapes[1], 0));
  if (core::partial_shape_rank_is_static(shapes[2])) {
    merge_or_fail(node, n, core::partial_shape_at(shapes[2], 0));
    // The label width must be able to equal the time length of the scores: with 50 time steps, a
    // width of 50 or an unknown one passes and 20 fails. The merged length is thrown away because
    // time does not appear in the output.
    const core::dimension& labels = core::partial_shape_at(shapes[2], 1);
    core::dimension ignored;
    INFERIUM_NODE_CHECK(node, core::dimension_merge(ignored, labels, t), merge_message, labels, " and ", t);
  }
  if (core::partial_shape_rank_is_static(shapes[3]))
    merge_or_fail(node, n, core::partial_shape_at(shapes[3], 0));
  // One loss per batch entry, with the batch length narrowed by all four main inputs.
  return {core::partial_shape_from_dimension_list({n})};
}

sequence_loss_op::sequence_loss_op(const graph::output_port_list& inputs, bool collapse_repeated,
                                   bool merge_repeated, bool unique)
    : op_base(inputs),
      collapse_repeated_(collapse_repeated),
      merge_repeated_(merge_repeated),
      unique_(unique) {
  run_validation();
}

void sequence_loss_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, core::element_type_is_real(input_element_type(0)), real_type_message,
                      loss_roles[0], ", not ", input_element_type(0));
  std::vector<core::partial_shape> shapes;
  // The upper bound of 5 keeps the lookup within the role names. A sixth input skips the type
  // check and is then turned down by the count check in the shape function.
  for (std::uint64_t i = 0; i < input_count(); ++i) {
    if (i > 0 && i < 5) {
      INFERIUM_NODE_CHECK(*this, integral(input_element_type(i)), integer_type_message, loss_roles[i],
                          ", not ", input_element_type(i));
    }
    shapes.push_back(input_partial_shape(i));
  }
  set_output_type(0, input_element_type(0), sequence_loss_output_shapes(*this, shapes)[0]);
}

graph::node_ptr sequence_loss_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The constructor takes a list of any size, so the count is tested before a new node is built.
  if (inputs.size() != 4 && inputs.size() != 5) INFERIUM_THROW(clone_count_message, inputs.size());
  return std::make_shared<sequence_loss_op>(inputs, collapse_repeated_, merge_repeated_, unique_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(time_major_sequence_decoder_op, inferium::ops::time_major_sequence_decoder_op)
INFERIUM_OP_DEFAULT_FACTORY(sequence_decoder_with_lengths_op, inferium::ops::sequence_decoder_with_lengths_op)
INFERIUM_OP_DEFAULT_FACTORY(sequence_loss_op, inferium::ops::sequence_loss_op)
