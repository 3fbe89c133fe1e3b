/*
 * Simplifies small shape computations in a graph: absolute values over concatenations, gathers
 * that change nothing, neighbouring gathers from one list, and the shape of a gather. Every step's
 * constructor builds a pattern and binds a callback, which hands the matched root to a free
 * function that makes the remaining checks and edits the graph. The gather merge and the shape
 * split build new nodes beside the old ones and move the readers over at the end, so an early
 * false leaves those readers where they were. The absolute value rewrite instead edits the inputs
 * of a concatenation in place, and therefore first makes sure that nobody else reads it.
 */
#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/filled_host_tensor.hpp"
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/framework/temporary_op_evaluation.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

namespace inferium::transformations {

pattern_ptr make_gather_base_pattern(const graph::output_port_list& inputs) {
  return make_gather_base_pattern_with_predicate(inputs, always_true_predicate());
}

pattern_ptr make_gather_base_pattern_with_predicate(const graph::output_port_list& inputs,
                                                    value_predicate predicate) {
  type_list types;
  append_gather_base_type(types);
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}

namespace {

// Every element of the lower bound of the port's value is at least zero; false when there is no
// lower bound or the comparison cannot be evaluated.
bool lower_bound_non_negative(const graph::output_port& port) {
  const graph::output_bounds bounds = graph::output_bounds_copy(graph::output_port_convert(port));
  if (core::handle_is_null(bounds.lower)) return false;
  // The zero is a scalar of the bound's own element type, so both operands of the comparison agree
  // in type whatever the type of the port is.
  const core::tensor_handle zero =
      ops::make_filled_host_tensor(core::tensor_handle_element_type(bounds.lower), 0, {});
  return ops::all_elements_true(ops::evaluate_temporary_binary_op(bounds.lower, zero));
}

}  // namespace

// Works in two phases. The first moves the absolute value onto the inputs of the concatenation;
// the second bypasses the absolute values that change nothing. For abs(concat(x, [-2])) the first
// phase gives concat(abs(x), [2]), and if the lower bound of x is 0 the second leaves concat(x,
// [2]). Without a concatenation below the root, the second phase runs on the root alone. The rank
// is not tested here but by the pattern of the step.
bool push_absolute_value_through_concat(const graph::node_ptr& root) {
  if (root == nullptr || root->input_count() < 1) return false;
  // The absolute values the second phase looks at. The root stands first so that it is still
  // examined when there is no concatenation to push it through.
  std::vector<graph::node_ptr> unfolded{root};
  bool changed = false;
  std::shared_ptr<ops::concatenation_op> concatenation = cast_to_concatenate_op(root->input_source_node(0));
  if (concatenation != nullptr) {
    // Readers other than this absolute value must keep the original values: they keep the old
    // concatenation and the absolute value gets one of its own.
    if (concatenation->output_target_inputs(0).size() != 1) {
      graph::output_port_list sources;
      for (std::uint64_t i = 0; i < concatenation->input_count(); ++i) {
        sources.push_back(input_source_port(concatenation, i));
      }
      auto own = ops::make_concatenation_op(sources, concatenation->concat_axis());
      graph::copy_runtime_attributes_node_to_node(concatenation, own);
      // From here on the root reads the private copy, so the input edits below cannot reach the
      // other readers.
      root->input_port(0).set_source(own->output_port(0));
      concatenation = own;
    }
    for (std::uint64_t i = 0; i < concatenation->input_count(); ++i) {
      graph::node_ptr folded =
          try_fold_single_output(ops::make_absolute_value_op(input_source_port(concatenation, i)));
      // An input that folded to a constant already holds its absolute values, so there is nothing
      // left to bypass for it.
      if (std::dynamic_pointer_cast<graph::constant_node>(folded) == nullptr) unfolded.push_back(folded);
      concatenation->input_port(i).set_source(folded->output_port(0));
      graph::copy_runtime_attributes_node_to_node(root, folded);
    }
    // The inputs were swapped underneath the concatenation, so its inferred outputs are refreshed
    // before the readers of the root are moved to it.
    concatenation->revalidate();
    graph::replace_output_port(root->output_port(0), concatenation->output_port(0));
    // The root has just been replaced by the concatenation. Were it left in the list, the loop
    // below could try to replace its output a second time.
    unfolded.erase(unfolded.begin());
    changed = true;
  }
  for (const graph::node_ptr& node : unfolded) {
    if (node->input_count() < 1) continue;
    const graph::output_port source = input_source_port(node, 0);
    // An unknown bound counts as possibly negative, so the absolute value stays.
    if (!lower_bound_non_negative(source)) continue;
    graph::replace_output_port(node->output_port(0), source);
    changed = true;
  }
  return changed;
}

absolute_value_concat_pushdown_step::absolute_value_concat_pushdown_step() {
  auto root = make_op_kind_pattern_with_predicate<ops::absolute_value_op>(
      {}, wrap_output_predicate(output_predicate_with_object(core::dimension_from_length(1))));
  bind_step(*this, root, absolute_value_concat_pushdown_name,
            [](match_context& context) { return push_absolute_value_through_concat(context.root_value()); });
}

namespace {

// An empty shape gives 1, which lets a scalar pass as one element; a dimension of length 0 makes
// the result 0.
std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

}  // namespace

// Compares shapes first and index values last. With data of shape {3}, the indices {0, 1, 2} pass,
// while {0, 2, 1} keep the shape but fail at i = 1, where the value is 2. The equal data and
// output shapes are what rules out a gather that takes just the first few elements, such as {0, 1}
// from three.
bool remove_identity_gather(const graph::node_ptr& gather) {
  if (gather == nullptr || gather->input_count() < 3 || gather->output_count() < 1) return false;
  for (std::uint64_t i = 0; i < 3; ++i) {
    if (!core::partial_shape_is_static(gather->input_partial_shape(i))) return false;
  }
  if (!core::partial_shape_is_static(gather->output_partial_shape(0))) return false;
  const std::uint64_t n = element_count(gather->input_static_shape(1));
  if (gather->input_static_shape(0) != gather->output_static_shape(0)) return false;
  if (element_count(gather->input_static_shape(2)) != 1) return false;
  // Long index lists are turned away before their values are read into a vector.
  if (n > 10) return false;
  auto indices = graph::constant_from_source(gather->input_source(1));
  if (indices == nullptr) return false;
  const std::vector<std::int64_t> values = constant_int64_values(*indices);
  // Constants of an unreadable type come back as an empty list, so this also keeps the loop below
  // from indexing past the end.
  if (values.size() != n) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (values[i] != static_cast<std::int64_t>(i)) return false;
  }
  return graph::replace_output_port(gather->output_port(0), input_source_port(gather, 0));
}

