/*
 * Builds the rewrite steps that drop or move reshapes, squeezes, unsqueezes and gathers. Each
 * constructor only describes a pattern and binds a callback to its root; the rewriting happens
 * later, when that callback runs on a match. Four steps pass the matched root straight to a shared
 * helper, while the reduction step and the scalar binary step carry their rewrite here and find
 * their matched nodes by using pattern nodes as keys into the match's map.
 */
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"

#include <cstdint>
#include <set>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

namespace inferium::transformations {

namespace {

// The reduced axes of the reduction, normalised against a static data rank; false when the axes are
// not a constant or one lies outside the rank.
bool reduced_axes(const graph::node_ptr& reduction, std::set<std::int64_t>& axes) {
  // Without an axes input there is nothing to read, and the answer is false rather than an assumed
  // set of axes.
  if (reduction->input_count() < 2) return false;
  auto constant = graph::constant_from_source(reduction->input_source(1));
  if (constant == nullptr) return false;
  const core::partial_shape& data = reduction->input_partial_shape(0);
  const bool ranked = core::partial_shape_rank_is_static(data);
  const std::int64_t rank = ranked ? static_cast<std::int64_t>(core::partial_shape_static_rank(data)) : 0;
  // A constant that yields no values skips the loop and gives true with an empty set, so the
  // caller counts no position as reduced.
  for (std::int64_t v : constant_int64_values(*constant)) {
    if (ranked) {
      // With rank 4, -1 is stored as 3, while 4 and -5 are refused. A refusal may leave earlier
      // axes in the set, so callers must not use it after false.
      if (v < -rank || v >= rank) return false;
      if (v < 0) v += rank;
    }
    // The set merges an axis named twice, such as -1 and 3 at rank 4. With a dynamic rank a
    // negative axis stays negative and so matches no target position later.
    axes.insert(v);
  }
  return true;
}

}  // namespace

// Removes a reshape that gives a reduction's output the shape it already has, even when that shape
// is partly dynamic. The proof goes position by position through the constant target and leaves at
// most one position to be settled by the element count.
reshape_after_reduction_removal_step::reshape_after_reduction_removal_step() {
  auto a = make_op_kind_pattern<graph::constant_node>({});
  auto x = make_free_input_pattern();
  auto p = make_reduction_pattern({x->output_port(0), a->output_port(0)});
  auto t = make_op_kind_pattern<graph::constant_node>({});
  auto root = make_reshape_pattern({p->output_port(0), t->output_port(0)}, output_predicate_with_value(1));
  // The callback holds these pattern nodes by shared pointer, since it runs after the
  // constructor's locals are gone.
  graph::node_ptr pp = p;
  graph::node_ptr tp = t;
  bind_step(*this, root, reshape_after_reduction_removal_name, [pp, tp](match_context& context) {
    const graph::node_ptr matched_reduction = context.pattern_map().at(pp).node_shared();
    const graph::node_ptr r = context.root_value();
    auto reshape = std::dynamic_pointer_cast<ops::shape_reinterpret_op>(as_reshape_op(r));
    auto reduction = std::dynamic_pointer_cast<ops::reduction_op_base>(matched_reduction);
    if (reshape == nullptr || reduction == nullptr) return false;
    const core::dimension in_rank = core::partial_shape_rank(reshape->input_partial_shape(0));
    const core::dimension out_rank = core::partial_shape_rank(reshape->output_partial_shape(0));
    // Both ranks must be one known, equal number, because target position i is compared with
    // dimension i of the reduction's output.
    if (dimension_value_count(in_rank) != 1 || dimension_value_count(out_rank) != 1 ||
        core::dimension_length(in_rank) != core::dimension_length(out_rank)) {
      return false;
    }
    auto target = graph::cast_to_constant(context.pattern_map().at(tp).node_shared());
    if (target == nullptr) return false;
    const std::vector<std::int64_t> w = constant_int64_values(*target);
    std::set<std::int64_t> axes;
    if (!reduced_axes(reduction, axes)) return false;
    const core::partial_shape& data = reshape->input_partial_shape(0);
    const std::int64_t rank = core::dimension_length(in_rank);
    std::uint64_t uncertain = 0;
    bool copies_possibly_empty = false;
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Tested before the dimension is read below, so partial_shape_at is not asked for an index
      // past the rank.
      const bool inside = static_cast<std::int64_t>(i) < rank;
      if (w[i] == 0 && reshape->zero_copies_input_dim()) {
        // A copied dimension that may be empty leaves the element count unable to pin the one
        // uncertain position.
        copies_possibly_empty =
            copies_possibly_empty || !inside ||
            core::dimension_min_length(core::partial_shape_at(data, static_cast<std::int64_t>(i))) < 1;
        continue;
      }
      // A 1 stands for a reduced axis only when the reduction keeps its reduced axes in place.
      if (w[i] == 1 && reduction->get_keep_reduced_axes() && axes.count(static_cast<std::int64_t>(i)) != 0)
        continue;
      // Everything else lands here: -1, a 0 that does not copy, and a plain length, even one equal
      // to the known dimension.
      ++uncertain;
    }
    // A reshape keeps the element count, so one open position must equal its input dimension when
    // the others match and are not zero. For an input [N, 1, 8] with axis 1 reduced and kept,
    // target {0, 1, -1} leaves one open position and passes if N is at least 1; {2, 1, 8} leaves
    // two and is refused.
    if (uncertain > 1 || (uncertain == 1 && copies_possibly_empty)) return false;
    return graph::replace_output_port(reshape->output_port(0), input_source_port(reshape, 0));
  });
}

