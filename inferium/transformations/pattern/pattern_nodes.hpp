#pragma once
// Pattern nodes: graph nodes that describe the subgraph a rewrite step looks for. An op-kind
// pattern stands for a node of one of the listed operation classes for which a predicate holds
// and whose inputs match the given sub-patterns; an alternatives pattern matches when one of its
// inputs does; an any-output pattern matches any output of a node its wrapped node matches.
// Pattern nodes are never connected into a model: their inputs are other pattern nodes.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"

namespace inferium::transformations {

// A test on a graph value.
using value_predicate = std::function<bool(const graph::output_port&)>;
using type_list = std::vector<core::type_info_record>;

// The predicate that accepts every graph value.
value_predicate always_true_predicate();

// Base of pattern nodes: a node with one output over the given inputs, and a predicate (the
// always-true one when none is given).
class pattern_node : public graph::node_base {
 public:
  pattern_node(const graph::output_port_list& inputs, value_predicate predicate);

  // Nothing to infer: a pattern's outputs are described by its constructor.
  void validate_node() override {}
  // Patterns are built by rewrite steps and never copied onto new inputs.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  // Calls the predicate on the value.
  bool accepts(const graph::output_port& graph_value) const { return predicate_(graph_value); }
  const value_predicate& predicate() const { return predicate_; }

 private:
  value_predicate predicate_;
};

// Matches a graph node of a listed class (or a class derived from one), whatever the output, when
// the predicate holds and the inputs match.
class op_kind_pattern : public pattern_node {
 public:
  // Output 0 is described as the dynamic element type with a shape of dynamic rank.
  op_kind_pattern(type_list types, value_predicate predicate, const graph::output_port_list& inputs);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  bool pattern_match_value(graph::pattern_matcher& matcher, const graph::output_port& pattern_value,
                           const graph::output_port& graph_value) override;

  const type_list& types() const { return types_; }

 private:
  type_list types_;
};

// The same test as the op-kind pattern; its output is left undescribed.
class op_kind_list_pattern : public pattern_node {
 public:
  op_kind_list_pattern(type_list types, const graph::output_port_list& inputs, value_predicate predicate);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  bool pattern_match_value(graph::pattern_matcher& matcher, const graph::output_port& pattern_value,
                           const graph::output_port& graph_value) override;

  const type_list& types() const { return types_; }

 private:
  type_list types_;
};

// Matches when one of its inputs matches; the first that does is kept, earlier attempts are
// rolled back.
class alternatives_pattern : public pattern_node {
 public:
  explicit alternatives_pattern(const graph::output_port_list& alternatives);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  bool pattern_match_value(graph::pattern_matcher& matcher, const graph::output_port& pattern_value,
                           const graph::output_port& graph_value) override;
};

// Reads output 0 of a wrapped node and matches any output of a graph node that the wrapped node
// matches.
class any_output_pattern : public pattern_node {
 public:
  explicit any_output_pattern(const graph::node_ptr& wrapped);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  bool pattern_match_value(graph::pattern_matcher& matcher, const graph::output_port& pattern_value,
                           const graph::output_port& graph_value) override;
};

std::shared_ptr<any_output_pattern> make_any_output_pattern(const graph::node_ptr& wrapped);

// The op-kind pattern's match: type test, predicate, record, then the inputs.
bool op_kind_pattern_match_value(pattern_node& pattern, const type_list& types, match_context& matcher,
                                 const graph::output_port& pattern_value,
                                 const graph::output_port& graph_value);

std::shared_ptr<op_kind_pattern> make_op_kind_pattern_node(const type_list& types, value_predicate predicate,
                                                           const graph::output_port_list& inputs);
std::shared_ptr<op_kind_list_pattern> make_op_kind_list_pattern(const type_list& types,
                                                                const graph::output_port_list& inputs,
                                                                value_predicate predicate);
// An alternatives pattern over the inputs.
std::shared_ptr<alternatives_pattern> make_plain_pattern_node(const graph::output_port_list& inputs);
// A list pattern for an element-type conversion over one input.
std::shared_ptr<op_kind_list_pattern> make_unary_op_kind_pattern(const graph::output_port& input,
                                                                 value_predicate predicate);

// Appends the static record of each class, in order.
template <typename... Classes>
void type_list_append(type_list& types) {
  (types.push_back(Classes::type_info()), ...);
}

template <typename... Classes>
type_list make_type_list() {
  type_list types;
  type_list_append<Classes...>(types);
  return types;
}

// Factory families: an op-kind pattern for fixed classes, with the accept-all predicate, with a
// given predicate, or without inputs.
template <typename... Classes>
std::shared_ptr<op_kind_pattern> make_op_kind_pattern(const graph::output_port_list& inputs) {
  return make_op_kind_pattern_node(make_type_list<Classes...>(), always_true_predicate(), inputs);
}
template <typename... Classes>
std::shared_ptr<op_kind_pattern> make_op_kind_pattern_with_predicate(const graph::output_port_list& inputs,
                                                                     value_predicate predicate) {
  return make_op_kind_pattern_node(make_type_list<Classes...>(), std::move(predicate), inputs);
}
template <typename... Classes>
std::shared_ptr<op_kind_pattern> make_op_kind_pattern_without_inputs(value_predicate predicate) {
  return make_op_kind_pattern_node(make_type_list<Classes...>(), std::move(predicate), {});
}

// Holds a predicate that takes the graph value by value and calls it with a copy.
class predicate_adapter {
 public:
  explicit predicate_adapter(std::function<bool(graph::output_port)> inner) : inner_(std::move(inner)) {}
  bool operator()(const graph::output_port& graph_value) const { return inner_(graph_value); }

 private:
  std::function<bool(graph::output_port)> inner_;
};

}  // namespace inferium::transformations
