/*
 * Holds the shape comparisons, constant readers and replacement routines used by simplifications
 * of reshape, squeeze, unsqueeze and gather nodes. The fold functions look at a node and its
 * producer, work out which unit axes the pair adds or removes in total, and put one node in place
 * of the two or bypass both. Shapes are compared loosely, with two non-static dimensions counting
 * as alike, so replacements for shapes with several unknown dimensions are built first and their
 * inferred shape is checked before the graph is edited. The bool results tell whether the rewrite
 * took place, and the functions that read a rank expect it to be static.
 */
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"

#include <limits>

#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/gather/gather_op_base.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"

namespace inferium::transformations {

namespace {

// These types have no numeric values to convert. Callers answer them with an empty list or a false
// comparison instead of attempting the read.
bool readable_as_numbers(core::element_type type) {
  return type != core::element_type_undefined && type != core::element_type_dynamic &&
         type != core::element_type_string;
}

// The rank must be static. It is returned signed so that it can be mixed with negative axes
// without conversion trouble.
std::int64_t rank_length(const core::partial_shape& shape) {
  return static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
}

bool dimension_is_unit(const core::dimension& d) {
  return core::dimension_is_static(d) && core::dimension_length(d) == 1;
}

// The walk shared by removed_unit_axes and inserted_unit_axes: positions of `longer` whose static
// unit dimension has no alike partner in `shorter`.
std::vector<std::int64_t> unpaired_unit_axes(const core::partial_shape& longer,
                                             const core::partial_shape& shorter) {
  const std::int64_t n = rank_length(longer);
  const std::int64_t m = rank_length(shorter);
  std::vector<std::int64_t> axes;
  std::int64_t j = 0;
  for (std::int64_t a = 0; a < n; ++a) {
    const core::dimension& d = core::partial_shape_at(longer, a);
    if (j < m && dimensions_alike(d, core::partial_shape_at(shorter, j))) {
      ++j;
    } else if (dimension_is_unit(d)) {
      axes.push_back(a);
    }
  }
  return axes;
}

// Each dimension must be static, as its single length is read without a test.
std::vector<std::int64_t> static_lengths_signed(const core::partial_shape& shape) {
  std::vector<std::int64_t> lengths;
  for (const core::dimension& d : core::partial_shape_dimensions(shape))
    lengths.push_back(core::dimension_length(d));
  return lengths;
}

bool node_feeds_graph_output(const graph::node_ptr& node) {
  return node->output_count() > 0 && graph::output_feeds_result(node->output_port(0));
}

}  // namespace

// Keeps the index of the producer's output, so an input fed by the second output of a node is not
// mistaken for its first.
graph::output_port input_source_port(const graph::node_ptr& node, std::uint64_t i) {
  return graph::output_port(node->input_source_node(i), node->input_source(i).index());
}

// An empty result can mean an empty constant or an element type that is not numeric. Callers that
// index into the list have to test its size first.
std::vector<std::int64_t> constant_int64_values(const graph::constant_node& constant) {
  if (!readable_as_numbers(constant.element_type())) return {};
  return graph::constant_values_as_vector<std::int64_t>(constant);
}

bool constant_values_equal(const graph::node_ptr& a, const graph::node_ptr& b) {
  auto ca = graph::cast_to_constant(a);
  auto cb = graph::cast_to_constant(b);
  if (ca == nullptr || cb == nullptr) return false;
  if (!readable_as_numbers(ca->element_type()) || !readable_as_numbers(cb->element_type())) return false;
  // The shapes must match as well, so a scalar 1 and a one-element list {1} count as different.
  // The element types may differ, since the values are compared as i64.
  return ca->shape() == cb->shape() && constant_int64_values(*ca) == constant_int64_values(*cb);
}

// The number of lengths the interval admits: [2, 5] gives 4, a static length gives 1 and a
// reversed interval gives 0. A result of 1 is what the callers take as static.
std::int64_t dimension_value_count(const core::dimension& d) {
  const core::dimension_interval i = d.interval;
  // An open upper end is answered first, so that the marker for it does not enter the subtraction
  // below.
  if (i.max == core::interval_unbounded) {
    return i.min == core::interval_unbounded ? 0 : core::interval_unbounded;
  }
  if (i.max < i.min) return 0;
  return i.max - i.min + 1;
}

// Equal intervals are alike, and so are two dimensions that each admit more than one length, such
// as [1, 4] and [2, 9]. A static 3 and an unknown dimension are not alike. The result therefore
// says nothing about equal lengths at run time when both are unknown.
bool dimensions_alike(const core::dimension& a, const core::dimension& b) {
  if (core::interval_equal(a.interval, b.interval)) return true;
  return static_cast<std::uint64_t>(dimension_value_count(a)) > 1 &&
         static_cast<std::uint64_t>(dimension_value_count(b)) > 1;
}

bool partial_shapes_alike(const core::partial_shape& a, const core::partial_shape& b) {
  const bool sa = core::partial_shape_rank_is_static(a);
  const bool sb = core::partial_shape_rank_is_static(b);
  // Two unknown ranks are alike; one known and one unknown are not. Past these tests both ranks
  // can be read, and equal ranks keep the loop within both shapes.
  if (!sa && !sb) return true;
  if (sa != sb) return false;
  if (rank_length(a) != rank_length(b)) return false;
  for (std::int64_t i = 0; i < rank_length(a); ++i) {
    if (!dimensions_alike(core::partial_shape_at(a, i), core::partial_shape_at(b, i))) return false;
  }
  return true;
}

// The rank must be static unless the caller has tested it, which is why callers put the rank test
// in front. An interval that admits no length is counted too, as its count is not 1.
std::uint64_t count_non_static_dimensions(const core::partial_shape& shape) {
  if (core::partial_shape_is_static(shape)) return 0;
  std::uint64_t count = 0;
  const std::int64_t n = rank_length(shape);
  for (std::int64_t i = 0; i < n; ++i) count += dimension_value_count(core::partial_shape_at(shape, i)) != 1;
  return count;
}

std::vector<std::int64_t> removed_unit_axes(const core::partial_shape& a, const core::partial_shape& b) {
  return unpaired_unit_axes(a, b);
}

std::vector<std::int64_t> inserted_unit_axes(const core::partial_shape& x, const core::partial_shape& y) {
  // The roles are swapped here: an axis inserted on the way from x to y is one that y has and x
  // lacks.
  return unpaired_unit_axes(y, x);
}

// An axis of -1 on a rank-4 port becomes 3. With an unknown rank a negative axis comes back
// unchanged, and no range check is made, so a result may still be negative.
std::int64_t normalize_axis_for_port(std::int64_t axis, const graph::const_output_port& port) {
  const core::partial_shape& shape = port.partial_shape();
  if (axis < 0 && core::partial_shape_rank_is_static(shape)) return axis + rank_length(shape);
  return axis;
}

// Compares the axis of a concatenation with the single constant axis in input 1 of another node,
// and on request also demands that this axis has length 1 in the last output of that node.
bool input_axis_matches_node_axis(const graph::node_ptr& a, const graph::node_ptr& b, bool require_unit) {
  auto concat = cast_to_concatenate_op(a);
  if (concat == nullptr || b->input_count() < 2 || b->output_count() == 0) return false;
  auto constant = graph::cast_to_constant(b->input_source_node(1));
  if (constant == nullptr || constant->element_count() != 1) return false;
  const std::vector<std::int64_t> values = constant_int64_values(*constant);
  if (values.size() != 1) return false;
  const std::int64_t v = values[0];
  const std::int64_t attribute = concat->concat_axis();
  // Equal raw values match at once. Otherwise each is normalised against the rank of its own node:
  // -1 on a rank-3 concatenation is 2 and matches a stored 2.
  if (v != attribute && normalize_axis_for_port(attribute, concat->default_output_port_read_only()) !=
                            normalize_axis_for_port(v, b->output_port_read_only(0))) {
    return false;
  }
  if (!require_unit) return true;
  const core::partial_shape& last = b->output_partial_shape(b->output_count() - 1);
  if (!core::partial_shape_rank_is_static(last)) return false;
  const std::int64_t rank = rank_length(last);
  const std::int64_t index = v < 0 ? v + rank : v;
  if (index < 0 || index >= rank) return false;
  return dimension_is_unit(core::partial_shape_at(last, index));
}

// Puts a 1 back at position 1 of the target and compares with the data shape: target {2, 3}
// becomes {2, 1, 3}, which matches data of shape [2, 1, 3]. The comparison is literal, so a target
// holding -1 matches no static shape.
bool reshape_removes_axis_one(const graph::node_ptr& node) {
  if (node == nullptr || as_reshape_op(node) == nullptr || node->input_count() < 2) return false;
  auto constant = graph::cast_to_constant(node->input_source_node(1));
  if (constant == nullptr) return false;
  std::vector<std::int64_t> pattern = constant_int64_values(*constant);
  // The insertion below goes one past the first element, which needs at least one element to be
  // there.
  if (pattern.empty()) return false;
  bool has_zero = false;
  bool has_minus_one = false;
  for (std::int64_t v : pattern) {
    has_zero = has_zero || v == 0;
    has_minus_one = has_minus_one || v == -1;
  }
  if (has_zero && has_minus_one) return false;
  pattern.insert(pattern.begin() + 1, 1);
  const core::partial_shape& data = node->input_partial_shape(0);
  if (!core::partial_shape_is_static(data)) return false;
  return static_lengths_signed(data) == pattern;
}

bool squeeze_of_axis_one(const graph::node_ptr& node) {
  if (cast_to_squeeze_op(node) == nullptr || node->input_count() < 2) return false;
  auto constant = graph::cast_to_constant(node->input_source_node(1));
  if (constant == nullptr || constant->element_count() != 1) return false;
  const std::vector<std::int64_t> values = constant_int64_values(*constant);
  if (values.size() != 1) return false;
  // The axis is normalised against the input rank, because the squeezed output has fewer axes. On
  // rank-3 input, -2 becomes 1 and is accepted.
  return normalize_axis_for_port(values[0], node->input_source(0)) == 1;
}

// Declines when the first input of the new node comes straight from a graph input while output 0
// of the old node feeds a graph result. The old node then stays in place, and callers pass the
// false on as no change.
bool replace_node_keep_name_checked(const graph::node_ptr& old_node, const graph::node_ptr& new_node) {
  if (new_node->input_count() > 0) {
    const graph::node_base* source = new_node->input_source_node_ptr(0);
    if (source != nullptr && source->node_type_info().is_castable(graph::graph_input_node::type_info()) &&
        node_feeds_graph_output(old_node)) {
      return false;
    }
  }
  graph::replace_node_keep_name(old_node, new_node);
  return true;
}

// Expresses the node as one reshape to its own output shape, with -1 for the position that is not
// static: [2, ?, 5] gives the target {2, -1, 5}. A reshape can infer one length from the element
// count, so two unknown dimensions are turned away, as are scalars. This suits nodes that keep the
// elements and their order, such as squeeze and unsqueeze.
bool replace_with_static_reshape(const graph::node_ptr& node) {
  const core::partial_shape shape = node->output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(shape)) return false;
  const std::int64_t rank = rank_length(shape);
  if (rank == 0 || count_non_static_dimensions(shape) > 1) return false;
  std::vector<std::int64_t> target;
  bool has_empty = false;
  bool has_free = false;
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    target.push_back(dimension_value_count(d) == 1 ? core::dimension_length(d) : -1);
    has_empty = has_empty || target.back() == 0;
    has_free = has_free || target.back() == -1;
  }
  // With no elements a free position has no length to take: such a target is not a shape.
  if (has_empty && has_free) return false;
  auto target_constant = make_index_constant(target);
  const graph::node_ptr producer = node->input_source_node(0);
  // A producer of one of these kinds just relabels the axes, so its data can be read directly and
  // the new reshape does the work of both.
  const bool skip_producer =
      node_is_kind(producer) || node_is_squeeze_op(producer) || node_is_unsqueeze_op(producer);
  const graph::output_port data = skip_producer ? input_source_port(producer, 0) : input_source_port(node, 0);
  // With the flag false, a 0 in the target stands for a length of zero and is not replaced by the
  // input's dimension.
  auto reshape = ops::make_shape_reinterpret_op(data, target_constant->output_port(0), false);
  // The data may already have the wanted shape, for instance after a squeeze undone by an
  // unsqueeze. At most one dimension is unknown here and the element count is kept, so being alike
  // is enough to drop the reshape and let the readers take the data.
  if (partial_shapes_alike(data.partial_shape(), shape)) {
    return graph::replace_output_port(node->output_port(0), data);
  }
  return replace_node_keep_name_checked(node, reshape);
}

