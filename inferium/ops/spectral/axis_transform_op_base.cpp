#include "inferium/ops/spectral/axis_transform_op_base.hpp"

#include <limits>
#include <set>

#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

namespace {

bool real_data_type(core::element_type t) {
  using C = core::element_code;
  return t.id() == C::bf16 || t.id() == C::f16 || t.id() == C::f32 || t.id() == C::dynamic;
}

bool index_type(core::element_type t) {
  using C = core::element_code;
  return t.id() == C::i32 || t.id() == C::i64 || t.id() == C::dynamic;
}

void rank_checks(const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
                 std::int64_t kind) {
  const auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(shapes[0]));
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, r >= kind,
                                  "The transformed data must have a rank of at least ", kind,
                                  " for this transform");
  if (kind == axis_transform_pair_kind) {
    INFERIUM_NODE_CHECK_WITH_INPUTS(
        node, shapes,
        core::dimension_compatible(core::partial_shape_at(shapes[0], r - 1), core::dimension_from_length(2)),
        "The last dimension of the data must hold pairs (length 2)");
  }
  if (core::partial_shape_is_static(shapes[1]) && core::partial_shape_static_rank(shapes[1]) == 1) {
    const std::int64_t m = core::dimension_length(core::partial_shape_at(shapes[1], 0));
    if (kind == axis_transform_plain_kind) {
      INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, m <= r,
                                      "The transform names more axes than the data has");
    } else {
      INFERIUM_NODE_CHECK_WITH_INPUTS(
          node, shapes, m < r, "The transform must name fewer axes than the data has (the last holds pairs)");
    }
  }
}

void axes_checks(const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
                 std::vector<std::int64_t>& axes, std::int64_t kind) {
  if (core::partial_shape_rank_is_static(shapes[1])) {
    auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(shapes[0]));
    if (kind == axis_transform_pair_kind) --r;
    graph::normalize_axes_checked(axes, core::dimension_from_length(r), &node);
  }
  const std::set<std::int64_t> distinct(axes.begin(), axes.end());
  INFERIUM_NODE_CHECK(node, distinct.size() == axes.size(), "The transformed axes must be distinct");
}

}  // namespace

void axis_transform_element_type_checks(const graph::node_base& node) {
  const std::uint64_t n = node.input_count();
  INFERIUM_NODE_CHECK(node, n == 2 || n == 3, "A transform takes two or three inputs, not ", n);
  INFERIUM_NODE_CHECK(node, real_data_type(node.input_element_type(0)),
                      "The transformed data must be of type bf16, f16 or f32");
  INFERIUM_NODE_CHECK(node, index_type(node.input_element_type(1)),
                      "The transform axes must be of type i32 or i64");
  if (n == 3) {
    INFERIUM_NODE_CHECK(node, index_type(node.input_element_type(2)),
                        "The transform sizes must be of type i32 or i64");
  }
}

void axis_transform_common_checks(const graph::node_base& node,
                                  const std::vector<core::partial_shape>& shapes,
                                  std::vector<std::int64_t>* axes, std::int64_t kind) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3,
                      "A transform takes two or three inputs, not ", shapes.size());
  if (core::partial_shape_rank_is_static(shapes[0])) {
    rank_checks(node, shapes, kind);
    if (axes != nullptr) axes_checks(node, shapes, *axes, kind);
  }
  INFERIUM_NODE_CHECK_WITH_INPUTS(
      node, shapes,
      core::dimension_compatible(core::partial_shape_rank(shapes[1]), core::dimension_from_length(1)),
      "The transform axes must be a list (rank 1)");
  if (shapes.size() == 3) {
    INFERIUM_NODE_CHECK_WITH_INPUTS(
        node, shapes,
        core::dimension_compatible(core::partial_shape_rank(shapes[2]), core::dimension_from_length(1)),
        "The transform sizes must be a list (rank 1)");
    if (core::partial_shape_is_static(shapes[1]) && core::partial_shape_is_static(shapes[2]) &&
        core::partial_shape_static_rank(shapes[1]) == 1 && core::partial_shape_static_rank(shapes[2]) == 1) {
      INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes,
                                      core::dimension_compatible(core::partial_shape_at(shapes[2], 0),
                                                                 core::partial_shape_at(shapes[1], 0)),
                                      "The transform needs one size per axis");
    }
  }
}

void axis_transform_apply_sizes(const graph::node_base& node, core::partial_shape& output,
                                const std::vector<std::int64_t>& axes, const tensor_accessor& accessor) {
  const optional_bound_list sizes = input_bounds_as_partial_shape(node, 2, accessor);
  if (!sizes.found) {
    const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(output));
    for (const std::int64_t axis : axes) {
      INFERIUM_NODE_CHECK(node, axis >= 0 && axis < rank, "Transform axis ", axis,
                          " is outside the output rank ", rank);
    }
    for (const std::int64_t axis : axes) core::partial_shape_at_mutable(output, axis) = core::dimension{};
    return;
  }
  // Lists of dynamic length pass the shape checks; their known values must still pair up.
  INFERIUM_NODE_CHECK(node, sizes.values.size() == axes.size(), "The transform has ", axes.size(),
                      " axes but ", sizes.values.size(), " sizes");
  std::vector<core::symbol_ref> symbols;
  if (node.input_count() > 2) symbols = node.input_descriptor(2).value_symbols();
  constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
  const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(output));
  for (const std::int64_t axis : axes) {
    INFERIUM_NODE_CHECK(node, axis >= 0 && axis < rank, "Transform axis ", axis,
                        " is outside the output rank ", rank);
  }
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const value_bounds pair = sizes.values[i];
    if (pair.lower == -1 && pair.upper == -1) continue;
    INFERIUM_NODE_CHECK(node, pair.upper >= -1, "Transform size ", i, " is ", pair.upper,
                        "; a size is a length or -1");
    const std::int64_t lower = pair.lower < 0 ? 0 : pair.lower;
    const std::int64_t upper = pair.upper == unlimited ? -1 : pair.upper;
    core::dimension d = core::dimension_from_bounds(lower, upper);
    if (symbols.size() >= axes.size() && symbols[i] != nullptr) core::dimension_set_symbol(d, symbols[i]);
    core::partial_shape_at_mutable(output, axes[i]) = d;
  }
}

std::vector<core::partial_shape> axis_transform_output_shapes(const graph::node_base& node,
                                                              const std::vector<core::partial_shape>& shapes,
                                                              const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3,
                      "A transform takes two or three inputs, not ", shapes.size());
  optional_value_list<std::int64_t> axes = input_constant_values(node, 1, accessor);
  axis_transform_common_checks(node, shapes, axes.found ? &axes.values : nullptr, axis_transform_pair_kind);
  core::partial_shape result = shapes[0];
  if (shapes.size() == 2 || !core::partial_shape_rank_is_static(result)) return {result};
  if (axes.found) {
    axis_transform_apply_sizes(node, result, axes.values, accessor);
  } else {
    const auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(result));
    for (std::int64_t a = 0; a + 1 < r; ++a) core::partial_shape_at_mutable(result, a) = core::dimension{};
  }
  return {result};
}

void axis_transform_op_base::validate_axis_transform() {
  axis_transform_element_type_checks(*this);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, input_element_type(0),
                  axis_transform_output_shapes(*this, shapes, empty_tensor_accessor())[0]);
}

}  // namespace inferium::ops
