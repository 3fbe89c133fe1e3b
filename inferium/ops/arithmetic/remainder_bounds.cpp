/*
 * Derives the lower or upper bound of a truncated remainder from the value bounds of its two
 * inputs. The evaluation gathers four tensors in the order L0, U0, L1, U1, builds a mask from
 * them, puts 1 in the masked positions, runs a typed interval pass and finally selects between its
 * result and a wide fallback. Replacement must come before the pass, since it also broadcasts the
 * bounds to the one shape that the pass walks with a flat index. Failures travel upward as empty
 * handles or false.
 */
#include "inferium/ops/arithmetic/remainder_bounds.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/framework/filled_host_tensor.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/reference/remainder_interval_kernel.hpp"
#include "inferium/ops/selection/select_op.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;
using signed_types = core::element_code_list<C::i8, C::i16, C::i32, C::i64>;
using unsigned_types = core::element_code_list<C::u8, C::u16, C::u32, C::u64>;

// Allocated without dimensions: the operation that evaluates into it has to give it the final
// shape.
core::tensor_handle new_tensor(core::element_type type) {
  return core::tensor_handle_allocate(type, {}, core::make_default_allocator());
}

// a == b, or a or b, into a fresh boolean tensor; empty on failure.
core::tensor_handle equal(const core::tensor_handle& a, const core::tensor_handle& b) {
  graph::tensor_list out = {new_tensor(core::element_type_boolean)};
  equality_op op;
  // Right-aligned broadcasting lets a scalar, such as the zero of the guard mask, be compared with
  // a whole bound tensor.
  op.set_broadcast_spec(core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  if (!op.evaluate_on_host(out, {a, b})) return {};
  return out[0];
}

// Computes both ends of each interval and stores the one asked for. The output must already hold
// as many elements of T as the inputs. A false return can leave it partly written, so its content
// is then unusable.
template <typename T>
bool interval_pass(const std::vector<core::tensor_handle>& r, const core::tensor_handle& out, bool lower) {
  const std::uint64_t n = core::tensor_handle_element_count(r[0]);
  for (const core::tensor_handle& t : r) {
    // One index serves all four tensors and nothing broadcasts here, so unequal counts would read
    // past the shorter one.
    if (core::tensor_handle_element_count(t) != n) return false;
  }
  if (n == 0) return true;
  const T* a0 = static_cast<const T*>(core::tensor_handle_data(r[0]));
  const T* a1 = static_cast<const T*>(core::tensor_handle_data(r[1]));
  const T* y0 = static_cast<const T*>(core::tensor_handle_data(r[2]));
  const T* y1 = static_cast<const T*>(core::tensor_handle_data(r[3]));
  T* o = static_cast<T*>(core::tensor_handle_data(out));
  for (std::uint64_t i = 0; i < n; ++i) {
    // Bounds the other way round are not bounds: no answer rather than a failure.
    if (a0[i] > a1[i] || y0[i] > y1[i]) return false;
    const auto [lo, hi] = remainder_interval_kernel<T>(a0[i], a1[i], y0[i], y1[i]);
    o[i] = lower ? lo : hi;
  }
  return true;
}

template <typename List>
bool interval_dispatch(core::element_type type, const std::vector<core::tensor_handle>& r,
                       const core::tensor_handle& out, bool lower) {
  if (r.size() != 4) return false;
  // Two results are kept apart: whether the type is in the list, and whether the pass that ran for
  // it succeeded.
  bool done = false;
  const bool listed = core::dispatch_element_type<List>(type, [&]<core::element_code Code>() {
    done = interval_pass<core::element_type_t<Code>>(r, out, lower);
  });
  return listed && done;
}

// min(0, v) at every element of a tensor of type T; false for a type without a kernel.
bool clamp_to_non_positive(core::element_type type, const core::tensor_handle& t) {
  using all = core::element_code_list<C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  return core::dispatch_element_type<all>(type, [&]<core::element_code Code>() {
    using T = core::element_type_t<Code>;
    const std::uint64_t n = core::tensor_handle_element_count(t);
    T* v = n == 0 ? nullptr : static_cast<T*>(core::tensor_handle_data(t));
    // For an unsigned type this sets each element to 0, the lowest value it has.
    for (std::uint64_t i = 0; i < n; ++i) v[i] = std::min(v[i], T(0));
  });
}

}  // namespace

// Input i fills slots 2i and 2i + 1, so the divisor's bounds are at 2 and 3. With fewer than two
// inputs the four handles stay empty, which the evaluation reads as a missing bound.
std::vector<core::tensor_handle> remainder_bounds_gather(const graph::node_base& node) {
  std::vector<core::tensor_handle> bounds(4);
  if (node.input_count() < 2) return bounds;
  for (std::uint64_t i = 0; i < 2; ++i) {
    const graph::output_bounds b = graph::output_bounds_copy(node.input_source(i));
    bounds[2 * i] = b.lower;
    bounds[2 * i + 1] = b.upper;
  }
  return bounds;
}

// Divisor and dividend bounds meet in the last logical or, so the mask ends up with the broadcast
// shape of both inputs: a [2, 3] dividend and a [3] divisor give a [2, 3] mask. The evaluation
// takes its result shape from here.
core::tensor_handle remainder_guard_mask(const std::vector<core::tensor_handle>& bounds) {
  if (bounds.size() != 4) return {};
  for (const core::tensor_handle& b : bounds) {
    if (core::handle_is_null(b)) return {};
  }
  const core::element_type type = core::tensor_handle_element_type(bounds[0]);
  const core::tensor_handle zero = make_filled_host_tensor(type, 0, {});
  const core::tensor_handle largest = graph::element_type_max_value_tensor(type);
  if (core::handle_is_null(largest)) return {};
  core::tensor_handle m1 = equal(bounds[2], zero);
  core::tensor_handle m2 = equal(bounds[3], zero);
  m1 = logical_or_of_boolean_tensors(m2, m1);
  if (core::handle_is_null(m1)) return {};
  m2 = equal(bounds[2], largest);
  m1 = logical_or_of_boolean_tensors(m2, m1);
  if (core::handle_is_null(m1)) return {};
  const core::tensor_handle m3 = equal(bounds[1], largest);
  return logical_or_of_boolean_tensors(m3, m1);
}

