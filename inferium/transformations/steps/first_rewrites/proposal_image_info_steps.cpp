/*
 * Builds two steps that share one pattern and one callback and differ in the maker of the root
 * pattern. The two predicates restrict the match to a graph input of shape [n, 3 or 4] and a
 * rank-1 reshape. The callback relies on those checks when it reads the dimension length, then
 * puts a slice between the reshape and input 2 of the proposal.
 */
#include "inferium/transformations/steps/first_rewrites/proposal_image_info_steps.hpp"

#include <cstdint>
#include <string>

#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/node_builders.hpp"
#include "inferium/transformations/steps/first_rewrites/first_rewrite_support.hpp"

namespace inferium::transformations {

bool image_info_output_predicate(const graph::output_port& port) {
  const core::partial_shape& shape = port.node()->output_partial_shape(port.index());
  // The rank is tested first because dimension 1 can be read only from a static rank of 2.
  // Dimension 0 is not looked at, so a dynamic batch still matches.
  if (!core::partial_shape_rank_is_static(shape) || core::partial_shape_static_rank(shape) != 2) return false;
  const core::dimension& d = core::partial_shape_at(shape, 1);
  return dimension_is_length(d, 3) || dimension_is_length(d, 4);
}

bool rank_one_output_predicate(const graph::output_port& port) {
  const core::partial_shape& shape = port.node()->output_partial_shape(port.index());
  return core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) == 1;
}

namespace {

// reshape(convert(G), K) as input 2 of the root made by `make_root`.
template <typename MakeRoot>
void bind_image_info_step(pattern_rewrite_step& step, MakeRoot make_root) {
  auto g = make_graph_input_pattern_no_inputs(&image_info_output_predicate);
  auto c = make_op_kind_pattern<ops::element_type_conversion_op>({g->output_port(0)});
  auto k = make_op_kind_pattern<graph::constant_node>({});
  auto s = make_reshape_pattern({c->output_port(0), k->output_port(0)}, &rank_one_output_predicate);
  auto root = make_root({make_free_input_pattern()->output_port(0), make_free_input_pattern()->output_port(0),
                         s->output_port(0)});
  graph::node_ptr g_handle = g;
  graph::node_ptr r_handle = root;
  bind_first_rewrite(step, root, std::string(), [g_handle, r_handle](match_context& context) {
    const graph::node_ptr proposal = context.pattern_map().at(r_handle).node_shared();
    const graph::output_port info = context.pattern_map().at(g_handle);
    // The predicate on the graph input accepted only a static 3 or 4 here, so the length is known.
    const std::int64_t d =
        core::dimension_length(core::partial_shape_at(info.node()->output_partial_shape(info.index()), 1));
    // With a graph input of [2, 3] the reshape yields 6 values and the slice [0:3] with step 1
    // keeps the first 3. The slice takes the proposal's present source, so it must be built before
    // the input is re-pointed; otherwise it would read itself.
    auto slice = make_strided_slice_with_masks_node(
        source_port(proposal, 2), make_rewrite_index_constant({0}), make_rewrite_index_constant({d}),
        make_rewrite_index_constant({1}), {0}, {0});
    // Input 2 now reads a slice instead of a reshape, so this proposal no longer fits the pattern.
    proposal->input_port(2).set_source(slice->output_port(0));
    return true;
  });
}

}  // namespace

proposal_image_info_slice_step::proposal_image_info_slice_step() {
  bind_image_info_step(*this, [](const graph::output_port_list& inputs) {
    return make_region_proposal_pattern_default(inputs);
  });
}

proposal_variant_image_info_slice_step::proposal_variant_image_info_slice_step() {
  bind_image_info_step(*this, [](const graph::output_port_list& inputs) {
    return make_region_proposal_variant_pattern(inputs, always_true_predicate());
  });
}

}  // namespace inferium::transformations