namespace {

// Builds the candidate first and lets its own shape inference judge the axis list. If the inferred
// shape is not alike the output of the node, the candidate is left unconnected and the graph stays
// as it was.
template <typename Make>
bool make_and_replace(const graph::output_port& data, const std::vector<std::int64_t>& axes,
                      const graph::node_ptr& node, Make make) {
  auto axes_constant = make_index_constant(axes);
  graph::node_ptr replacement = make(data, axes_constant->output_port(0));
  if (!partial_shapes_alike(node->output_partial_shape(0), replacement->output_partial_shape(0)))
    return false;
  return replace_node_keep_name_checked(node, replacement);
}

}  // namespace

bool make_squeeze_and_replace(const graph::output_port& data, const std::vector<std::int64_t>& axes,
                              const graph::node_ptr& node) {
  return make_and_replace(data, axes, node, [](const graph::output_port& d, const graph::output_port& a) {
    return graph::node_ptr(ops::make_length_one_axis_removal_op_v1(d, a));
  });
}

bool make_unsqueeze_and_replace(const graph::output_port& data, const std::vector<std::int64_t>& axes,
                                const graph::node_ptr& node) {
  return make_and_replace(data, axes, node, [](const graph::output_port& d, const graph::output_port& a) {
    return graph::node_ptr(ops::make_insert_unit_axes_op(d, a));
  });
}

