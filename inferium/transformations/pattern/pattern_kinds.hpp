#pragma once
// Pattern kinds beside the op-kind and alternatives patterns: the optional
// pattern (an operation of a listed class that may also be absent, its first
// input then standing in its place), the always-true pattern, and the free
// input, which matches any value its predicate accepts and requires every place
// that uses it to see the same value.

#include <memory>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

// An op-kind pattern that also matches where its operation is absent: the graph
// value then has to match the pattern's first input directly. The pattern node
// is bound only when the operation was present.
class optional_op_pattern final : public op_kind_pattern {
 public:
  optional_op_pattern(type_list types, value_predicate predicate, const graph::output_port_list &inputs)
      : op_kind_pattern(std::move(types), std::move(predicate), inputs) {}

  static const core::type_info_record &type_info();
  const core::type_info_record &node_type_info() const override { return type_info(); }
  bool pattern_match_value(graph::pattern_matcher &matcher, const graph::output_port &pattern_value,
                           const graph::output_port &graph_value) override;
};

std::shared_ptr<optional_op_pattern> make_optional_op_pattern(const type_list &types,
                                                              value_predicate predicate,
                                                              const graph::output_port_list &inputs);

// No inputs; matches every value its predicate accepts (all of them by default)
// and binds nothing.
class always_true_pattern final : public pattern_node {
 public:
  explicit always_true_pattern(value_predicate predicate = {}) : pattern_node({}, std::move(predicate)) {}

  static const core::type_info_record &type_info();
  const core::type_info_record &node_type_info() const override { return type_info(); }
  bool pattern_match_value(graph::pattern_matcher &matcher, const graph::output_port &pattern_value,
                           const graph::output_port &graph_value) override;
};

std::shared_ptr<always_true_pattern> make_always_true_pattern();

// Element type and shape of the output a free input is described with.
inline constexpr core::element_type free_input_default_element_type = core::element_type_dynamic;
core::partial_shape free_input_default_shape();

// One input (the wrapped pattern: always true when nothing is wrapped, the one
// wrapped value, or the alternatives of several); one output of the given type
// and shape.
class free_input_pattern final : public pattern_node {
 public:
  free_input_pattern(core::element_type type, const core::partial_shape &shape, value_predicate predicate,
                     const graph::output_port_list &wrapped);

  static const core::type_info_record &type_info();
  const core::type_info_record &node_type_info() const override { return type_info(); }
  // The predicate must hold; then the first place that meets this node binds it
  // (and the wrapped pattern must match the same value), a later place must see
  // the bound value. A failure leaves neither the binding nor the matched value
  // behind.
  bool pattern_match_value(graph::pattern_matcher &matcher, const graph::output_port &pattern_value,
                           const graph::output_port &graph_value) override;
};

std::shared_ptr<free_input_pattern> make_free_input_pattern();
std::shared_ptr<free_input_pattern> make_free_input_pattern_with_predicate(const value_predicate &predicate);

}  // namespace inferium::transformations
