/*
 * Builds the predicates as closures that own copies of their parameters and read the graph only
 * when they are called. A predicate therefore judges the shape, element type and readers the
 * output has at match time, not when the pattern was built. The shape tests share two file-local
 * helpers, one deciding whether an interval holds a single value and one turning a rank into a
 * plain number. They check the rank before reading a dimension, so a dynamic rank or an index past
 * the end makes the test fail.
 */
#include "inferium/transformations/pattern/output_predicates.hpp"

#include <algorithm>
#include <utility>

#include "inferium/core/partial_shape.hpp"

namespace inferium::transformations {

namespace {

// A single possible value: the upper bound is bounded and equals the lower one.
bool has_one_value(const core::dimension& d) {
  // Bounds 5..5 pass and 2..8 fails. The unbounded test is separate so that an interval with both
  // bounds at the unbounded marker is not taken for a single value.
  return d.interval.max != core::interval_unbounded && d.interval.max == d.interval.min;
}

const core::partial_shape& shape_of(const graph::output_port& output) {
  return output.node()->output_partial_shape(output.index());
}

std::uint64_t reader_count(const graph::output_port& output) {
  return output.node()->output_target_inputs(output.index()).size();
}

// The static rank, or -1 when the rank is dynamic.
std::int64_t static_rank_or_minus_one(const core::partial_shape& shape) {
  // The -1 keeps a dynamic rank apart from rank 0, which is static, so callers test for a negative
  // number and not for zero.
  const core::dimension rank = core::partial_shape_rank(shape);
  return has_one_value(rank) ? rank.interval.min : -1;
}

}  // namespace

bool always_true_output_predicate(const graph::output_port&) { return true; }

output_predicate predicate_or_always_true(node_predicate predicate) {
  // Emptiness is tested once, when the predicate is built; calling an empty std::function inside
  // the closure would throw instead of accepting.
  if (!predicate) return always_true_output_predicate;
  return [predicate = std::move(predicate)](const graph::output_port& output) {
    return predicate(output.node_shared());
  };
}

output_predicate output_predicate_with_value(std::uint64_t count) {
  return [count](const graph::output_port& output) { return reader_count(output) == count; };
}

output_predicate output_predicate_consumers_above(std::uint64_t count) {
  return [count](const graph::output_port& output) { return reader_count(output) > count; };
}

output_predicate output_predicate_fixed_a() {
  return [](const graph::output_port& output) { return static_rank_or_minus_one(shape_of(output)) >= 0; };
}

output_predicate output_predicate_fixed_b() {
  return [](const graph::output_port& output) { return core::partial_shape_is_static(shape_of(output)); };
}

output_predicate output_predicate_with_object(const core::dimension& rank) {
  return [rank](const graph::output_port& output) {
    // This is equality of bounds, not compatibility: asking for rank 4 rejects an output whose
    // rank is 2..4.
    return core::interval_equal(core::partial_shape_rank(shape_of(output)).interval, rank.interval);
  };
}

output_predicate output_predicate_dimension_static(std::int64_t index) {
  return [index](const graph::output_port& output) {
    const core::partial_shape& shape = shape_of(output);
    const std::int64_t rank = static_rank_or_minus_one(shape);
    // The order matters: the dimension is read only once the index is known to be in range. With
    // rank 4, index 3 is read and index 4 fails; a dynamic rank is -1 here and fails for every
    // index.
    return index >= 0 && rank > index && has_one_value(core::partial_shape_at(shape, index));
  };
}

output_predicate output_predicate_dimensions_static(std::vector<std::uint64_t> indices) {
  return [indices = std::move(indices)](const graph::output_port& output) {
    const core::partial_shape& shape = shape_of(output);
    const std::int64_t rank = static_rank_or_minus_one(shape);
    // Must precede the cast below, where -1 would become the largest unsigned value and let every
    // index through.
    if (rank < 0) return false;
    for (std::uint64_t i : indices) {
      if (i >= static_cast<std::uint64_t>(rank)) return false;
    }
    // Reached only when all indices are in range: rank 3 with indices 0 and 3 has already failed.
    // An empty list passes for any static rank.
    for (std::uint64_t i : indices) {
      if (!has_one_value(core::partial_shape_at(shape, static_cast<std::int64_t>(i)))) return false;
    }
    return true;
  };
}

output_predicate output_predicate_element_type(core::element_type type) {
  return [type](const graph::output_port& output) {
    return output.node()->output_element_type(output.index()) == type;
  };
}

output_predicate output_predicate_element_type_in(std::vector<core::element_type> types) {
  return [types = std::move(types)](const graph::output_port& output) {
    const core::element_type type = output.node()->output_element_type(output.index());
    return std::find(types.begin(), types.end(), type) != types.end();
  };
}

output_predicate output_predicate_all(std::vector<output_predicate> predicates) {
  return [predicates = std::move(predicates)](const graph::output_port& output) {
    for (const output_predicate& predicate : predicates) {
      if (!predicate(output)) return false;
    }
    return true;
  };
}

}  // namespace inferium::transformations