// Recognises three gathers that copy everything: one that takes the single element of a unit axis
// and drops the axis, one over a unit axis that keeps the shape, and one whose indices count up
// through the whole axis. The first becomes a squeeze, the other two are bypassed.
bool simplify_gather(const graph::node_ptr& node) {
  auto gather = std::dynamic_pointer_cast<ops::gather_op_base>(cast_to_gather_family(node));
  if (gather == nullptr || node->input_count() < 3 || node->output_count() != 1) return false;
  const graph::output_port data = input_source_port(node, 0);
  const core::partial_shape& data_shape = data.partial_shape();
  const core::partial_shape& indices_shape = node->input_partial_shape(1);
  const core::partial_shape& output_shape = node->output_partial_shape(0);
  if (!core::partial_shape_is_static(data_shape) || !core::partial_shape_is_static(indices_shape) ||
      !core::partial_shape_is_static(output_shape)) {
    return false;
  }
  // The axis must be a constant holding a value inside the data rank.
  auto axis_constant = graph::cast_to_constant(node->input_source_node(2));
  if (axis_constant == nullptr || constant_int64_values(*axis_constant).empty()) return false;
  const std::int64_t a = gather->gather_axis_if_constant();
  const std::int64_t data_rank = rank_length(data_shape);
  // The axis is used as a subscript into the data shape below, so a negative or too large value
  // must stop here.
  if (a == ops::gather_unknown_axis || a < 0 || a >= data_rank) return false;
  const core::static_shape& d = data.static_shape();
  const core::static_shape& out = node->output_static_shape(0);
  auto indices = graph::cast_to_constant(node->input_source_node(1));
  if (d.size() != out.size()) {
    if (indices == nullptr || indices->element_count() == 0) return false;
    const std::vector<std::int64_t> v = constant_int64_values(*indices);
    if (v.empty()) return false;
    // For data [4, 1, 6], axis 1 and a scalar index 0 the output is [4, 6], which is the data with
    // axis 1 squeezed. The squeeze reuses the axis input of the gather.
    if (d[a] == 1 && indices->shape().size() <= 1 && v[0] == 0) {
      auto squeeze = ops::make_length_one_axis_removal_op_v1(data, input_source_port(node, 2));
      squeeze->set_given_name(node->given_name());
      graph::copy_runtime_attributes_node_to_node(node, squeeze);
      graph::replace_node(node, squeeze);
      return true;
    }
    return false;
  }
  // An axis of length 1 has one element to pick, so with an unchanged shape the indices need not
  // be constant.
  if (d[a] == 1 && d == out) return graph::replace_output_port(node->output_port(0), data);
  if (indices == nullptr) return false;
  const std::vector<std::int64_t> v = constant_int64_values(*indices);
  // Besides having as many indices as the axis is long, the values must be 0, 1, 2 and so on; a
  // permutation such as {1, 0} keeps the shape but reorders the data.
  if (v.size() != d[a] || d != out) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != static_cast<std::int64_t>(i)) return false;
  }
  return graph::replace_output_port(node->output_port(0), data);
}

