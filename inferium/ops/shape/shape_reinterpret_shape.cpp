/*
 * Computes the output shape of a reshape when dimensions and target values may be known only as
 * intervals. Target bounds become dimensions, which take over the value symbols of input 1 where
 * these fit; they are then walked beside the data's dimensions to fill the output and to collect
 * the factors of both element counts. Reducing the balance cancels equal factors, and what remains
 * serves the inferred dimension, the symbol merge or the count comparison. The reduction therefore
 * has to follow the collecting and precede those uses. Without target values only the output's
 * rank can be derived.
 */
#include "inferium/ops/shape/shape_reinterpret_shape.hpp"

#include <limits>
#include <utility>

namespace inferium::ops {
namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

bool equals_value(const core::dimension& d, std::int64_t v) {
  return core::interval_equal(d.interval, core::interval_from_value(v));
}

// The element counts of the data and of the output, with factors that both sides share removed.
struct count_balance {
  core::dimension input_static_product = core::dimension_from_length(1);
  core::dimension input_dynamic_product = core::dimension_from_length(1);
  core::dimension output_static_product = core::dimension_from_length(1);
  core::dimension output_dynamic_product = core::dimension_from_length(1);
  std::vector<core::dimension> input_factors;
  std::vector<core::dimension> output_factors;
};

bool dimension_pair_cancels(const core::dimension& p, const core::dimension& q) {
  // Two static lengths cancel by value, but two dynamic ones only through equal symbols: both
  // being [1, 8] does not make them the same length. A symbol on one side only also prevents
  // cancelling.
  const bool symbols =
      (p.symbol && q.symbol) ? core::dimension_symbols_equal(p.symbol, q.symbol) : (!p.symbol && !q.symbol);
  return symbols && core::interval_equal(p.interval, q.interval) &&
         (core::dimension_is_static(p) || core::dimension_has_symbol(p));
}

void multiply_into(core::dimension& product, const core::dimension& factor) {
  product = core::dimension_multiply(factor, product);
}

void count_balance_reduce(count_balance& b) {
  // Cancelling erases from a copy, and each input factor removes at most one output factor, so
  // data [2, 2] against an output [2] leaves a 2 on the input side.
  std::vector<core::dimension> work = b.output_factors;
  for (const core::dimension& p : b.input_factors) {
    bool cancelled = false;
    // A zero stays in its product, because cancelling it would hide that the count is 0.
    if (!equals_value(p, 0)) {
      for (auto it = work.begin(); it != work.end(); ++it) {
        if (dimension_pair_cancels(p, *it)) {
          work.erase(it);
          cancelled = true;
          break;
        }
      }
    }
    if (!cancelled)
      multiply_into(core::dimension_is_static(p) ? b.input_static_product : b.input_dynamic_product, p);
  }
  for (const core::dimension& q : work) {
    multiply_into(core::dimension_is_static(q) ? b.output_static_product : b.output_dynamic_product, q);
  }
  // Unequal static parts are moved into the dynamic products, which then hold all remaining
  // factors. Data [2, 3, 4] against the target [6, -1] leaves 24 and 6 there. Equal static parts
  // divide out and are left aside.
  if (!core::interval_equal(b.input_static_product.interval, b.output_static_product.interval)) {
    b.input_dynamic_product = core::dimension_multiply(b.input_dynamic_product, b.input_static_product);
    b.output_dynamic_product = core::dimension_multiply(b.output_dynamic_product, b.output_static_product);
  } else if (equals_value(b.input_static_product, 1) && equals_value(b.input_dynamic_product, 1)) {
    b.input_dynamic_product = b.input_static_product;
  }
}

core::dimension inferred_dimension_from_balance(const count_balance& b) {
  core::dimension r = b.input_dynamic_product;
  const core::dimension& d = b.output_dynamic_product;
  if (core::dimension_is_static(r) && core::dimension_is_static(d)) {
    return core::dimension_divide(r, core::dimension_length(d));
  }
  std::int64_t lower = r.interval.min;
  std::int64_t upper = r.interval.max;
  // The largest quotient comes from the largest count and the smallest divisor; a divisor that may
  // be 0 sets no upper limit.
  if (upper != largest && d.interval.min > 0) {
    upper = upper / d.interval.min;
  } else {
    upper = largest;
  }
  if (d.interval.max != 0) {
    // Rounds up: counts of 10 to 24 over divisors of 2 to 4 give (10 - 1) / 4 + 1 = 3 as the lower
    // and 24 / 2 = 12 as the upper end. A lower count of 0 is left alone, since the formula would
    // make it 1.
    if (lower != 0) lower = (lower - 1) / d.interval.max + 1;
  }
  // Dividing by exactly 1 leaves the count itself, so only then does its symbol still fit the
  // result.
  const core::symbol_ref symbol = equals_value(d, 1) ? r.symbol : core::symbol_ref{};
  core::dimension result;
  // Crossed ends mean that no whole length fits: counts of 5 to 7 over 4 give 2 as the lower and 1
  // as the upper end. The caller tests for the empty interval.
  result.interval = (lower == largest && upper == largest) ? core::interval_empty()
                    : lower > upper                        ? core::interval_empty()
                                                           : core::interval_make(lower, upper);
  result.symbol = symbol;
  return result;
}

void count_balance_merge_symbols(const count_balance& b) {
  // The merged dimension and the success flag are both dropped; the call is made for what merging
  // does to the symbols.
  core::dimension merged;
  core::dimension a = b.input_dynamic_product;
  core::dimension c = b.output_dynamic_product;
  (void)core::dimension_merge(merged, a, c);
}

[[noreturn]] void shape_failure(const graph::node_base& node,
                                const std::vector<core::partial_shape>& input_shapes, const char* condition,
                                const std::string& message) {
  graph::check_failure_with_input(__FILE__, __LINE__, condition, node, input_shapes, message);
}

}  // namespace

