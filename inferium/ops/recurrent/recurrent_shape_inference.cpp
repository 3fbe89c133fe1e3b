/*
 * Derives the output shapes of recurrent cells and sequences from partly known input shapes and
 * rejects inputs that contradict each other. Both inference functions check ranks first, then
 * gather the batch and hidden sizes by merging input dimensions into a running value. They then
 * compare W, R and B with the hidden size or, if it is still unknown, derive it from W and R. The
 * rank check has to come first, since later steps index axes after testing merely that the rank is
 * known.
 */
#include "inferium/ops/recurrent/recurrent_shape_inference.hpp"

#include <cstddef>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

bool has_static_rank(const core::partial_shape& shape) {
  return core::dimension_is_static(core::partial_shape_rank(shape));
}

// The rank has to be static; callers in this file test has_static_rank first.
const core::dimension& at(const core::partial_shape& shape, std::int64_t i) {
  return core::partial_shape_at(shape, i);
}

// Narrows target in place, so the order of calls decides which input a conflict is reported for:
// with batch 2 from X, a first state of batch 3 fails as input 1.
void merge_or_fail(const graph::node_base& node, core::dimension& target, const core::dimension& other,
                   const char* what, std::size_t input) {
  INFERIUM_NODE_CHECK(node, core::dimension_merge(target, target, other), "The ", what, " of input ", input,
                      " (", core::dimension_to_text(other), ") does not match ",
                      core::dimension_to_text(target));
}

// Compares without narrowing anything: hidden 128 and factor 4 need a length of 512, and an
// unknown length passes.
void check_product(const graph::node_base& node, const core::dimension& hidden, std::uint64_t factor,
                   const core::partial_shape& shape, std::int64_t axis, const char* name) {
  const core::dimension product =
      core::dimension_multiply(hidden, core::dimension_from_length(static_cast<std::int64_t>(factor)));
  const core::dimension& length = at(shape, axis);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(product, length), "Dimension ", axis, " of ", name,
                      " must be compatible with ", core::dimension_to_text(product), ", not ",
                      core::dimension_to_text(length));
}

// Works back from a stacked length to the hidden size: W of length 512 with 4 gates gives 128. The
// result is merged, so a later call for R must agree with what W gave; an unknown rank or length
// adds nothing.
void hidden_from_weights(const graph::node_base& node, core::dimension& hidden,
                         const core::partial_shape& shape, std::int64_t axis, std::uint64_t gate_count,
                         const char* name) {
  if (!has_static_rank(shape) || !core::dimension_is_static(at(shape, axis))) return;
  const core::dimension part = core::dimension_divide(at(shape, axis), static_cast<std::int64_t>(gate_count));
  INFERIUM_NODE_CHECK(node, core::dimension_merge(hidden, hidden, part), "Dimension ", axis, " of ", name,
                      " (", core::dimension_to_text(at(shape, axis)), ") is not ", gate_count,
                      " times the hidden size ", core::dimension_to_text(hidden));
}

}  // namespace

void check_input_ranks(const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
                       const std::vector<core::dimension>& expected_ranks) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() >= expected_ranks.size(), "Expected at least ",
                      expected_ranks.size(), " inputs, got ", input_shapes.size());
  // An input of unknown rank passes here, which is why callers still test has_static_rank. Inputs
  // past the end of expected_ranks are not looked at.
  for (std::size_t i = 0; i < expected_ranks.size(); ++i) {
    INFERIUM_NODE_CHECK(
        node, core::dimension_compatible(core::partial_shape_rank(input_shapes[i]), expected_ranks[i]),
        "Input ", i, " must have rank ", core::dimension_to_text(expected_ranks[i]), ", not shape ",
        input_shapes[i]);
  }
}

std::vector<core::partial_shape> recurrent_cell_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    std::uint64_t gate_count, std::uint64_t state_count, bool extra_bias_block) {
  INFERIUM_NODE_CHECK(node, gate_count > 0 && state_count > 0, "A recurrent cell needs gates and states");
  INFERIUM_NODE_CHECK(node, input_shapes.size() >= state_count + 4, "A recurrent cell with ", state_count,
                      " states takes at least ", state_count + 4, " inputs, not ", input_shapes.size());
  // X, the states, W and R are matrices; B, the last entry, is a vector. Two states make six
  // ranks, for inputs 0 to 5.
  std::vector<core::dimension> ranks(state_count + 4, core::dimension_from_length(2));
  ranks.back() = core::dimension_from_length(1);
  check_input_ranks(node, input_shapes, ranks);

  const core::partial_shape& x = input_shapes[0];
  const core::partial_shape& w = input_shapes[state_count + 1];
  const core::partial_shape& r = input_shapes[state_count + 2];
  const core::partial_shape& b = input_shapes[state_count + 3];
  core::dimension batch = has_static_rank(x) ? at(x, 0) : core::dimension{};
  // The first state seeds the hidden size, so its merge loop starts at state 2, while the batch
  // loop starts at 1 because X seeds the batch.
  core::dimension hidden = has_static_rank(input_shapes[1]) ? at(input_shapes[1], 1) : core::dimension{};
  for (std::size_t j = 1; j <= state_count; ++j) {
    if (has_static_rank(input_shapes[j])) merge_or_fail(node, batch, at(input_shapes[j], 0), "batch size", j);
  }
  for (std::size_t j = 2; j <= state_count; ++j) {
    if (has_static_rank(input_shapes[j]))
      merge_or_fail(node, hidden, at(input_shapes[j], 1), "hidden size", j);
  }
  // R maps hidden to hidden, so its second axis is the hidden size itself, not a multiple of it.
  if (has_static_rank(r)) merge_or_fail(node, hidden, at(r, 1), "hidden size", state_count + 2);

  if (core::dimension_is_static(hidden)) {
    if (has_static_rank(w)) check_product(node, hidden, gate_count, w, 0, "W");
    if (has_static_rank(r)) check_product(node, hidden, gate_count, r, 0, "R");
    // With extra_bias_block the bias holds one block more than W and R: 3 gates and hidden 128
    // need 384 in W and R but 512 in B.
    if (has_static_rank(b))
      check_product(node, hidden, extra_bias_block ? gate_count + 1 : gate_count, b, 0, "B");
  } else {
    hidden_from_weights(node, hidden, w, 0, gate_count, "W");
    hidden_from_weights(node, hidden, r, 0, gate_count, "R");
  }
  return std::vector<core::partial_shape>(state_count,
                                          core::partial_shape_from_dimension_list({batch, hidden}));
}

