#include "inferium/transformations/steps/first_rewrites/squeeze_slice_fusion_steps.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/node_builders.hpp"
#include "inferium/transformations/steps/first_rewrites/first_rewrite_support.hpp"

namespace inferium::transformations {

namespace {

using int_list = std::vector<std::int64_t>;

// The slice's values and masks, all of one length L (the begin values' length).
struct slice_lists {
  int_list begin, end, strides;
  int_list begin_mask, end_mask, new_axis, shrink, ellipsis;

  std::size_t size() const { return begin.size(); }
  // Appends one entry that takes the whole axis.
  void append_full_range() {
    begin.push_back(0);
    end.push_back(0);
    strides.push_back(1);
    begin_mask.push_back(1);
    end_mask.push_back(1);
    new_axis.push_back(0);
    shrink.push_back(0);
    ellipsis.push_back(0);
  }
};

// A mask brought to length n: missing entries are 0 (the value is used), extra ones are cut.
int_list mask_of_length(int_list mask, std::size_t n) {
  mask.resize(n, 0);
  return mask;
}

// The common tests of both steps: constant begin, end and strides of one length, strides of 1 and
// no new-axis, shrink-axis or ellipsis entry. Masks shorter than the values count as zeros there.
bool read_slice(const std::shared_ptr<ops::strided_slice_op>& slice, slice_lists& lists) {
  if (slice->input_count() < 4) return false;
  auto begin = constant_input(slice, 1);
  auto end = constant_input(slice, 2);
  auto strides = constant_input(slice, 3);
  if (begin == nullptr || end == nullptr || strides == nullptr) return false;
  if (!read_int64_values(*begin, lists.begin) || !read_int64_values(*end, lists.end) ||
      !read_int64_values(*strides, lists.strides)) {
    return false;
  }
  const std::size_t n = lists.begin.size();
  if (lists.end.size() != n || lists.strides.size() != n) return false;
  const ops::strided_slice_masks masks = slice->masks();
  for (const int_list* mask : {&masks.new_axis, &masks.shrink_axis, &masks.ellipsis}) {
    for (std::int64_t v : *mask) {
      if (v != 0) return false;
    }
  }
  for (std::int64_t s : lists.strides) {
    if (s != 1) return false;
  }
  lists.begin_mask = mask_of_length(masks.begin, n);
  lists.end_mask = mask_of_length(masks.end, n);
  lists.new_axis.assign(n, 0);
  lists.shrink.assign(n, 0);
  lists.ellipsis.assign(n, 0);
  return true;
}

std::shared_ptr<ops::strided_slice_op> build_slice(const graph::output_port& data, const slice_lists& lists) {
  return make_strided_slice_node(data, make_rewrite_index_constant(lists.begin),
                                 make_rewrite_index_constant(lists.end),
                                 make_rewrite_index_constant(lists.strides), lists.begin_mask, lists.end_mask,
                                 lists.new_axis, lists.shrink, lists.ellipsis);
}

}  // namespace

squeeze_then_strided_slice_fusion_step::squeeze_then_strided_slice_fusion_step() {
  auto x = make_free_input_pattern();
  auto k = make_op_kind_pattern<graph::constant_node>({});
  auto q = make_squeeze_pattern({x->output_port(0), k->output_port(0)},
                                wrap_output_predicate(output_predicate_with_value(1)));
  auto root = make_strided_slice_pattern_default(
      {q->output_port(0), make_free_input_pattern()->output_port(0),
       make_free_input_pattern()->output_port(0), make_free_input_pattern()->output_port(0)});
  bind_first_rewrite(*this, root, std::string(), [](match_context& context) {
    auto slice = std::dynamic_pointer_cast<ops::strided_slice_op>(as_strided_slice(context.root_value()));
    if (slice == nullptr) return false;
    const graph::node_ptr squeeze = slice->input_source_node(0);
    auto axes_constant = constant_input(squeeze, 1);
    if (axes_constant == nullptr) return false;
    slice_lists lists;
    if (!read_slice(slice, lists)) return false;

    // Without a static rank the axes cannot be placed: leave the nodes alone.
    const core::partial_shape& data = squeeze->input_partial_shape(0);
    if (!core::partial_shape_rank_is_static(data)) return false;
    const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(data));
    int_list axes;
    if (!read_int64_values(*axes_constant, axes)) return false;
    graph::normalize_axes_checked(axes, core::dimension_from_length(rank), squeeze.get());
    std::sort(axes.begin(), axes.end());
    axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
    // Axis 0 passes the check for a scalar too; such an axis names nothing to shrink.
    if (axes.size() > static_cast<std::size_t>(rank) || (!axes.empty() && axes.back() >= rank)) return false;
    const auto squeezed_rank = static_cast<std::size_t>(rank) - axes.size();
    if (lists.size() > squeezed_rank) return false;

    // Lists shorter than the squeeze's output take the remaining axes whole, so that every
    // insertion position below lies inside the list.
    while (lists.size() < squeezed_rank) lists.append_full_range();
    for (std::int64_t a : axes) {
      const auto at = static_cast<std::ptrdiff_t>(a);
      lists.begin.insert(lists.begin.begin() + at, 0);
      lists.end.insert(lists.end.begin() + at, 1);
      lists.strides.insert(lists.strides.begin() + at, 1);
      lists.begin_mask.insert(lists.begin_mask.begin() + at, 0);
      lists.end_mask.insert(lists.end_mask.begin() + at, 0);
      lists.new_axis.insert(lists.new_axis.begin() + at, 0);
      lists.shrink.insert(lists.shrink.begin() + at, 1);
      lists.ellipsis.insert(lists.ellipsis.begin() + at, 0);
    }
    auto fused = build_slice(source_port(squeeze, 0), lists);
    graph::replace_node(slice, fused);
    fused->set_given_name(slice->given_name());
    graph::copy_runtime_attributes_node_to_node(slice, fused);
    return true;
  });
}