identity_gather_removal_step::identity_gather_removal_step() {
  auto data = make_free_input_pattern_with_predicate(wrap_output_predicate(output_predicate_fixed_b()));
  auto indices = make_op_kind_pattern<graph::constant_node>({});
  auto axis = make_op_kind_pattern<graph::constant_node>({});
  auto root = make_gather_base_pattern({data->output_port(0), indices->output_port(0), axis->output_port(0)});
  bind_step(*this, root, identity_gather_removal_name,
            [](match_context& context) { return remove_identity_gather(context.root_value()); });
}

bool node_is_gather_op_a(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::gather_op_1>(node) != nullptr;
}
bool node_is_gather_op(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::gather_op_2>(node) != nullptr;
}
bool node_is_gather_op_b(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::gather_op_3>(node) != nullptr;
}

// Hands back the port rather than the node, because folding may have put a constant in place of
// the concatenation.
graph::output_port make_concatenate_folded(const graph::output_port_list& inputs, std::int64_t axis) {
  return try_fold_single_output(ops::make_concatenation_op(inputs, axis))->output_port(0);
}

namespace {

// A gather of the same class as `like` over (data, indices, axis), batch count 0, offered to the
// sweep again.
graph::node_ptr make_gather_like_registered(pattern_rewrite_step& step, const graph::node_ptr& like,
                                            const graph::output_port& data, const graph::output_port& indices,
                                            const graph::output_port& axis) {
  graph::node_ptr made;
  if (node_is_gather_op_a(like)) {
    made = ops::make_gather_op_1(data, indices, axis);
  } else if (node_is_gather_op(like)) {
    made = ops::make_gather_op_2(data, indices, axis, 0);
  } else {
    // The last class is assumed without a test: the caller has already checked that the node is
    // one of the three.
    made = ops::make_gather_op_3(data, indices, axis, 0);
  }
  // Queued so that the sweep can try its steps on the new gather as well, which was not there when
  // the sweep came by.
  step.revisit_nodes.push_back(made);
  return made;
}

// A gather whose result is a plain pick from one-dimensional data: rank-1 data, constant axis 0
// and no batch dimensions. Other gathers may also give rank-1 results (a batch count of one over
// two-dimensional data), but joining their indices would change the values.
bool plain_one_dimensional_gather(const graph::node_ptr& node) {
  // The exact classes are listed besides the cast to the base, since the builder above can
  // recreate just these three.
  if (!node_is_gather_op_a(node) && !node_is_gather_op(node) && !node_is_gather_op_b(node)) return false;
  auto gather = std::dynamic_pointer_cast<ops::gather_op_base>(node);
  if (gather == nullptr || node->input_count() < 3) return false;
  const core::partial_shape& data = node->input_partial_shape(0);
  // The rank is tested for being static before it is read; a gather over data of unknown rank is
  // left alone.
  if (!core::partial_shape_rank_is_static(data) || core::partial_shape_static_rank(data) != 1) return false;
  if (gather->batch_dimension_count() != 0) return false;
  return constant_holds_only(input_source_port(node, 2), 0);
}

}  // namespace

