#include "inferium/transformations/steps/simplification/masked_softmax_shape_step.hpp"

#include <vector>

#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/shape_symbol_lists.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

namespace inferium::transformations {

namespace {

pattern_ptr make_single_type_pattern(const core::type_info_record& record,
                                     const graph::output_port_list& inputs, value_predicate predicate) {
  type_list types;
  types.push_back(record);
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}

// The node whose output the pattern node matched; empty when it has no entry.
graph::node_ptr matched_node(const match_context& context, const graph::node_ptr& pattern) {
  const pattern_value_map& map = context.pattern_map();
  const auto it = map.find(pattern);
  if (it == map.end()) return nullptr;
  return it->second.node_shared();
}

}  // namespace

pattern_ptr make_binary_arithmetic_pattern_default() {
  return make_binary_arithmetic_pattern({}, always_true_predicate());
}

pattern_ptr make_binary_arithmetic_pattern(const graph::output_port_list& inputs, value_predicate predicate) {
  return make_single_type_pattern(ops::arithmetic_binary_op_base_type_info(), inputs, std::move(predicate));
}

pattern_ptr make_reshape_pattern_default(const graph::output_port_list& inputs) {
  return make_reshape_pattern(inputs, always_true_predicate());
}

pattern_ptr make_select_pattern_default(const graph::output_port_list& inputs) {
  return make_single_type_pattern(ops::select_op_type_info(), inputs, always_true_predicate());
}

pattern_ptr make_softmax_pattern(const graph::output_port_list& inputs, value_predicate predicate) {
  return make_single_type_pattern(ops::normalized_exponential_op_v1_type_info(), inputs,
                                  std::move(predicate));
}

pattern_ptr make_softmax_pattern_default(const graph::output_port_list& inputs) {
  return make_softmax_pattern(inputs, always_true_predicate());
}

bool masked_softmax_shape_callback(const masked_softmax_pattern_nodes& nodes, match_context& context) {
  const pattern_value_map& map = context.pattern_map();
  std::vector<core::symbol_ref> root_symbols;
  if (!shape_symbol_list(map.at(nodes.root).partial_shape(), root_symbols)) return false;

  const graph::node_ptr arithmetic = map.at(nodes.arithmetic).node_shared();
  if (arithmetic->input_count() < 2) return false;
  const core::partial_shape first = arithmetic->input_partial_shape(0);
  const core::partial_shape second = arithmetic->input_partial_shape(1);
  std::vector<core::symbol_ref> first_symbols;
  std::vector<core::symbol_ref> second_symbols;
  // The second input is consulted only when the first one's rank is not known.
  if (!shape_symbol_list(first, first_symbols) && !shape_symbol_list(second, second_symbols)) return false;
  const core::partial_shape* chosen = nullptr;
  if (symbol_lists_equal(root_symbols, first_symbols)) {
    chosen = &first;
  } else if (symbol_lists_equal(root_symbols, second_symbols)) {
    chosen = &second;
  } else {
    return false;
  }

  graph::node_ptr select = matched_node(context, nodes.select_third);
  if (select == nullptr) select = matched_node(context, nodes.select_second);
  if (select == nullptr) return false;
  const core::partial_shape& inner = map.at(nodes.inner_reshape).partial_shape();
  const graph::node_ptr softmax = map.at(nodes.softmax).node_shared();

  // Inference may know less than the symbols tell, never something else: a shape that does not
  // fit the inferred one (another rank, a contradicting length) would be a false claim, and a
  // broadcasting operand makes the output larger than the input it is named after.
  if (!core::partial_shape_compatible(arithmetic->output_partial_shape(0), *chosen)) return false;
  if (!core::partial_shape_compatible(select->output_partial_shape(0), inner)) return false;

  arithmetic->set_output_type(0, arithmetic->output_element_type(0), *chosen);
  select->set_output_type(0, select->output_element_type(0), inner);
  softmax->run_validation();
  return true;
}

masked_softmax_shape_step::masked_softmax_shape_step() {
  const pattern_ptr arithmetic = make_binary_arithmetic_pattern_default();
  const auto a = make_free_input_pattern();
  const pattern_ptr inner = make_reshape_pattern_default({arithmetic->output_port(0), a->output_port(0)});
  const auto b = make_free_input_pattern();
  const auto c = make_free_input_pattern();
  const pattern_ptr select_second =
      make_select_pattern_default({b->output_port(0), inner->output_port(0), c->output_port(0)});
  const auto d = make_free_input_pattern();
  const auto e = make_free_input_pattern();
  const pattern_ptr select_third =
      make_select_pattern_default({d->output_port(0), e->output_port(0), inner->output_port(0)});
  const auto either = make_plain_pattern_node({select_second->output_port(0), select_third->output_port(0)});
  const pattern_ptr softmax = make_softmax_pattern_default({either->output_port(0)});
  const auto g = make_free_input_pattern();
  const pattern_ptr root = make_reshape_pattern_default({softmax->output_port(0), g->output_port(0)});
  const masked_softmax_pattern_nodes nodes{root, arithmetic, select_second, select_third, inner, softmax};
  bind_step(*this, root, masked_softmax_shape_name,
            [nodes](match_context& context) { return masked_softmax_shape_callback(nodes, context); });
}

}  // namespace inferium::transformations
