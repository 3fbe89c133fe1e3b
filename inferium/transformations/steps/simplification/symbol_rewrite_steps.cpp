#include "inferium/transformations/steps/simplification/symbol_rewrite_steps.hpp"

#include <cstdint>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/reshape_copied_dims_step.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"
#include "inferium/transformations/steps/simplification/symbol_equality.hpp"

namespace inferium::transformations {

bool drop_repeated_maximum_operand(const graph::node_ptr& outer, const graph::output_port& inner,
                                   const graph::output_port& a, const graph::output_port& b,
                                   const graph::output_port& c) {
  std::vector<core::symbol_ref> sa;
  std::vector<core::symbol_ref> sb;
  std::vector<core::symbol_ref> sc;
  const bool any_a = output_value_symbols(a, sa);
  const bool any_b = output_value_symbols(b, sb);
  const bool any_c = output_value_symbols(c, sc);
  if (!any_a && !any_b && !any_c) return false;
  graph::output_port kept;
  if (value_symbols_equal(sa, sc)) {
    kept = b;
  } else if (value_symbols_equal(sb, sc)) {
    kept = a;
  } else {
    return false;
  }
  // Only the outer maximum drops the repeated operand; the inner maximum keeps its other readers.
  // The maximum matches its inputs in either order, so the inner one may be either input.
  std::uint64_t at = 0;
  auto reads_inner = [&](std::uint64_t i) {
    const graph::const_output_port source = outer->input_source(i);
    return source.node() == inner.node() && source.index() == inner.index();
  };
  while (at < outer->input_count() && !reads_inner(at)) ++at;
  if (at == outer->input_count()) return false;
  outer->input_port(at).set_source(kept);
  outer->revalidate();
  return true;
}

nested_maximum_duplicate_step::nested_maximum_duplicate_step() {
  const auto a = make_free_input_pattern();
  const auto b = make_free_input_pattern();
  const auto c = make_free_input_pattern();
  const auto inner =
      make_op_kind_pattern<ops::elementwise_maximum_op>({a->output_port(0), b->output_port(0)});
  const auto root =
      make_op_kind_pattern<ops::elementwise_maximum_op>({inner->output_port(0), c->output_port(0)});
  const graph::node_ptr pa = a;
  const graph::node_ptr pb = b;
  const graph::node_ptr pc = c;
  const graph::node_ptr pinner = inner;
  bind_step(*this, root, nested_maximum_duplicate_name, [pinner, pa, pb, pc](match_context& context) {
    const pattern_value_map& map = context.pattern_map();
    return drop_repeated_maximum_operand(context.root_value(), map.at(pinner), map.at(pa), map.at(pb),
                                         map.at(pc));
  });
}

namespace {

bool values_all_one(const graph::node_ptr& node) {
  const std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(node);
  if (constant == nullptr) return false;
  const std::vector<std::int64_t> values = constant_int64_values(*constant);
  if (values.size() != constant->element_count()) return false;
  for (std::int64_t v : values) {
    if (v != 1) return false;
  }
  return true;
}

// The target-shape input has one entry per dimension of the data.
bool target_matches_data_rank(const graph::output_port& port) {
  const graph::node_base* node = port.node();
  if (node == nullptr || node->input_count() < 2) return false;
  const core::partial_shape& data = node->input_partial_shape(0);
  const core::partial_shape& target = node->input_partial_shape(1);
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_is_static(target)) return false;
  if (core::partial_shape_static_rank(target) < 1) return false;
  return core::interval_equal(core::partial_shape_at(target, 0).interval,
                              core::partial_shape_rank(data).interval);
}

}  // namespace

bool remove_broadcast_to_own_shape(const graph::node_ptr& broadcast, const graph::output_port& data,
                                   const graph::output_port& shape) {
  std::vector<core::symbol_ref> dims;
  if (!partial_shape_dimension_symbols(data.partial_shape(), dims)) return false;
  std::vector<core::symbol_ref> values;
  if (!output_value_symbols(shape, values)) return false;
  if (!value_symbols_equal(dims, values)) return false;
  return graph::replace_output_port(broadcast->default_output_port(), data);
}