// The result has the element type of the else value. An empty operand gives an empty result
// without running the operation, so callers can chain calls and test only the last handle.
core::tensor_handle remainder_select_one(const core::tensor_handle& mask,
                                         const core::tensor_handle& then_value,
                                         const core::tensor_handle& else_value) {
  if (core::handle_is_null(mask) || core::handle_is_null(then_value) || core::handle_is_null(else_value))
    return {};
  graph::tensor_list out = {new_tensor(core::tensor_handle_element_type(else_value))};
  select_op op;
  if (!op.evaluate_on_host(out, {mask, then_value, else_value})) return {};
  return out[0];
}

// Guarded positions become the intervals [1, 1] and [1, 1], so the kernel sees neither a zero
// divisor nor the largest value there. They also pass the ordering test, which means reversed
// bounds are rejected only where the mask is clear.
std::vector<core::tensor_handle> remainder_guard_replace(const std::vector<core::tensor_handle>& bounds,
                                                         const core::tensor_handle& mask) {
  std::vector<core::tensor_handle> replaced(4);
  if (bounds.size() != 4 || core::handle_is_null(bounds[0])) return replaced;
  const core::tensor_handle one = make_filled_host_tensor(core::tensor_handle_element_type(bounds[0]), 1, {});
  for (std::size_t i = 0; i < 4; ++i) replaced[i] = remainder_select_one(mask, one, bounds[i]);
  return replaced;
}

bool remainder_interval_dispatch_signed(core::element_type type, const std::vector<core::tensor_handle>& r,
                                        const core::tensor_handle& out, bool lower) {
  return interval_dispatch<signed_types>(type, r, out, lower);
}

bool remainder_interval_dispatch_unsigned(core::element_type type, const std::vector<core::tensor_handle>& r,
                                          const core::tensor_handle& out, bool lower) {
  return interval_dispatch<unsigned_types>(type, r, out, lower);
}

// Takes an i8 dividend in [-5, 7] and a divisor in [0, 4] as follows: L1 is 0, so the mask is set,
// the pass runs on ones and its answer is dropped. The lower bound becomes min(0, -5) = -5 and the
// upper one 127.
bool remainder_bounds_evaluate(const graph::node_base& node, graph::tensor_list& outputs, bool lower) {
  INFERIUM_CHECK(outputs.size() == 1, "Remainder bounds are written into exactly one tensor, not ",
                 outputs.size());
  const std::vector<core::tensor_handle> bounds = remainder_bounds_gather(node);
  for (const core::tensor_handle& b : bounds) {
    if (core::handle_is_null(b)) return false;
  }
  const core::element_type type = core::tensor_handle_element_type(bounds[0]);
  // The pass casts all four buffers to one C++ type, so mixed element types must stop here.
  for (const core::tensor_handle& b : bounds) {
    if (core::tensor_handle_element_type(b) != type) return false;
  }
  const core::tensor_handle mask = remainder_guard_mask(bounds);
  if (core::handle_is_null(mask)) return false;
  const std::vector<core::tensor_handle> replaced = remainder_guard_replace(bounds, mask);
  for (const core::tensor_handle& r : replaced) {
    if (core::handle_is_null(r)) return false;
  }
  const core::static_shape shape = core::tensor_handle_shape(mask);
  core::tensor_handle result = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  // The two type lists are disjoint. If the signed pass fails on reversed bounds, the unsigned one
  // does not list the type and fails too, so the failure is not hidden.
  if (!remainder_interval_dispatch_signed(type, replaced, result, lower) &&
      !remainder_interval_dispatch_unsigned(type, replaced, result, lower)) {
    return false;
  }
  // The widest answer where the mask is set: the largest value above, min(0, L0) below.
  core::tensor_handle fill;
  if (lower) {
    // Selecting first yields a new tensor in the mask's shape, so the in-place clamp does not
    // write to the gathered L0. A dividend bound of 5 is clamped to 0, because a remainder can be
    // smaller than its dividend.
    fill = remainder_select_one(mask, bounds[0], make_filled_host_tensor(type, 0, {}));
    if (core::handle_is_null(fill) || !clamp_to_non_positive(type, fill)) return false;
  } else {
    fill = graph::element_type_max_value_tensor(type);
  }
  const core::tensor_handle chosen = remainder_select_one(mask, fill, result);
  if (core::handle_is_null(chosen)) return false;
  // An empty slot simply takes the new tensor; an existing one keeps its handle and receives the
  // bytes.
  if (core::handle_is_null(outputs[0])) {
    outputs[0] = chosen;
  } else {
    // Into the caller's tensor, which takes the result's shape first.
    core::tensor_handle_set_shape(outputs[0], shape);
    if (core::tensor_handle_element_type(outputs[0]) != type) return false;
    const std::uint64_t bytes = core::tensor_handle_byte_size(chosen);
    // An empty tensor may have no buffer, and memcpy requires valid pointers even for zero bytes.
    if (bytes != 0)
      std::memcpy(core::tensor_handle_data(outputs[0]), core::tensor_handle_data(chosen), bytes);
  }
  return true;
}

}  // namespace inferium::ops
