#include "inferium/transformations/steps/simplification/slice_and_split_steps.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/gather/gather_along_axis_op.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"
#include "inferium/transformations/steps/simplification/split_source_finders.hpp"

namespace inferium::transformations {

namespace {

bool mask_has_no_set_entry(const std::vector<std::int64_t>& mask) {
  for (std::int64_t v : mask) {
    if (v != 0) return false;
  }
  return true;
}

// Shrink-axis, new-axis and ellipsis masks without a set entry.
bool only_begin_end_masks(const ops::strided_slice_op& slice) {
  const ops::strided_slice_masks masks = slice.masks();
  return mask_has_no_set_entry(masks.shrink_axis) && mask_has_no_set_entry(masks.new_axis) &&
         mask_has_no_set_entry(masks.ellipsis);
}

// Every position passes when its mask entry is set or its value is `expected`; the shorter list is
// padded with zeros.
bool masked_values_all(std::vector<std::int64_t> values, std::vector<std::int64_t> mask,
                       std::int64_t expected) {
  const std::size_t n = std::max(values.size(), mask.size());
  values.resize(n, 0);
  mask.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i] == 0 && values[i] != expected) return false;
  }
  return true;
}

bool bypass(const graph::node_ptr& node) {
  return graph::replace_output_port(node->output_port(0), input_source_port(node, 0));
}

}  // namespace

full_range_strided_slice_removal_step::full_range_strided_slice_removal_step() {
  auto x = make_free_input_pattern();
  auto b = make_op_kind_pattern<graph::constant_node>({});
  auto e = make_op_kind_pattern<graph::constant_node>({});
  auto s = make_op_kind_pattern<graph::constant_node>({});
  auto root = make_strided_slice_pattern_default(
      {x->output_port(0), b->output_port(0), e->output_port(0), s->output_port(0)});
  bind_step(*this, root, full_range_strided_slice_removal_name, [](match_context& context) {
    auto slice = std::dynamic_pointer_cast<ops::strided_slice_op>(as_strided_slice(context.root_value()));
    if (slice == nullptr || !only_begin_end_masks(*slice) || slice->input_count() < 3) return false;
    if (slice->input_count() == 4 && !constant_holds_only(input_source_port(slice, 3), 1)) return false;
    const ops::strided_slice_masks masks = slice->masks();
    auto begin = graph::constant_from_source(slice->input_source(1));
    if (begin == nullptr || !masked_values_all(constant_int64_values(*begin), masks.begin, 0)) return false;
    auto end = graph::constant_from_source(slice->input_source(2));
    if (end == nullptr) return false;
    const std::int64_t last = end->element_type() == core::element_type_i32
                                  ? std::numeric_limits<std::int32_t>::max()
                                  : std::numeric_limits<std::int64_t>::max();
    if (!masked_values_all(constant_int64_values(*end), masks.end, last)) return false;
    return bypass(slice);
  });
}

shape_preserving_slice_removal_step::shape_preserving_slice_removal_step() {
  auto a = make_free_input_pattern();
  auto b = make_free_input_pattern();
  auto c = make_free_input_pattern();
  auto k = make_op_kind_pattern<graph::constant_node>({});
  auto d = make_free_input_pattern();
  auto strided = make_strided_slice_pattern_default(
      {a->output_port(0), b->output_port(0), c->output_port(0), k->output_port(0)});
  auto plain = make_slice_pattern(
      {a->output_port(0), b->output_port(0), c->output_port(0), k->output_port(0), d->output_port(0)});
  auto root = make_plain_pattern_node({strided->output_port(0), plain->output_port(0)});
  bind_step(*this, root, shape_preserving_slice_removal_name, [](match_context& context) {
    const graph::node_ptr node = context.root_value();
    if (auto slice = std::dynamic_pointer_cast<ops::strided_slice_op>(as_strided_slice(node))) {
      if (!only_begin_end_masks(*slice)) return false;
    }
    if (node->input_count() >= 4 && !constant_holds_only(input_source_port(node, 3), 1)) return false;
    const core::partial_shape& in = node->input_partial_shape(0);
    const core::partial_shape& out = node->output_partial_shape(0);
    if (!core::partial_shape_is_static(in) || !core::partial_shape_is_static(out)) return false;
    if (node->input_static_shape(0) != node->output_static_shape(0)) return false;
    return bypass(node);
  });
}

