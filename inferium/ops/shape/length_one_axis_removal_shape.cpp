/*
 * Works out the shape left after removing axes of length one and copies the data under that shape.
 * Both public rules forward to one function and differ only in whether an uncertain listed axis
 * makes the rank dynamic. That function first settles which axes are meant, then decides dimension
 * by dimension. For evaluation, tensor shapes are first turned into partial shapes, the rule runs
 * on them, and the writer accepts the result only if it is static.
 */
#include "inferium/ops/shape/length_one_axis_removal_shape.hpp"

#include <cstring>
#include <set>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

namespace {

// True for exactly 1, for a range that contains 1 and for an unbounded dimension; 2 or the range
// 3..8 gives false.
bool may_be_one(const core::dimension& d) {
  return core::dimension_compatible(d, core::dimension_from_length(1));
}
bool single_value(const core::dimension& d) { return core::dimension_is_static(d); }

std::vector<core::partial_shape> removal_shape(const graph::node_base& node,
                                               const std::vector<core::partial_shape>& input_shapes,
                                               const tensor_accessor& accessor,
                                               bool dynamic_on_uncertain_axes) {
  INFERIUM_CHECK(!input_shapes.empty(), "axis removal needs the data shape");
  const core::partial_shape& data = input_shapes[0];
  const bool rank_known = core::partial_shape_rank_is_static(data);
  bool has_axes = false;
  std::set<std::int64_t> axes;
  if (input_shapes.size() == 1) {
    // An empty set together with has_axes means that each dimension of 1 goes. A constant but
    // empty axes list ends in the same state.
    has_axes = true;
  } else if (input_shapes.size() == 2) {
    const core::partial_shape& axes_shape = input_shapes[1];
    const bool axes_static = core::partial_shape_is_static(axes_shape);
    if (axes_static) {
      const auto axes_rank = static_cast<std::int64_t>(core::partial_shape_static_rank(axes_shape));
      INFERIUM_NODE_CHECK(node, axes_rank == 0 || axes_rank == 1,
                          "the axes input must be a scalar or a one-dimensional list, not of rank ",
                          axes_rank);
    }
    optional_value_list<std::int64_t> values;
    // The values are looked up only when the data rank is known, since negative axes cannot be
    // resolved without it.
    if (rank_known && axes_static) values = input_constant_values(node, 1, accessor);
    if (values.found) {
      graph::normalize_axes_checked(values.values, core::partial_shape_rank(data), &node);
      // The set drops repeats after normalization: for rank 3, [-1,2] becomes {2}, so one axis is
      // removed and not two.
      axes.insert(values.values.begin(), values.values.end());
      has_axes = true;
    } else if (rank_known && axes_static && core::partial_shape_static_rank(data) > 0) {
      // The product is 1 for a scalar, which has no lengths, as well as for a list of one. An
      // unknown list of two or more axes falls through to a dynamic rank, because repeats may make
      // it remove fewer dimensions than it has entries.
      std::uint64_t count = 1;
      for (std::uint64_t length : core::partial_shape_to_lengths(axes_shape)) count *= length;
      if (count == 1) {
        // One axis of unknown value: it removes a dimension only when one may be 1.
        for (const core::dimension& d : core::partial_shape_dimensions(data)) {
          if (may_be_one(d)) {
            const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(data));
            // Which dimension goes is unknown, so only the rank is kept: {1,3,4} gives two dynamic
            // dimensions. The rank was checked to be above 0, so the subtraction cannot go
            // negative.
            return {core::partial_shape_dynamic_of_rank(core::dimension_from_length(rank - 1))};
          }
        }
        return {data};
      }
    }
  } else {
    INFERIUM_NODE_CHECK(node, false, "axis removal takes one or two inputs, not ", input_shapes.size());
  }
  if (!rank_known || !has_axes) return {core::partial_shape_make_dynamic()};
  const std::vector<core::dimension>& dims = core::partial_shape_dimensions(data);
  if (dynamic_on_uncertain_axes) {
    // Has no effect when the axes set is empty; that case makes its own uncertainty test below.
    for (std::size_t i = 0; i < dims.size(); ++i) {
      if (!single_value(dims[i]) && may_be_one(dims[i]) && axes.count(static_cast<std::int64_t>(i)) != 0) {
        return {core::partial_shape_make_dynamic()};
      }
    }
  }
  std::vector<core::dimension> out;
  if (axes.empty()) {
    for (const core::dimension& d : dims) {
      // This pass must finish before anything is collected, as a single uncertain dimension
      // already leaves the output rank open: {1,?,3} could become {3} or keep the middle one.
      if (!single_value(d) && may_be_one(d)) return {core::partial_shape_make_dynamic()};
    }
    for (const core::dimension& d : dims) {
      if (!may_be_one(d)) out.push_back(d);
    }
  } else {
    // For {1..5,1,4} with axes {0,2}, the range is dropped, the unlisted 1 stays and the 4 stays
    // because it cannot be 1, giving {1,4}.
    for (std::size_t i = 0; i < dims.size(); ++i) {
      // A listed axis whose dimension cannot be 1 is kept without complaint.
      if (axes.count(static_cast<std::int64_t>(i)) != 0 && may_be_one(dims[i])) continue;
      out.push_back(dims[i]);
    }
  }
  return {core::partial_shape_from_dimensions(std::move(out))};
}

}  // namespace

std::vector<core::partial_shape> infer_length_one_axis_removal_shape_v1(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  return removal_shape(node, input_shapes, accessor, false);
}

std::vector<core::partial_shape> infer_length_one_axis_removal_shape_v2(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor, bool dynamic_on_uncertain_axes) {
  return removal_shape(node, input_shapes, accessor, dynamic_on_uncertain_axes);
}

std::vector<core::partial_shape> tensor_shapes_as_partial_shapes(const graph::tensor_list& tensors) {
  std::vector<core::partial_shape> shapes;
  shapes.reserve(tensors.size());
  for (const core::tensor_handle& t : tensors) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  return shapes;
}

bool write_length_one_axis_removal_output(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                          const core::partial_shape& shape) {
  INFERIUM_CHECK(outputs.size() == 1, "axis removal writes one output tensor, not ", outputs.size());
  INFERIUM_CHECK(!inputs.empty(), "axis removal reads the data tensor");
  INFERIUM_CHECK(core::partial_shape_is_static(shape), "axis removal of tensors gave the shape ", shape);
  // The shape has to be set first, because the byte size compared below is that of the newly
  // shaped output.
  core::tensor_handle_set_shape(outputs[0], core::partial_shape_to_lengths(shape));
  const std::uint64_t bytes = core::tensor_handle_byte_size(outputs[0]);
  INFERIUM_CHECK(bytes == core::tensor_handle_byte_size(inputs[0]), "axis removal writes ", bytes,
                 " bytes from data of ", core::tensor_handle_byte_size(inputs[0]));
  // An empty tensor may have no data pointer, and memcpy requires valid pointers even for zero
  // bytes.
  if (bytes != 0)
    std::memcpy(core::tensor_handle_data(outputs[0]), core::tensor_handle_data(inputs[0]), bytes);
  return true;
}

}  // namespace inferium::ops