reshape_folding_step::reshape_folding_step() {
  // The pattern accepts the reshape whatever feeds it; fold_reshape_pair tests the conditions
  // itself.
  auto root = make_reshape_pattern({}, always_true_predicate());
  bind_step(*this, root, reshape_folding_name,
            [](match_context& context) { return fold_reshape_pair(context.root_value()); });
}

gather_simplification_step::gather_simplification_step() {
  // One root node covers the whole list of gather types, so a single callback serves them all.
  type_list types;
  append_gather_family_types(types);
  auto root = make_op_kind_pattern_node(types, always_true_predicate(), {});
  bind_step(*this, root, gather_simplification_name,
            [](match_context& context) { return simplify_gather(context.root_value()); });
}

squeeze_folding_step::squeeze_folding_step() {
  auto root = make_squeeze_pattern_default({});
  bind_step(*this, root, squeeze_folding_name,
            [](match_context& context) { return fold_squeeze_chain(context.root_value()); });
}

unsqueeze_folding_step::unsqueeze_folding_step() {
  auto root = make_unsqueeze_pattern({});
  bind_step(*this, root, unsqueeze_folding_name,
            [](match_context& context) { return fold_unsqueeze_chain(context.root_value()); });
}

// Turns a reshape of a binary operation on scalars into the same operation on two reshaped inputs.
// Adding 3 and 5 and reshaping to [8] becomes [3] plus [5], which gives the same [8].
scalar_binary_reshape_pushdown_step::scalar_binary_reshape_pushdown_step() {
  auto a = make_reshape_like_pattern({}, output_predicate_with_object(core::dimension_from_length(0)));
  auto b =
      make_free_input_pattern_with_predicate(output_predicate_with_object(core::dimension_from_length(0)));
  auto c = make_binary_elementwise_op_pattern({a->output_port(0), b->output_port(0)},
                                              output_predicate_with_value(1));
  auto x = make_free_input_pattern();
  type_list types = {ops::shape_reinterpret_op_type_info(), ops::insert_unit_axes_op_type_info()};
  auto root = make_op_kind_pattern_node(types, output_predicate_with_object(core::dimension_from_length(1)),
                                        {c->output_port(0), x->output_port(0)});
  graph::node_ptr rp = root;
  graph::node_ptr cp = c;
  // The callback writes to this step's revisit_nodes, so the step must outlive it.
  bind_step(*this, root, scalar_binary_reshape_pushdown_name, [rp, cp, this](match_context& context) {
    const graph::node_ptr rn = context.pattern_map().at(rp).node_shared();
    const graph::node_ptr cn = context.pattern_map().at(cp).node_shared();
    const graph::output_port target = input_source_port(rn, 1);
    // Cloning the root keeps its kind and settings, so a reshape yields reshapes and an unsqueeze
    // yields unsqueezes, both reading the same target. Folding may hand back another node than the
    // clone, so only the returned one is used from here on.
    graph::node_ptr n1 = try_fold_single_output(rn->clone_on_inputs({input_source_port(cn, 0), target}));
    graph::node_ptr n2 = try_fold_single_output(rn->clone_on_inputs({input_source_port(cn, 1), target}));
    revisit_nodes.push_back(n1);
    revisit_nodes.push_back(n2);
    // The operation is rewired in place rather than cloned, once both new inputs exist.
    cn->input_port(0).set_source(n1->output_port(0));
    cn->input_port(1).set_source(n2->output_port(0));
    // The operation now works on rank-1 values: its output description follows its new inputs.
    cn->revalidate();
    // The root's attributes go to the two nodes that take over its work.
    graph::copy_runtime_attributes_to_node_list(rn, {n1, n2});
    // Readers of the root move to the operation only after its output has been revalidated, so
    // they meet the new shape. The graph has changed by now, hence the fixed true below.
    graph::replace_output_port(rn->output_port(0), cn->output_port(0));
    return true;
  });
}

}  // namespace inferium::transformations