reshape_target target_shape_from_bounds(const graph::node_base& node,
                                        const std::vector<value_bounds>& pairs) {
  reshape_target target;
  std::vector<core::dimension> dims;
  dims.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::int64_t lo = pairs[i].lower;
    const std::int64_t hi = pairs[i].upper;
    // The position is recorded here, and the pair still adds an entry below so that dims keeps one
    // dimension per element.
    if (lo == -1 && hi == -1) {
      INFERIUM_NODE_CHECK(node, target.infer_position == -1,
                          "the target shape marks more than one dimension (", target.infer_position, " and ",
                          i, ") to infer");
      target.infer_position = static_cast<std::int64_t>(i);
    }
    // A pair that is negative throughout, such as (-5, -2), is an error, while (-5, 7) may still
    // turn out valid and becomes an unrestricted dimension.
    if (lo < -1 || (lo == -1 && hi < -1)) {
      INFERIUM_NODE_CHECK(node, !(lo < 0 && hi < 0), "target shape element ", i, " has the bounds (", lo,
                          ", ", hi, "): a length cannot be negative");
      dims.emplace_back();
    } else {
      dims.push_back(core::dimension_from_bounds(lo, hi));
    }
  }
  target.dims = core::partial_shape_from_dimensions(std::move(dims));
  return target;
}

void attach_target_value_symbols(const graph::node_base& node, reshape_target& target) {
  if (node.input_count() < 2) return;
  const std::vector<core::symbol_ref>& symbols = node.input_descriptor(1).value_symbols();
  // Only a list with one symbol per target element is attached.
  if (symbols.empty() || symbols.size() != core::partial_shape_static_rank(target.dims)) return;
  std::vector<core::dimension> dims = core::partial_shape_dimensions(target.dims);
  for (std::size_t k = 0; k < dims.size(); ++k) core::dimension_set_symbol(dims[k], symbols[k]);
  target.dims = core::partial_shape_from_dimensions(std::move(dims));
}