// Folds a reshape with the reshape, squeeze or unsqueeze that feeds it. For [2, 3, 4] to [6, 4] to
// [24] the result is one reshape from [2, 3, 4] to [24]; if the second step led back to [2, 3, 4],
// the readers would take the original data.
bool fold_reshape_pair(const graph::node_ptr& node) {
  if (node->input_count() < 1 || node->output_count() != 1) return false;
  const graph::output_port in = input_source_port(node, 0);
  const core::partial_shape& in_shape = in.partial_shape();
  const core::partial_shape& out_shape = node->output_partial_shape(0);
  // A reshape keeps the element count, so one that goes from rank 1 to rank 1 changes nothing even
  // when the length is unknown. This test has to come before the demand for static shapes.
  if (core::partial_shape_rank_is_static(in_shape) && rank_length(in_shape) == 1 &&
      partial_shapes_alike(in_shape, out_shape)) {
    return graph::replace_output_port(node->output_port(0), in);
  }
  if (!core::partial_shape_is_static(in_shape) || !core::partial_shape_is_static(out_shape)) return false;
  const core::static_shape target = node->output_static_shape(0);
  if (in.static_shape() == target) return graph::replace_output_port(node->output_port(0), in);
  const graph::node_ptr producer = in.node_shared();
  if (!node_is_squeeze_op(producer) && !node_is_unsqueeze_op(producer) && !node_is_kind(producer))
    return false;
  // Folding is limited to a producer whose output has this node as its sole reader.
  if (producer->output_target_inputs(0).size() != 1 || producer->input_count() < 1) return false;
  const graph::output_port data = input_source_port(producer, 0);
  if (core::partial_shape_is_static(data.partial_shape()) && data.static_shape() == target) {
    return graph::replace_output_port(node->output_port(0), data);
  }
  std::vector<std::int64_t> target_values(target.begin(), target.end());
  auto target_constant = make_index_constant(target_values);
  auto reshape = ops::make_shape_reinterpret_op(data, target_constant->output_port(0), false);
  reshape->set_given_name(node->given_name());
  // The new node stands for both old ones and so takes the attributes of both.
  graph::copy_runtime_attributes_from_node_list({producer, node}, reshape);
  graph::replace_node(node, reshape);
  return true;
}

