/*
 * Validates an attention node and infers its output type and shape. Validation merges the element
 * types first, then calls shape inference, which collects L, E, S and Ev from the inputs whose
 * rank is known and merges their batch dimensions into one result. The flag that skips mask checks
 * affects both stages and is carried along by cloning. An input of unknown rank adds no
 * constraint.
 */
#include "inferium/ops/attention/attention_op.hpp"

#include <string>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {
namespace {

constexpr core::broadcast_spec numpy_rules{core::broadcast_kind::right_aligned, 0};

// The shape without its last `drop` dimensions.
core::partial_shape leading(const core::partial_shape& shape, std::size_t drop) {
  // The rank must be at least `drop`, which callers ensure by testing it first.
  const std::vector<core::dimension>& d = core::partial_shape_dimensions(shape);
  return core::partial_shape_from_dimensions(
      std::vector<core::dimension>(d.begin(), d.end() - static_cast<std::ptrdiff_t>(drop)));
}

// Counts from 1, so k = 1 is the last dimension; k must lie between 1 and the rank.
const core::dimension& from_end(const core::partial_shape& shape, std::size_t k) {
  const std::vector<core::dimension>& d = core::partial_shape_dimensions(shape);
  return d[d.size() - k];
}

}  // namespace

// For query [2, 7, 16], key [1, 5, 16] and value [1, 5, 32], the batch merges to [2], L is 7, S is
// 5 and Ev is 32, giving [2, 7, 32].
std::vector<core::partial_shape> attention_shape_infer(const attention_op& node,
                                                       const std::vector<core::partial_shape>& shapes,
                                                       const tensor_accessor&) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 3, "attention takes at least three inputs, not ", shapes.size());
  // The checks below count on this call not returning: a failed rank test is followed directly by
  // indexing from the end.
  auto fail = [&](const char* condition, const std::string& message) {
    graph::check_failure_with_input(__FILE__, __LINE__, condition, node, shapes, message);
  };
  // Each of these keeps its default value when the input that would supply it has unknown rank.
  core::dimension l, e, s, ev;
  core::partial_shape result = shapes[0];
  const core::partial_shape& query = shapes[0];
  if (core::partial_shape_rank_is_static(query)) {
    if (core::partial_shape_static_rank(query) < 3)
      fail("query rank >= 3", "the query must have rank 3 or more");
    l = from_end(query, 2);
    e = from_end(query, 1);
    result = leading(query, 2);
  }
  const core::partial_shape& key = shapes[1];
  if (core::partial_shape_rank_is_static(key)) {
    if (core::partial_shape_static_rank(key) < 3) fail("key rank >= 3", "the key must have rank 3 or more");
    if (!core::partial_shape_broadcast_merge(result, leading(key, 2), numpy_rules)) {
      fail("key batch broadcasts", "the key's batch dimensions do not broadcast with the query's");
    }
    // Feature sizes have to agree and do not broadcast, unlike the batch dimensions above. The
    // merge also keeps whatever is known from either side.
    if (!core::dimension_merge(e, e, from_end(key, 1))) {
      fail("key features match", "the key's feature size differs from the query's");
    }
    s = from_end(key, 2);
  }
  const core::partial_shape& value = shapes[2];
  if (core::partial_shape_rank_is_static(value)) {
    if (core::partial_shape_static_rank(value) < 3)
      fail("value rank >= 3", "the value must have rank 3 or more");
    if (!core::partial_shape_broadcast_merge(result, leading(value, 2), numpy_rules)) {
      fail("value batch broadcasts", "the value's batch dimensions do not broadcast with the query's");
    }
    if (!core::dimension_merge(s, s, from_end(value, 2))) {
      fail("value length matches", "the value's length differs from the key's");
    }
    ev = from_end(value, 1);
  }
  // A scalar mask has no dimensions to compare, so it is accepted without further checks.
  if (shapes.size() >= 4 && !node.skip_mask_checks() && core::partial_shape_rank_is_static(shapes[3]) &&
      core::partial_shape_static_rank(shapes[3]) != 0) {
    const core::partial_shape& mask = shapes[3];
    const std::size_t r = core::partial_shape_static_rank(mask);
    // The last two mask dimensions may broadcast, so [1, S] fits any L. Rank 2 has no batch part;
    // from rank 3 on, the leading dimensions are merged into the result's batch.
    bool ok = r >= 2 && core::dimension_broadcast_merge(l, l, from_end(mask, 2)) &&
              core::dimension_broadcast_merge(s, s, from_end(mask, 1));
    if (ok && r >= 3) ok = core::partial_shape_broadcast_merge(result, leading(mask, 2), numpy_rules);
    if (!ok) fail("mask broadcasts", "the mask does not broadcast to [batch..., L, S]");
  }
  if (shapes.size() == 5 && core::partial_shape_rank_is_static(shapes[4])) {
    const std::size_t r = core::partial_shape_static_rank(shapes[4]);
    // A one-dimensional scale of unknown length passes too, because it is compatible with 1.
    const bool ok = r == 0 || (r == 1 && core::dimension_compatible(core::partial_shape_at(shapes[4], 0),
                                                                    core::dimension_from_length(1)));
    if (!ok) fail("scalar", "the scale must be a scalar or hold one element");
  }
  // Up to this point the result holds batch dimensions only. With unknown rank there is no end to
  // append to, so it is returned as it is.
  if (core::partial_shape_rank_is_static(result)) {
    std::vector<core::dimension> dims = core::partial_shape_dimensions(result);
    dims.push_back(l);
    dims.push_back(ev);
    result = core::partial_shape_from_dimensions(std::move(dims));
  }
  return {std::move(result)};
}