// Collapses runs of gathers in a local copy of the input list and touches the graph after the
// scan. For concat(g(x, [0]), g(x, [2, 3]), y) the first two inputs become g(x, [0, 2, 3]), and a
// concatenation of that gather and y replaces the old one. Joining the indices keeps the values
// because the data is one-dimensional and the pieces are neighbours in the order of the
// concatenation.
bool merge_adjacent_gathers(pattern_rewrite_step& step, const graph::node_ptr& concatenation) {
  if (concatenation == nullptr) return false;
  graph::output_port_list inputs;
  for (std::uint64_t i = 0; i < concatenation->input_count(); ++i)
    inputs.push_back(input_source_port(concatenation, i));
  const std::size_t original = inputs.size();
  graph::node_list made;
  if (original > 1) {
    std::size_t i = 0;
    // The index i does not advance after a merge, so the merged gather is compared with its next
    // neighbour and a run of three or more ends up as one. The condition is written with i + 1
    // because the list shrinks while it is walked.
    while (inputs.size() > i + 1) {
      const graph::node_ptr a = inputs[i].node_shared();
      const graph::node_ptr b = inputs[i + 1].node_shared();
      const graph::node_base& node_a = *a;
      const graph::node_base& node_b = *b;
      // The type test compares the dynamic classes, so gathers of different versions are not
      // mixed. Comparing the source ports, not just the nodes, keeps two outputs of one producer
      // apart.
      const bool merges = typeid(node_a) == typeid(node_b) && plain_one_dimensional_gather(a) &&
                          plain_one_dimensional_gather(b) &&
                          input_source_port(a, 0) == input_source_port(b, 0);
      if (!merges) {
        ++i;
        continue;
      }
      graph::output_port ia = input_source_port(a, 1);
      graph::output_port ib = input_source_port(b, 1);
      const core::partial_shape scalar = core::partial_shape_from_text("[]");
      // Scalar indices have no axis along which they could be concatenated. Such a pair ends the
      // whole rewrite, and the merges made so far are dropped with the local list.
      if (partial_shapes_alike(ia.partial_shape(), scalar) ||
          partial_shapes_alike(ib.partial_shape(), scalar)) {
        return false;
      }
      const core::element_type ta = ia.element_type();
      const core::element_type tb = ib.element_type();
      if (!core::element_type_compatible(ta, tb)) {
        // A u64 index can be larger than i64 holds, so there is no common type to convert to here.
        // For other mismatches, such as i32 beside i64, the side that is not i64 is converted.
        if (ta == core::element_type_u64 || tb == core::element_type_u64) return false;
        for (graph::output_port* port : {&ia, &ib}) {
          if (port->element_type() == core::element_type_i64) continue;
          auto conversion = ops::make_element_type_conversion_op(*port, core::element_type_i64);
          made.push_back(conversion);
          *port = conversion->output_port(0);
        }
      }
      const graph::output_port joined = make_concatenate_folded({ia, ib}, 0);
      made.push_back(joined.node_shared());
      auto axis = std::make_shared<graph::constant_node>(gather_merge_index_type, core::static_shape{},
                                                         std::vector<std::int64_t>{0});
      graph::node_ptr gather =
          make_gather_like_registered(step, a, input_source_port(a, 0), joined, axis->output_port(0));
      made.push_back(gather);
      // The merged gather takes the place of the first of the pair and the second is erased, which
      // keeps the remaining inputs in order.
      inputs[i] = gather->output_port(0);
      inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  }
  for (const graph::node_ptr& node : made) graph::copy_runtime_attributes_node_to_node(concatenation, node);
  // When a single input is left there is nothing to concatenate and its port serves the readers
  // directly. This also covers a concatenation that had one input from the start.
  if (inputs.size() == 1) return graph::replace_output_port(concatenation->output_port(0), inputs[0]);
  // No shorter list means that no pair was merged.
  if (inputs.size() >= original) return false;
  auto rebuilt = ops::make_concatenation_op(inputs, 0);
  rebuilt->set_given_name(concatenation->given_name());
  graph::copy_runtime_attributes_node_to_node(concatenation, rebuilt);
  graph::replace_node(concatenation, rebuilt);
  return true;
}

adjacent_gather_merge_step::adjacent_gather_merge_step() {
  auto root = make_concatenate_pattern(
      {}, wrap_output_predicate(output_predicate_with_object(core::dimension_from_length(1))));
  // The callback needs the step itself, because new gathers are queued on it. It holds a plain
  // pointer, so the step has to stay at its address as long as the callback can run.
  pattern_rewrite_step* self = this;
  bind_step(*this, root, adjacent_gather_merge_name,
            [self](match_context& context) { return merge_adjacent_gathers(*self, context.root_value()); });
}

namespace {

// Lists the half-open range from first to end without skipped: (0, 4, 1) gives {0, 2, 3}. Passing
// -1 skips nothing, as the ranges start at 0 or later. The result can be empty and then has shape
// {0}.
graph::output_port index_list_constant(std::int64_t first, std::int64_t end, std::int64_t skipped) {
  std::vector<std::int64_t> values;
  for (std::int64_t v = first; v < end; ++v) {
    if (v != skipped) values.push_back(v);
  }
  return std::make_shared<graph::constant_node>(gather_merge_index_type, core::static_shape{values.size()},
                                                values)
      ->output_port(0);
}

}  // namespace

// Reads the output shape of the gather off its inputs, so the gather itself need not run for it.
// With data of shape [2, 3, 5], indices of shape [4, 6] and axis 1, the pieces are [2], [4, 6] and
// [5], joined to [2, 4, 6, 5]. Static ranks are enough; the dimensions may be unknown.
bool decompose_shape_of_gather(const graph::node_ptr& shape_of) {
  if (shape_of == nullptr || shape_of->input_count() < 1) return false;
  const graph::node_ptr node = shape_of->input_source_node(0);
  if (!is_gather_family_op(node) || node->input_count() < 3) return false;
  auto gather = std::dynamic_pointer_cast<ops::gather_op_base>(node);
  // With batch dimensions the leading dimensions of the indices are shared with the data, and
  // plain joining would count them twice.
  if (gather == nullptr || gather->batch_dimension_count() != 0) return false;
  const core::partial_shape& data_shape = node->input_partial_shape(0);
  const core::partial_shape& indices_shape = node->input_partial_shape(1);
  if (!core::partial_shape_rank_is_static(data_shape) || !core::partial_shape_rank_is_static(indices_shape)) {
    return false;
  }
  const auto rd = static_cast<std::int64_t>(core::partial_shape_static_rank(data_shape));
  const auto ri = static_cast<std::int64_t>(core::partial_shape_static_rank(indices_shape));
  std::int64_t a = gather->gather_axis_if_constant();
  if (a == ops::gather_unknown_axis) return false;
  // A negative axis counts from the end: -1 on rank 3 becomes 2. The range test has to follow this
  // step.
  if (a < 0) a += rd;
  if (a < 0 || a >= rd) return false;
  // The new shape reads use the element type of the old one, so its readers see no change of type.
  const core::element_type type = shape_of->output_element_type(0);
  const graph::output_port zero =
      std::make_shared<graph::constant_node>(gather_merge_index_type, core::static_shape{},
                                             std::vector<std::int64_t>{0})
          ->output_port(0);
  graph::node_list made;
  auto data_dims = ops::make_shape_of_typed_op(input_source_port(node, 0), type);
  made.push_back(data_dims);
  graph::node_ptr result;
  if (ri == 0) {
    // Scalar indices contribute no dimensions: data [2, 3, 5] with axis 1 gives [2, 5], picked by
    // the index list {0, 2}.
    result = ops::make_gather_op_1(data_dims->output_port(0), index_list_constant(0, rd, a), zero);
    made.push_back(result);
  } else {
    graph::output_port_list pieces;
    // The pieces before and after the axis are left out when they would be empty. For rank-1 data
    // the list holds just the shape of the indices.
    if (a > 0) {
      auto leading = ops::make_gather_op_1(data_dims->output_port(0), index_list_constant(0, a, -1), zero);
      made.push_back(leading);
      pieces.push_back(leading->output_port(0));
    }
    auto index_dims = ops::make_shape_of_typed_op(input_source_port(node, 1), type);
    made.push_back(index_dims);
    pieces.push_back(index_dims->output_port(0));
    if (a < rd - 1) {
      auto trailing =
          ops::make_gather_op_1(data_dims->output_port(0), index_list_constant(a + 1, rd, -1), zero);
      made.push_back(trailing);
      pieces.push_back(trailing->output_port(0));
    }
    result = ops::make_concatenation_op(pieces, 0);
    made.push_back(result);
  }
  result->set_given_name(shape_of->given_name());
  for (const graph::node_ptr& n : made) graph::copy_runtime_attributes_node_to_node(shape_of, n);
  graph::replace_node(shape_of, result);
  return true;
}

shape_of_gather_decomposition_step::shape_of_gather_decomposition_step() {
  auto data = make_free_input_pattern_with_predicate(wrap_output_predicate(output_predicate_fixed_a()));
  auto indices = make_free_input_pattern_with_predicate(wrap_output_predicate(output_predicate_fixed_a()));
  auto axis = make_op_kind_pattern<graph::constant_node>({});
  auto gather =
      make_gather_base_pattern({data->output_port(0), indices->output_port(0), axis->output_port(0)});
  auto root = make_shape_of_pattern({gather->output_port(0)}, always_true_predicate());
  bind_step(*this, root, shape_of_gather_decomposition_name,
            [](match_context& context) { return decompose_shape_of_gather(context.root_value()); });
}

}  // namespace inferium::transformations