namespace {

// The node feeding input 1 (the axes), or none.
graph::node_ptr axes_source(const graph::node_ptr& node) {
  // The axes input is optional for a squeeze, so its presence is tested before it is read.
  return node->input_count() > 1 ? node->input_source_node(1) : nullptr;
}

}  // namespace

// Folds an unsqueeze with the squeeze or unsqueeze below it. Outputs with at most one unknown
// dimension go to the reshape form, and its answer is final; the pairwise branches are reached by
// outputs with an unknown rank, rank 0 or several unknown dimensions.
bool fold_unsqueeze_chain(const graph::node_ptr& node) {
  const core::partial_shape s = node->output_partial_shape(0);
  // The order of the tests matters: the rank and the dimensions may be read once the rank is known
  // to be static.
  if (core::partial_shape_rank_is_static(s) && rank_length(s) != 0 && count_non_static_dimensions(s) < 2) {
    return replace_with_static_reshape(node);
  }
  if (!node_is_unsqueeze_op(node) || node->input_count() < 2) return false;
  const graph::node_ptr q = node->input_source_node(0);
  if (q->input_count() < 1) return false;
  const graph::output_port q_data = input_source_port(q, 0);
  const core::partial_shape& x = q_data.partial_shape();
  if (node_is_squeeze_op(q)) {
    // Squeezing and unsqueezing the same axes cancel out. This works on the constants alone, so it
    // also applies when the ranks are unknown.
    if (q->input_count() > 1 && constant_values_equal(axes_source(q), axes_source(node))) {
      return graph::replace_output_port(node->output_port(0), q_data);
    }
    if (!core::partial_shape_rank_is_static(x) || !core::partial_shape_rank_is_static(s)) return false;
    const std::int64_t xr = rank_length(x);
    const std::int64_t sr = rank_length(s);
    if (sr > xr) {
      const std::vector<std::int64_t> axes = inserted_unit_axes(x, s);
      // Without this count an incomplete pairing would slip through. For x = [?, ?, 1] and s = [?,
      // ?, 1, 1] the axes are {3} and 1 + 3 equals 4; for x = [?, 1, ?] and s = [1, 1, ?, ?] two
      // axes are found, 2 + 3 is not 4, and the pair is kept.
      if (static_cast<std::int64_t>(axes.size()) + xr != sr) return false;
      return make_unsqueeze_and_replace(q_data, axes, node);
    }
    if (sr < xr) {
      const std::vector<std::int64_t> axes = removed_unit_axes(x, s);
      if (xr - static_cast<std::int64_t>(axes.size()) != sr) return false;
      return make_squeeze_and_replace(q_data, axes, node);
    }
    // Equal ranks with different axes mean that a unit axis moved, which neither a single squeeze
    // nor a single unsqueeze can express.
    return false;
  }
  if (node_is_unsqueeze_op(q)) {
    if (!core::partial_shape_rank_is_static(x) || !core::partial_shape_rank_is_static(s)) return false;
    // Two insertions become one over the axes of both: x = [?, ?] and s = [?, 1, ?, 1] give {1,
    // 3}. The shape check in the shared builder covers a pairing that does not work out.
    return make_unsqueeze_and_replace(q_data, inserted_unit_axes(x, s), node);
  }
  return false;
}

