/*
 * Works out the output shape of a reduction and gives a less exact answer as less is known: exact
 * dimensions, then only the rank, then a fully dynamic shape. infer_reduction_output_shape passes
 * a node's own input shapes to infer_reduction_shapes, which leaves the exact case to
 * reduced_partial_shape. reduction_axes_of stands apart and reads constant axes as a set.
 */
#include "inferium/ops/framework/two_input_op_base.hpp"

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

core::partial_shape reduced_partial_shape(const core::partial_shape& data,
                                          const std::vector<std::int64_t>& axes, bool keep_dims) {
  // Data {2, 3, 4} over axes {1, 1} gives {2, 1, 4} when dimensions are kept and {2, 4} when they
  // are not. The axes must already be non-negative, because they are compared with plain indexes.
  const std::set<std::int64_t> listed(axes.begin(), axes.end());
  const std::vector<core::dimension>& dims = core::partial_shape_dimensions(data);
  std::vector<core::dimension> out;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const bool reduced = listed.count(static_cast<std::int64_t>(i)) != 0;
    if (!reduced) {
      out.push_back(dims[i]);
    } else if (keep_dims) {
      out.push_back(core::dimension_from_length(1));
    }
  }
  return core::partial_shape_from_dimensions(std::move(out));
}

std::vector<core::partial_shape> infer_reduction_shapes(const graph::node_base& node, bool keep_dims,
                                                        const std::vector<core::partial_shape>& input_shapes,
                                                        const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2,
                      "a reduction shape needs the data and axes shapes, not ", input_shapes.size(),
                      " shapes");
  const core::partial_shape& data = input_shapes[0];
  const core::partial_shape& axes_shape = input_shapes[1];
  const core::dimension data_rank = core::partial_shape_rank(data);
  const core::dimension axes_rank = core::partial_shape_rank(axes_shape);
  // The test is for compatibility, not equality, so an axes rank that is still unknown passes.
  INFERIUM_NODE_CHECK(node,
                      core::dimension_compatible(axes_rank, core::dimension_from_length(0)) ||
                          core::dimension_compatible(axes_rank, core::dimension_from_length(1)),
                      "reduction axes must be a scalar or a one-dimensional list, not of shape ", axes_shape);
  optional_value_list<std::int64_t> axes = input_constant_values(node, 1, accessor);
  // Both facts are needed, since a negative axis has a position only within a known rank: for rank
  // 3, -1 becomes 2. The values are normalised in place before the shape is built from them.
  if (core::dimension_is_static(data_rank) && axes.found) {
    graph::normalize_axes_checked(axes.values, data_rank, &node);
    return {reduced_partial_shape(data, axes.values, keep_dims)};
  }
  // Keeping reduced dimensions preserves the rank whatever the axes are, so the rank survives even
  // though no single dimension is known.
  if (keep_dims) return {core::partial_shape_dynamic_of_rank(data_rank)};
  if (core::partial_shape_is_static(axes_shape)) {
    // The product starts at 1, so a scalar axes shape {} counts as one axis, just as {1} does. One
    // axis turns data of rank 4 into rank 3. A longer list falls through to the dynamic shape,
    // because it may name the same axis twice.
    std::uint64_t count = 1;
    for (std::uint64_t length : core::partial_shape_to_lengths(axes_shape)) count *= length;
    if (count == 1) {
      // A scalar reduced over its one accepted axis (0) stays a scalar.
      if (core::dimension_is_static(data_rank) && core::dimension_length(data_rank) == 0) return {data};
      return {core::partial_shape_dynamic_of_rank(
          core::dimension_subtract(data_rank, core::dimension_from_length(1)))};
    }
  }
  return {core::partial_shape_make_dynamic()};
}

void infer_reduction_output_shape(const graph::node_base& node, core::partial_shape& output, bool keep_dims) {
  const std::vector<core::partial_shape> shapes = {node.input_partial_shape(0), node.input_partial_shape(1)};
  // With the empty accessor, axes values can come only from a constant producer of input 1.
  output = infer_reduction_shapes(node, keep_dims, shapes, empty_tensor_accessor())[0];
}

std::set<std::uint64_t> reduction_axes_of(const graph::node_base& node) {
  std::set<std::uint64_t> result;
  std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(node.input_source_node(1));
  // A constant with no elements also ends in an empty set, so a caller cannot tell the two cases
  // apart from the result.
  if (!constant) return result;
  std::vector<std::int64_t> values =
      graph::values_as_int64(constant->element_type(), constant->data(), constant->element_count());
  const core::dimension rank = core::partial_shape_rank(node.input_partial_shape(0));
  // With rank 3, the constant {-1, 0} is mapped to {2, 0} and returned as the ordered set {0, 2}.
  if (core::dimension_is_static(rank)) graph::normalize_axes_checked(values, rank, &node);
  for (std::int64_t v : values) result.insert(static_cast<std::uint64_t>(v));
  return result;
}

}  // namespace inferium::ops
