/*
 * Turns the shapes of one to three inputs and a broadcast rule into a plan: the output shape, the
 * element count, and a list of axis lengths with one stride per input. Shapes are first padded to
 * the output rank, then checked against the output lengths, and only then reduced to merged axes,
 * since the stride step relies on each padded length being 1 or the output's. A broadcast without
 * elements returns before the check and carries no axes.
 */
#include <algorithm>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/broadcast_driver.hpp"

namespace inferium::ops {

namespace {

constexpr const char* input_count_message = "A broadcast combines one to three inputs, not ";
constexpr const char* equal_shapes_message = "Without broadcasting every input needs the output's shape";
constexpr const char* lengths_message = "Input lengths do not broadcast: ";
constexpr const char* aligned_rank_message = "An aligned input reaches past the output's last axis";
constexpr const char* unknown_kind_message = "Unknown broadcast kind ";

// The shape padded (in front, right-aligned; or around the axis, axis-aligned) to the output rank.
shape_lengths aligned_to_axis(const shape_lengths& shape, std::size_t rank, std::int64_t axis) {
  // The default start axis uses the rank before trailing 1s are dropped: {3, 1} at rank 4 starts
  // at axis 2 and becomes {1, 1, 3, 1}.
  if (axis == -1) axis = static_cast<std::int64_t>(rank) - static_cast<std::int64_t>(shape.size());
  shape_lengths aligned = shape;
  while (!aligned.empty() && aligned.back() == 1) aligned.pop_back();
  if (axis > 0) {
    // Capping the lead at the rank bounds the insertion; a length left behind it then fails the
    // check below, while a shape of only 1s still fits.
    const auto lead = static_cast<std::size_t>(std::min<std::int64_t>(axis, static_cast<std::int64_t>(rank)));
    aligned.insert(aligned.begin(), lead, 1);
  }
  INFERIUM_CHECK(aligned.size() <= rank, aligned_rank_message);
  aligned.resize(rank, 1);
  return aligned;
}

}  // namespace

broadcast_plan plan_broadcast(std::span<const shape_lengths* const> shapes, const core::broadcast_spec& spec,
                              std::size_t base) {
  const std::size_t n = shapes.size();
  INFERIUM_CHECK(n >= 1 && n <= broadcast_plan::max_inputs && base < n, input_count_message, n);
  broadcast_plan plan;
  plan.inputs = n;

  // Every input's shape at the output rank.
  std::vector<shape_lengths> padded(n);
  shape_lengths out;
  switch (spec.kind) {
    case core::broadcast_kind::none:
      out = *shapes[base];
      for (std::size_t i = 0; i < n; ++i) {
        INFERIUM_CHECK(*shapes[i] == out, equal_shapes_message);
        padded[i] = out;
      }
      break;
    case core::broadcast_kind::right_aligned: {
      std::size_t rank = 0;
      for (const shape_lengths* s : shapes) rank = std::max(rank, s->size());
      out.assign(rank, 1);
      for (std::size_t i = 0; i < n; ++i) {
        padded[i].assign(rank - shapes[i]->size(), 1);
        padded[i].insert(padded[i].end(), shapes[i]->begin(), shapes[i]->end());
        for (std::size_t k = 0; k < rank; ++k) {
          const std::uint64_t length = padded[i][k];
          // A length 0 wins over every other length: the broadcast holds no element.
          if (length == 0 || out[k] == 0) {
            out[k] = 0;
          } else {
            // The maximum does not detect a mismatch: 2 against 3 gives 3 here and is rejected by
            // the length check further down.
            out[k] = std::max(out[k], length);
          }
        }
      }
      break;
    }
    case core::broadcast_kind::axis_aligned:
      out = *shapes[base];
      for (std::size_t i = 0; i < n; ++i) {
        // The base input fixes the output shape, so another input may repeat along it but cannot
        // enlarge it.
        padded[i] = i == base ? out : aligned_to_axis(*shapes[i], out.size(), spec.axis);
      }
      break;
    default:
      INFERIUM_CHECK(false, unknown_kind_message, static_cast<std::int32_t>(spec.kind));
  }
  plan.output_shape = out;

  plan.count = shape_element_count(out);
  for (const shape_lengths* s : shapes) {
    // An axis-aligned input can be empty while the base is not, so the output's own count is not
    // enough.
    if (shape_element_count(*s) == 0) plan.count = 0;
  }
  if (plan.count == 0) return plan;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < out.size(); ++k) {
      INFERIUM_CHECK(padded[i][k] == out[k] || padded[i][k] == 1, lengths_message, padded[i][k], " against ",
                     out[k]);
    }
  }

  // Row-major element strides of every input, 0 on the axes where it repeats; axes of length 1 are
  // dropped (nothing moves along them), then neighbouring axes over which every input keeps its
  // pattern are merged.
  std::vector<std::array<std::uint64_t, broadcast_plan::max_inputs>> strides(out.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t stride = 1;
    for (std::size_t k = out.size(); k-- > 0;) {
      // The stride is 0 where the input repeats, while the running product still covers the
      // input's real lengths.
      strides[k][i] = padded[i][k] == 1 ? 0 : stride;
      stride *= padded[i][k];
    }
  }
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (out[k] == 1) continue;
    if (!plan.lengths.empty()) {
      const std::size_t last = plan.lengths.size() - 1;
      bool mergeable = true;
      for (std::size_t i = 0; i < n; ++i) {
        // Stepping once along the outer axis must equal walking the whole inner axis, for every
        // input. With {2, 3, 4} and {3, 4} the strides are {12, 0}, {4, 4}, {1, 1}: the last two
        // axes merge into length 12, the first stays apart because 0 is not 4 * 3.
        if (plan.strides[last][i] != strides[k][i] * out[k]) mergeable = false;
      }
      if (mergeable) {
        plan.lengths[last] *= out[k];
        plan.strides[last] = strides[k];
        continue;
      }
    }
    plan.lengths.push_back(out[k]);
    plan.strides.push_back(strides[k]);
  }
  // With one element no axis survives; a single axis of length 1 with zero strides keeps the list
  // non-empty.
  if (plan.lengths.empty()) {
    plan.lengths.push_back(1);
    plan.strides.push_back({});
  }
  return plan;
}

}  // namespace inferium::ops