std::vector<core::partial_shape> shape_reinterpret_shape_infer(
    const graph::node_base& node, bool zero_copies_input_dim,
    const std::vector<core::partial_shape>& input_shapes, const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "shape reinterpretation takes two input shapes, not ",
                      input_shapes.size());
  const core::partial_shape& data = input_shapes[0];
  const core::dimension rank_data = core::partial_shape_rank(data);
  const core::dimension rank_target = core::partial_shape_rank(input_shapes[1]);
  if (!core::dimension_compatible(rank_target, core::dimension_from_length(0)) &&
      !core::dimension_compatible(rank_target, core::dimension_from_length(1))) {
    shape_failure(
        node, input_shapes, "target rank 0 or 1",
        core::message_parts("the target shape must be a scalar or a one-dimensional list, not of rank ",
                            rank_target));
  }
  const optional_bound_list pairs = input_bounds_as_partial_shape(node, 1, accessor);
  if (!pairs.found) {
    if (core::dimension_is_static(rank_target) && core::dimension_length(rank_target) == 1) {
      const core::dimension& length = core::partial_shape_at(input_shapes[1], 0);
      // dimension_from_bounds takes -1 for a missing upper bound. The target's own length is the
      // output's rank, so a list of shape [3] gives three unknown dimensions.
      const std::int64_t upper = length.interval.max == largest ? -1 : length.interval.max;
      return {core::partial_shape_dynamic_of_rank(core::dimension_from_bounds(length.interval.min, upper))};
    }
    if (core::dimension_is_static(rank_target)) {
      if (!core::dimension_compatible(rank_data, core::dimension_from_length(0))) {
        shape_failure(node, input_shapes, "data rank compatible with 0",
                      "a scalar target shape makes a scalar, but the data is not one");
      }
      return {core::partial_shape_make_empty()};
    }
    return {core::partial_shape_make_dynamic()};
  }

  reshape_target target = target_shape_from_bounds(node, pairs.values);
  attach_target_value_symbols(node, target);
  // A scalar target is read as a one-element list, which must hold 1; the output then has no
  // dimensions.
  if (rank_target.interval.max == 0) {
    INFERIUM_NODE_CHECK(node,
                        core::partial_shape_static_rank(target.dims) == 1 &&
                            equals_value(core::partial_shape_at(target.dims, 0), 1),
                        "a scalar target shape must hold the value 1");
    target.dims = core::partial_shape_make_empty();
    target.infer_position = -1;
  }
  const bool z = zero_copies_input_dim;
  const std::vector<core::dimension>& t_dims = core::partial_shape_dimensions(target.dims);
  count_balance balance;
  std::vector<core::dimension> out;
  out.reserve(t_dims.size());
  if (core::dimension_is_static(rank_data)) {
    const std::vector<core::dimension>& d_dims = core::partial_shape_dimensions(data);
    const std::size_t n = d_dims.size();
    std::size_t cursor = 0;
    // With data [2, 3, 4], the target [0, -1] and copying on, the 2 is copied and joins neither
    // side, 3 and 4 become input factors, and the open place later receives 12 / 1 = 12, giving
    // [2, 12].
    for (std::size_t i = 0; i < t_dims.size(); ++i) {
      const core::dimension& t = t_dims[i];
      const bool zero_hit = z && equals_value(t, 0);
      if (static_cast<std::int64_t>(i) == target.infer_position) {
        out.emplace_back();
      } else if (zero_hit) {
        // This must come before d_dims[i] is read: a copied zero needs a data dimension at the
        // same position.
        if (i >= n) {
          shape_failure(
              node, input_shapes, "copied zero within the data rank",
              core::message_parts("target shape element ", i, " copies a data dimension the data (rank ", n,
                                  ") does not have"));
        }
        out.push_back(d_dims[i]);
      } else {
        out.push_back(t);
        balance.output_factors.push_back(t);
      }
      if (cursor < n) {
        if (!zero_hit) balance.input_factors.push_back(d_dims[cursor]);
        ++cursor;
      }
    }
    for (; cursor < n; ++cursor) balance.input_factors.push_back(d_dims[cursor]);
  } else {
    for (const core::dimension& t : t_dims) {
      if (z && equals_value(t, 0)) {
        out.emplace_back();
        // With unknown data rank the copied length is unknown too, so both products become
        // unrestricted instead of taking a definite factor.
        balance.input_dynamic_product = core::dimension{};
        balance.output_dynamic_product = core::dimension{};
      } else {
        out.push_back(t);
        balance.output_factors.push_back(t);
      }
    }
  }
  count_balance_reduce(balance);
  if (target.infer_position == -1) {
    // Equal static parts other than 0 mean that the dynamic parts must hold the same count; with 0
    // they may differ freely.
    if (core::interval_equal(balance.input_static_product.interval, balance.output_static_product.interval) &&
        !equals_value(balance.input_static_product, 0)) {
      count_balance_merge_symbols(balance);
    }
  } else {
    // Data [2, 3] with the target [0, -1] and copying off ends here, since no length times 0 makes
    // 6.
    INFERIUM_NODE_CHECK(
        node,
        !(equals_value(balance.output_static_product, 0) && !equals_value(balance.input_static_product, 0)),
        "a zero-length target dimension leaves no element for the data's elements");
    core::dimension inferred = inferred_dimension_from_balance(balance);
    INFERIUM_NODE_CHECK(
        node, equals_value(balance.output_static_product, 0) || !core::interval_is_empty(inferred.interval),
        "the data's element count is not a multiple of the target's other dimensions");
    out[static_cast<std::size_t>(target.infer_position)] = std::move(inferred);
  }
  core::partial_shape result = core::partial_shape_from_dimensions(std::move(out));
  if (core::partial_shape_is_static(data) && core::partial_shape_is_static(result)) {
    bool zero_present = false;
    for (const core::dimension& t : t_dims) zero_present = zero_present || equals_value(t, 0);
    // Factors cancelled on both sides do not matter to this comparison: data [2, 3] against [2, 4]
    // compares 3 with 4. An inferred dimension has already been through the division above.
    if (!(zero_present && z) && target.infer_position == -1 &&
        !core::interval_equal(balance.input_static_product.interval,
                              balance.output_static_product.interval)) {
      shape_failure(
          node, input_shapes, "equal element counts",
          core::message_parts("the output shape ", result, " does not hold the data's element count"));
    }
  }
  return {std::move(result)};
}

}  // namespace inferium::ops