namespace {

// The element gather gives the same values on the slice's data as on the slice: every dimension
// other than the gather axis is kept whole (the index tensor has to match them), and along the axis
// either nothing is cut or every index is a known non-negative value, which means the same element
// in both.
bool gather_reads_same_through_slice(const graph::node_ptr& gather, const graph::node_ptr& slice) {
  auto elements = std::dynamic_pointer_cast<ops::gather_along_axis_op>(gather);
  if (elements == nullptr || gather->input_count() < 2) return false;
  const core::partial_shape& in = slice->input_partial_shape(0);
  const core::partial_shape& out = slice->output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(in) || !core::partial_shape_rank_is_static(out)) return false;
  const std::int64_t rank = static_cast<std::int64_t>(core::partial_shape_static_rank(out));
  if (rank == 0 || static_cast<std::int64_t>(core::partial_shape_static_rank(in)) != rank) return false;
  const std::int64_t axis = elements->axis() < 0 ? elements->axis() + rank : elements->axis();
  if (axis < 0 || axis >= rank) return false;
  bool axis_cut = false;
  for (std::int64_t i = 0; i < rank; ++i) {
    const core::dimension& a = core::partial_shape_at(in, i);
    const core::dimension& b = core::partial_shape_at(out, i);
    const bool kept = core::dimension_is_static(a) && core::dimension_is_static(b) &&
                      core::dimension_length(a) == core::dimension_length(b);
    if (i == axis) {
      axis_cut = !kept;
    } else if (!kept) {
      return false;
    }
  }
  if (!axis_cut) return true;
  auto indices = graph::constant_from_source(gather->input_source(1));
  if (indices == nullptr) return false;
  for (std::int64_t v : constant_int64_values(*indices)) {
    if (v < 0) return false;
  }
  return true;
}

}  // namespace

gather_elements_prefix_slice_bypass_step::gather_elements_prefix_slice_bypass_step() {
  auto p = make_slice_pattern({});
  auto x = make_free_input_pattern();
  auto g = make_gather_elements_pattern({p->output_port(0), x->output_port(0)}, always_true_predicate());
  graph::node_ptr pp = p;
  graph::node_ptr gp = g;
  bind_step(*this, g, gather_elements_prefix_slice_bypass_name, [pp, gp](match_context& context) {
    const graph::node_ptr slice = context.pattern_map().at(pp).node_shared();
    if (slice->input_count() < 4) return false;
    const bool starts_at_zero = constant_holds_only(input_source_port(slice, 1), 0);
    const bool unit_steps = constant_holds_only(input_source_port(slice, 3), 1);
    if (!starts_at_zero || !unit_steps) return false;
    const graph::node_ptr gather = context.pattern_map().at(gp).node_shared();
    if (!gather_reads_same_through_slice(gather, slice)) return false;
    gather->input_port(0).set_source(input_source_port(slice, 0));
    return true;
  });
}

split_concat_removal_step::split_concat_removal_step() {
  auto root = make_concatenate_pattern({}, always_true_predicate());
  graph::node_ptr rp = root;
  bind_step(*this, root, split_concat_removal_name, [rp](match_context& context) {
    const graph::node_ptr concatenation = context.pattern_map().at(rp).node_shared();
    if (cast_to_concatenate_op(concatenation) == nullptr) return false;
    graph::node_ptr split = split_source_of_outputs(concatenation);
    if (split == nullptr) split = split_source_of_outputs_by_lengths(concatenation);
    if (split == nullptr || split->input_count() < 1) return false;
    return graph::replace_output_port(concatenation->output_port(0), input_source_port(split, 0));
  });
}

}  // namespace inferium::transformations
