#pragma once
// Building a strided slice for a rewrite: the data port, begin, end and strides nodes (each read
// through its default output) and the five masks.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"

namespace inferium::transformations {

std::shared_ptr<ops::strided_slice_op> make_strided_slice_node(
    const graph::output_port& data, const graph::node_ptr& begin, const graph::node_ptr& end,
    const graph::node_ptr& strides, const std::vector<std::int64_t>& begin_mask,
    const std::vector<std::int64_t>& end_mask, const std::vector<std::int64_t>& new_axis_mask,
    const std::vector<std::int64_t>& shrink_axis_mask, const std::vector<std::int64_t>& ellipsis_mask);

}  // namespace inferium::transformations