redundant_broadcast_removal_step::redundant_broadcast_removal_step() {
  const auto a = make_free_input_pattern_with_predicate(wrap_output_predicate(output_predicate_fixed_a()));
  const pattern_ptr b = make_shape_of_pattern({}, always_true_predicate());
  const auto c = make_op_kind_pattern_with_predicate<graph::constant_node>(
      {}, wrap_output_predicate(predicate_or_always_true(values_all_one)));
  const auto d = make_op_kind_pattern<ops::elementwise_maximum_op>({b->output_port(0), c->output_port(0)});
  const auto any = make_free_input_pattern();
  const pattern_ptr with_axes =
      make_broadcast_pattern({a->output_port(0), d->output_port(0), any->output_port(0)},
                             wrap_output_predicate(target_matches_data_rank));
  const pattern_ptr plain = make_broadcast_pattern({a->output_port(0), d->output_port(0)},
                                                   wrap_output_predicate(target_matches_data_rank));
  const auto root = make_plain_pattern_node({plain->output_port(0), with_axes->output_port(0)});
  const graph::node_ptr pa = a;
  const graph::node_ptr pb = b;
  bind_step(*this, root, redundant_broadcast_removal_name, [pa, pb](match_context& context) {
    const pattern_value_map& map = context.pattern_map();
    return remove_broadcast_to_own_shape(context.root_value(), map.at(pa), map.at(pb));
  });
}

bool make_reshape_target_constant(const graph::node_ptr& node) {
  const std::shared_ptr<ops::shape_reinterpret_op> reshape = cast_to_reshape_op(node);
  if (reshape == nullptr || reshape->input_count() < 2) return false;
  const core::partial_shape& in = reshape->input_partial_shape(0);
  const core::partial_shape& out = reshape->output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(in) || !core::partial_shape_rank_is_static(out)) return false;
  const std::size_t r_in = core::partial_shape_static_rank(in);
  const std::size_t r = core::partial_shape_static_rank(out);
  std::vector<std::int64_t> values(r, -1);
  std::size_t zeros = 0;
  for (std::size_t k = 0; k < r; ++k) {
    const core::dimension& o = core::partial_shape_at(out, static_cast<std::int64_t>(k));
    if (core::dimension_is_static(o)) {
      const std::int64_t length = core::dimension_length(o);
      // Under the flag a written 0 copies the input's dimension: only right where that is 0 too.
      if (length == 0) {
        if (k >= r_in) return false;
        const core::dimension& i = core::partial_shape_at(in, static_cast<std::int64_t>(k));
        if (!core::dimension_is_static(i) || core::dimension_length(i) != 0) return false;
        ++zeros;
      }
      values[k] = length;
      continue;
    }
    if (k >= r_in) break;
    if (dimensions_known_equal(core::partial_shape_at(in, static_cast<std::int64_t>(k)), o)) values[k] = 0;
  }
  std::size_t minus = 0;
  for (std::int64_t v : values) minus += v == -1 ? 1 : 0;
  // A -1 next to a zero-length dimension cannot be inferred from the element count.
  if (minus > 1 || (minus == 1 && zeros > 0)) return false;
  auto target =
      std::make_shared<graph::constant_node>(target_shape_element_type, core::static_shape{r}, values);
  graph::copy_runtime_attributes_node_to_node(reshape->input_source_node(1), target);
  reshape->set_zero_copies_input_dim(true);
  reshape->input_port(1).set_source(target->output_port(0));
  return true;
}

reshape_shape_to_constant_step::reshape_shape_to_constant_step() {
  const auto data = make_free_input_pattern_with_predicate(wrap_output_predicate(output_predicate_fixed_a()));
  const auto shape =
      make_free_input_pattern_with_predicate(wrap_output_predicate([](const graph::output_port& port) {
        return output_predicate_fixed_b()(port) && graph::cast_to_constant(port.node_shared()) == nullptr;
      }));
  const pattern_ptr root = make_reshape_pattern({data->output_port(0), shape->output_port(0)},
                                                wrap_output_predicate(output_predicate_fixed_a()));
  bind_step(*this, root, reshape_shape_to_constant_name,
            [](match_context& context) { return make_reshape_target_constant(context.root_value()); });
}

}  // namespace inferium::transformations
