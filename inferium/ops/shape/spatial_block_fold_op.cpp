/*
 * Shape inference and construction for a node that trades spatial extent for channels.
 * Construction from data and strides ends in validation, which checks the block edge, derives the
 * output shape from the input shape and keeps the input's element type. The list strides_ is the
 * state these steps share: inference reads its first entry, while cloning passes on the whole
 * list. A stride changed through set_stride affects the output shape only once validation runs
 * again.
 */
#include "inferium/ops/shape/spatial_block_fold_op.hpp"

#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// Block edges above this make b·b overflow a signed 64-bit length.
constexpr std::int64_t largest_block_edge = 3037000499;

// The emptiness check has to come first, since front() on an empty vector is undefined. Code that
// runs after this function can square b without an overflow test of its own.
void check_block_edge(const spatial_block_fold_op& node) {
  INFERIUM_NODE_CHECK(node, !node.strides().empty(), "The block fold needs a stride");
  const std::int64_t b = node.strides().front();
  INFERIUM_NODE_CHECK(node, b >= 1 && b <= largest_block_edge,
                      "The block edge must be a positive length, not ", b);
}

}  // namespace

spatial_block_fold_op::spatial_block_fold_op(const graph::output_port& data,
                                             const std::vector<std::int64_t>& strides)
    : op_base({data}), strides_(strides) {
  run_validation();
}

// Example: data [2, 8, 6, 4] with b = 2 gives k = 4, spatial quotients 3 and 2, and 8 * 4 = 32
// channels, so the result is [2, 32, 3, 2]. Both shapes hold 384 elements.
std::vector<core::partial_shape> spatial_block_fold_shape_infer(
    const spatial_block_fold_op& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, "The block fold takes one input shape, not ", shapes.size());
  // validate_node has already made this check, but the function is exported and can be called
  // directly on a node whose stride was set without validation.
  check_block_edge(node);
  const std::int64_t b = node.strides().front();
  const core::partial_shape& data = shapes[0];
  // Without a known rank no axis can be addressed, so the result carries only the input's rank and
  // the checks below do not run.
  if (!core::partial_shape_rank_is_static(data))
    return {core::partial_shape_dynamic_of_rank(core::partial_shape_rank(data))};
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, core::partial_shape_static_rank(data) == 4,
                                  "The block fold takes data of rank 4, not ",
                                  core::partial_shape_static_rank(data));
  const core::dimension k = core::dimension_from_length(b * b);
  const core::dimension& channels = core::partial_shape_at(data, 1);
  if (core::dimension_is_static(channels)) {
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, core::dimension_length(channels) >= b * b,
                                    "The channel count ", core::dimension_length(channels),
                                    " is below the block size ", b * b);
  }
  std::vector<core::dimension> dims{core::partial_shape_at(data, 0), channels};
  for (const std::int64_t axis : {2, 3}) {
    const core::dimension q = core::dimension_divide(core::partial_shape_at(data, axis), b);
    // An empty quotient means that no length in the dimension's range is a multiple of b: a fixed
    // 5 with b = 2 fails, while a range holding some multiple passes.
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, !core::interval_is_empty(q.interval), "Dimension ", axis,
                                    " (", core::partial_shape_at(data, axis),
                                    ") holds no whole number of blocks of ", b);
    dims.push_back(q);
  }
  // The factor b * b makes up for dividing two axes by b, which keeps the element count unchanged.
  dims[1] = core::dimension_multiply(dims[1], k);
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

void spatial_block_fold_op::validate_node() {
  check_block_edge(*this);
  const std::vector<core::partial_shape> shapes{input_partial_shape(0)};
  set_output_type(0, input_element_type(0), spatial_block_fold_shape_infer(*this, shapes)[0]);
}

bool spatial_block_fold_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr spatial_block_fold_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_spatial_block_fold_op(inputs.at(0), strides_);
}

// A zero or negative v is stored as it is and fails in check_block_edge at the next validation.
void spatial_block_fold_op::set_stride(std::int64_t v) { strides_.assign(2, v); }

std::shared_ptr<spatial_block_fold_op> make_spatial_block_fold_op(const graph::output_port& data,
                                                                  const std::vector<std::int64_t>& strides) {
  return std::make_shared<spatial_block_fold_op>(data, strides);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(spatial_block_fold_op, inferium::ops::spatial_block_fold_op)