// The mirror image of the unsqueeze fold, with the same early turn to a reshape. Here the pair may
// remove more axes than it adds, add more than it removes, or cancel.
bool fold_squeeze_chain(const graph::node_ptr& node) {
  const core::partial_shape s = node->output_partial_shape(0);
  if (core::partial_shape_rank_is_static(s) && rank_length(s) != 0 && count_non_static_dimensions(s) < 2) {
    return replace_with_static_reshape(node);
  }
  if (!node_is_squeeze_op(node) || node->input_count() < 1) return false;
  const graph::node_ptr q = node->input_source_node(0);
  if (q->input_count() < 1) return false;
  const graph::output_port q_data = input_source_port(q, 0);
  const core::partial_shape& x = q_data.partial_shape();
  if (node_is_unsqueeze_op(q)) {
    if (node->input_count() > 1 && q->input_count() > 1 &&
        constant_values_equal(axes_source(q), axes_source(node))) {
      return graph::replace_output_port(node->output_port(0), q_data);
    }
    if (!core::partial_shape_rank_is_static(x) || !core::partial_shape_rank_is_static(s)) return false;
    const std::int64_t xr = rank_length(x);
    const std::int64_t sr = rank_length(s);
    if (sr < xr) {
      const std::vector<std::int64_t> axes = removed_unit_axes(x, s);
      // For x = [?, 1, ?] and s = [?, ?] the removed axes are {1}, and 2 + 1 gives the rank 3 of
      // x.
      if (sr + static_cast<std::int64_t>(axes.size()) != xr) return false;
      return make_squeeze_and_replace(q_data, axes, node);
    }
    if (sr > xr) {
      // The unsqueeze below added more axes than this node takes away: x = [?, ?] and s = [?, 1,
      // ?] leave a single unsqueeze at axis 1.
      const std::vector<std::int64_t> axes = inserted_unit_axes(x, s);
      if (xr + static_cast<std::int64_t>(axes.size()) != sr) return false;
      auto axes_constant = make_index_constant(axes);
      auto unsqueeze = ops::make_insert_unit_axes_op(q_data, axes_constant->output_port(0));
      if (!partial_shapes_alike(unsqueeze->output_partial_shape(0), s)) return false;
      // The answer of the re-pointing is the answer of the rewrite: a refusal changed nothing.
      return graph::replace_output_port(node->output_port(0), unsqueeze->output_port(0));
    }
    return false;
  }
  if (node_is_squeeze_op(q)) {
    if (!core::partial_shape_rank_is_static(x) || !core::partial_shape_rank_is_static(s)) return false;
    // Both squeezes read as one from x to s: [1, ?, 1, ?] to [?, ?] removes {0, 2}.
    return make_squeeze_and_replace(q_data, removed_unit_axes(x, s), node);
  }
  return false;
}

// Yields null for a null node as well as for another class, so callers can test the result without
// checking the node first.
std::shared_ptr<ops::length_one_axis_removal_op_v1> cast_to_squeeze_op(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::length_one_axis_removal_op_v1>(node);
}

std::shared_ptr<ops::concatenation_op> cast_to_concatenate_op(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::concatenation_op>(node);
}

std::shared_ptr<ops::length_one_axis_removal_op_v1> make_squeeze_op(const graph::output_port& data,
                                                                    const graph::node_ptr& axes) {
  return ops::make_length_one_axis_removal_op_v1(data, graph::output_port::from_node(axes));
}

}  // namespace inferium::transformations