std::vector<core::partial_shape> recurrent_sequence_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    std::uint64_t gate_count, std::uint64_t state_count, sweep_direction direction, bool extra_bias_block) {
  INFERIUM_NODE_CHECK(node, gate_count > 0 && state_count > 0, "A recurrent sequence needs gates and states");
  INFERIUM_NODE_CHECK(node, input_shapes.size() >= state_count + 5, "A recurrent sequence with ", state_count,
                      " states takes at least ", state_count + 5, " inputs, not ", input_shapes.size());
  // The sequence lengths, at state_count + 1, put W, R and B one place later than in a cell. The
  // directions axis leads in W, R and B and sits in the middle of the states, which raises each
  // rank by one.
  std::vector<core::dimension> ranks(state_count + 5, core::dimension_from_length(3));
  ranks[state_count + 1] = core::dimension_from_length(1);
  ranks.back() = core::dimension_from_length(2);
  check_input_ranks(node, input_shapes, ranks);

  const core::partial_shape& x = input_shapes[0];
  const core::partial_shape& w = input_shapes[state_count + 2];
  const core::partial_shape& r = input_shapes[state_count + 3];
  const core::partial_shape& b = input_shapes[state_count + 4];
  core::dimension batch = has_static_rank(x) ? at(x, 0) : core::dimension{};
  const core::dimension steps = has_static_rank(x) ? at(x, 1) : core::dimension{};
  core::dimension hidden = has_static_rank(input_shapes[1]) ? at(input_shapes[1], 2) : core::dimension{};
  // Runs one past the states to take in the sequence lengths, whose only axis is the batch.
  for (std::size_t j = 1; j <= state_count + 1; ++j) {
    if (has_static_rank(input_shapes[j])) merge_or_fail(node, batch, at(input_shapes[j], 0), "batch size", j);
  }
  for (std::size_t j = 2; j <= state_count; ++j) {
    if (has_static_rank(input_shapes[j]))
      merge_or_fail(node, hidden, at(input_shapes[j], 2), "hidden size", j);
  }
  if (has_static_rank(r)) merge_or_fail(node, hidden, at(r, 2), "hidden size", state_count + 3);

  // As an unsigned value a negative code becomes large, so one comparison rejects both ends.
  const auto code = static_cast<std::uint32_t>(direction);
  INFERIUM_NODE_CHECK(node, code <= 2, "Unknown sweep direction ", code);
  core::dimension directions = core::dimension_from_length(code <= 1 ? 1 : 2);

  // Mismatches are gathered in a flag so that one message covers the states, W, R and B.
  // directions starts as a known 1 or 2, so an unknown axis leaves it as it is.
  bool directions_agree = true;
  auto merge_direction = [&](const core::partial_shape& shape, std::int64_t axis) {
    const core::dimension given = has_static_rank(shape) ? at(shape, axis) : core::dimension{};
    if (!core::dimension_merge(directions, directions, given)) directions_agree = false;
  };
  for (std::size_t j = 1; j <= state_count; ++j) merge_direction(input_shapes[j], 1);
  merge_direction(w, 0);
  merge_direction(r, 0);
  merge_direction(b, 0);
  INFERIUM_NODE_CHECK(node, directions_agree,
                      "The direction dimensions of the states, W, R and B must equal ",
                      core::dimension_to_text(directions));

  if (core::dimension_is_static(hidden)) {
    if (has_static_rank(w)) check_product(node, hidden, gate_count, w, 1, "W");
    if (has_static_rank(r)) check_product(node, hidden, gate_count, r, 1, "R");
    if (has_static_rank(b))
      check_product(node, hidden, extra_bias_block ? gate_count + 1 : gate_count, b, 1, "B");
  } else {
    hidden_from_weights(node, hidden, w, 1, gate_count, "W");
    hidden_from_weights(node, hidden, r, 1, gate_count, "R");
  }
  std::vector<core::partial_shape> out;
  out.reserve(state_count + 1);
  // For batch 2, 10 steps, hidden 128 and a bidirectional sweep, Y is [2, 2, 10, 128] and each
  // state [2, 2, 128]. The step count comes from X alone.
  out.push_back(core::partial_shape_from_dimension_list({batch, directions, steps, hidden}));
  for (std::size_t j = 0; j < state_count; ++j) {
    out.push_back(core::partial_shape_from_dimension_list({batch, directions, hidden}));
  }
  return out;
}

}  // namespace inferium::ops