// The flag is stored before validation runs, because validation reads it.
attention_op::attention_op(const graph::output_port_list& inputs, bool skip_mask_checks)
    : op_base(inputs), skip_mask_checks_(skip_mask_checks) {
  run_validation();
}

// The number of inputs is not tested here but in shape inference, so the type loop has to cope
// with short lists, including an empty one.
void attention_op::validate_node() {
  const std::uint64_t n = input_count();
  if (n >= 4 && !skip_mask_checks_) {
    const core::element_type mask = input_element_type(3);
    INFERIUM_NODE_CHECK(*this,
                        core::element_type_is_real(mask) || mask == core::element_type_boolean ||
                            !core::element_type_is_static(mask),
                        "the attention mask must be boolean or of a floating-point type, not ", mask);
  }
  core::element_type t = n > 0 ? input_element_type(0) : core::element_type_dynamic;
  for (std::uint64_t i = 1; i < n; ++i) {
    // A boolean mask has no part in the common type, and with checks skipped a mask of any type is
    // ignored. Otherwise it must agree: an f16 mask on f32 queries fails. The scale at index 4 is
    // merged like the rest.
    if (i == 3 && (input_element_type(3) == core::element_type_boolean || skip_mask_checks_)) continue;
    // The merge writes into t, so the earlier type is kept for the message.
    const core::element_type before = t;
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(t, t, input_element_type(i)), "input ", i,
                        " of element type ", input_element_type(i), " does not agree with ", before);
  }
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(t) || core::element_type_is_real(t),
                      "attention runs on floating-point values, not ", t);
  set_output_type(0, t, attention_shape_infer(*this, graph::node_input_partial_shapes(*this))[0]);
}

bool attention_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// Copies go through the constructor, so they are validated again on the new inputs.
graph::node_ptr attention_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  return make_attention_op(inputs, skip_mask_checks_);
}

std::shared_ptr<attention_op> make_attention_op(const graph::output_port_list& inputs,
                                                bool skip_mask_checks) {
  return std::make_shared<attention_op>(inputs, skip_mask_checks);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(attention_op, inferium::ops::attention_op)
