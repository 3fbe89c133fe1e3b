/*
 * Packs the five masks into one value and passes it, with the default outputs of the begin, end
 * and strides nodes, to the strided slice factory.
 */
#include "inferium/transformations/pattern/strided_slice_node_builder.hpp"

namespace inferium::transformations {

std::shared_ptr<ops::strided_slice_op> make_strided_slice_node(
    const graph::output_port& data, const graph::node_ptr& begin, const graph::node_ptr& end,
    const graph::node_ptr& strides, const std::vector<std::int64_t>& begin_mask,
    const std::vector<std::int64_t>& end_mask, const std::vector<std::int64_t>& new_axis_mask,
    const std::vector<std::int64_t>& shrink_axis_mask, const std::vector<std::int64_t>& ellipsis_mask) {
  // The braces fill by position and the five vectors share one type, so a swapped pair would still
  // compile.
  ops::strided_slice_masks masks{begin_mask, end_mask, new_axis_mask, shrink_axis_mask, ellipsis_mask};
  return ops::make_strided_slice_op(data, begin->default_output_port(), end->default_output_port(),
                                    strides->default_output_port(), masks);
}

}  // namespace inferium::transformations