strided_slice_then_squeeze_fusion_step::strided_slice_then_squeeze_fusion_step() {
  auto s = make_strided_slice_pattern({}, wrap_output_predicate(output_predicate_with_value(1)));
  auto k = make_op_kind_pattern<graph::constant_node>({});
  auto root = make_squeeze_pattern_default({s->output_port(0), k->output_port(0)});
  bind_first_rewrite(*this, root, std::string(), [](match_context& context) {
    const graph::node_ptr squeeze = context.root_value();
    auto slice =
        std::dynamic_pointer_cast<ops::strided_slice_op>(as_strided_slice(squeeze->input_source_node(0)));
    if (slice == nullptr) return false;
    auto axes_constant = constant_input(squeeze, 1);
    if (axes_constant == nullptr) return false;
    slice_lists lists;
    if (!read_slice(slice, lists)) return false;

    const core::partial_shape& data = squeeze->input_partial_shape(0);
    if (!core::partial_shape_rank_is_static(data)) return false;
    const std::size_t n = core::partial_shape_static_rank(data);
    const int_list axes = graph::normalize_axes_from_tensor(
        axes_constant->as_tensor(), core::dimension_from_length(static_cast<std::int64_t>(n)), squeeze.get());
    for (std::int64_t axis : axes) {
      if (axis < 0 || static_cast<std::size_t>(axis) >= n) return false;  // axis 0 of a scalar
    }

    // The masks already have the values' length, so the entries added here take their axes whole.
    if (lists.size() > n) {
      for (int_list* list : {&lists.begin, &lists.end, &lists.strides, &lists.begin_mask, &lists.end_mask,
                             &lists.new_axis, &lists.shrink, &lists.ellipsis}) {
        list->resize(n);
      }
    }
    while (lists.size() < n) lists.append_full_range();
    for (std::int64_t axis : axes) {
      const auto a = static_cast<std::size_t>(axis);
      if (lists.begin_mask[a] != 0) {
        lists.begin[a] = 0;
        lists.end[a] = 1;
        lists.begin_mask[a] = 0;
        lists.end_mask[a] = 0;
      } else if (lists.begin[a] == -1) {
        lists.end_mask[a] = 1;
      } else {
        // The largest begin has no end after it: such a slice is empty and nothing is fused.
        if (lists.begin[a] == std::numeric_limits<std::int64_t>::max()) return false;
        lists.end[a] = lists.begin[a] + 1;
        lists.end_mask[a] = 0;
      }
      lists.shrink[a] = 1;
    }
    auto fused = build_slice(source_port(slice, 0), lists);
    const std::uint64_t index = squeeze->input_source(0).index();
    return graph::replace_output_port(squeeze->output_port(0), fused->output_port(index));
  });
}

}  // namespace inferium::transformations
