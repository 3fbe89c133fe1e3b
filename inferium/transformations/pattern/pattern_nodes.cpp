/*
 * Tests whether a value of a graph fits a pattern, with each concrete pattern class overriding
 * pattern_match_value for its own kind of test. The nodes recurse through one shared
 * match_context, which gathers the records of the whole attempt. Op-kind patterns record a value
 * before their inputs are tried and do not take the record back themselves when those inputs fail.
 * An alternatives pattern therefore puts a checkpoint around each try.
 */
#include "inferium/transformations/pattern/pattern_nodes.hpp"

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* pattern_record_version = "pattern1";
constexpr const char* clone_refused_message = "pattern nodes are not copied onto new inputs";

// The record is a function-local static, built on the first call, so every call for one class
// returns the same object and its address can identify the type.
#define INFERIUM_PATTERN_RECORD(cls, name_text, version_text)                                           \
  const core::type_info_record& cls::type_info() {                                                      \
    static const core::type_info_record record(name_text, version_text, &graph::common_op_type_info()); \
    return record;                                                                                      \
  }

}  // namespace

INFERIUM_PATTERN_RECORD(op_kind_pattern, "op_kind_pattern", pattern_record_version)
INFERIUM_PATTERN_RECORD(op_kind_list_pattern, "op_kind_list_pattern", pattern_record_version)
INFERIUM_PATTERN_RECORD(alternatives_pattern, "alternatives_pattern", pattern_record_version)
INFERIUM_PATTERN_RECORD(any_output_pattern, "any_output_pattern", pattern_record_version)

#undef INFERIUM_PATTERN_RECORD

value_predicate always_true_predicate() {
  return [](const graph::output_port&) { return true; };
}

// An empty std::function would throw when accepts calls it, so it is replaced here and accepts
// needs no test of its own.
pattern_node::pattern_node(const graph::output_port_list& inputs, value_predicate predicate)
    : graph::node_base(inputs, 1), predicate_(predicate ? std::move(predicate) : always_true_predicate()) {}

graph::node_ptr pattern_node::clone_on_inputs(const graph::output_port_list& /*inputs*/) const {
  INFERIUM_THROW(clone_refused_message);
}

op_kind_pattern::op_kind_pattern(type_list types, value_predicate predicate,
                                 const graph::output_port_list& inputs)
    : pattern_node(inputs, std::move(predicate)), types_(std::move(types)) {
  // Set in the constructor because validate_node does nothing for pattern nodes and would never
  // fill it in.
  set_output_type(0, core::element_type_dynamic, core::partial_shape_make_dynamic());
}

bool op_kind_pattern::pattern_match_value(graph::pattern_matcher& matcher_base,
                                          const graph::output_port& pattern_value,
                                          const graph::output_port& graph_value) {
  match_context& matcher = match_context::of(matcher_base);
  return op_kind_pattern_match_value(*this, types_, matcher, pattern_value, graph_value);
}

op_kind_list_pattern::op_kind_list_pattern(type_list types, const graph::output_port_list& inputs,
                                           value_predicate predicate)
    : pattern_node(inputs, std::move(predicate)), types_(std::move(types)) {}

// Shares the matching function with op_kind_pattern, so a change there alters both classes.
bool op_kind_list_pattern::pattern_match_value(graph::pattern_matcher& matcher_base,
                                               const graph::output_port& pattern_value,
                                               const graph::output_port& graph_value) {
  match_context& matcher = match_context::of(matcher_base);
  return op_kind_pattern_match_value(*this, types_, matcher, pattern_value, graph_value);
}

bool op_kind_pattern_match_value(pattern_node& pattern, const type_list& types, match_context& matcher,
                                 const graph::output_port& pattern_value,
                                 const graph::output_port& graph_value) {
  const core::type_info_record& graph_record = graph_value.node()->node_type_info();
  bool listed = false;
  for (const core::type_info_record& type : types) {
    // A graph node of a derived class passes too: with types {A, B}, a node whose class derives
    // from B fails on A, passes on B and ends the loop. An empty list matches nothing.
    if (graph_record.is_castable(type)) {
      listed = true;
      break;
    }
  }
  // The predicate runs only after the type test, so it may rely on the node being of a listed
  // class. A value refused here leaves no record of this pattern.
  if (!listed || !pattern.accepts(graph_value)) return false;
  // Stored before the inputs are matched. If they fail, this function returns false without
  // undoing the record; that is left to a checkpoint or to clearing the context, as
  // run_pattern_handler does.
  matcher.store(pattern.self(), graph_value);
  matcher.add_matched_value(graph_value);
  // A pattern without inputs puts no condition on the graph node's inputs: it matches a node with
  // two inputs as readily as one with none.
  if (pattern.input_count() == 0) return true;
  return matcher.match_arguments(pattern_value.node(), graph_value.node_shared());
}

alternatives_pattern::alternatives_pattern(const graph::output_port_list& alternatives)
    : pattern_node(alternatives, always_true_predicate()) {}

bool alternatives_pattern::pattern_match_value(graph::pattern_matcher& matcher_base,
                                               const graph::output_port& /*pattern_value*/,
                                               const graph::output_port& graph_value) {
  match_context& matcher = match_context::of(matcher_base);
  // Input order is priority: if inputs 0 and 1 would both match, input 1 is never tried. With no
  // inputs the result is false.
  for (std::uint64_t i = 0; i < input_count(); ++i) {
    // Scoped to one pass of the loop, so a failed try is undone before the next alternative starts
    // and its records cannot mix with later ones.
    match_checkpoint checkpoint(matcher);
    // Keeps the output index the input was connected to, so an alternative may be any output of
    // its sub-pattern.
    const graph::output_port alternative(input_source_node(i), input_source(i).index());
    if (matcher.match_value(alternative, graph_value)) {
      // Also recorded under this node, so the value can be found without knowing which alternative
      // matched.
      matcher.store(self(), graph_value);
      return checkpoint.set_kept(true);
    }
  }
  return false;
}

// The wrapped node must not be null, since it is dereferenced before the base is built.
any_output_pattern::any_output_pattern(const graph::node_ptr& wrapped)
    : pattern_node({wrapped->output_port(0)}, always_true_predicate()) {}

bool any_output_pattern::pattern_match_value(graph::pattern_matcher& matcher_base,
                                             const graph::output_port& /*pattern_value*/,
                                             const graph::output_port& graph_value) {
  match_context& matcher = match_context::of(matcher_base);
  // Goes to the wrapped node directly instead of through match_value, and stores nothing under
  // this wrapper here.
  return input_source_node(0)->pattern_match_node(matcher, graph_value);
}

std::shared_ptr<any_output_pattern> make_any_output_pattern(const graph::node_ptr& wrapped) {
  return std::make_shared<any_output_pattern>(wrapped);
}

// Takes the predicate before the inputs, while make_op_kind_list_pattern takes it last.
std::shared_ptr<op_kind_pattern> make_op_kind_pattern_node(const type_list& types, value_predicate predicate,
                                                           const graph::output_port_list& inputs) {
  return std::make_shared<op_kind_pattern>(types, std::move(predicate), inputs);
}

std::shared_ptr<op_kind_list_pattern> make_op_kind_list_pattern(const type_list& types,
                                                                const graph::output_port_list& inputs,
                                                                value_predicate predicate) {
  return std::make_shared<op_kind_list_pattern>(types, inputs, std::move(predicate));
}

std::shared_ptr<alternatives_pattern> make_plain_pattern_node(const graph::output_port_list& inputs) {
  return std::make_shared<alternatives_pattern>(inputs);
}

// The single input is always passed on, so a match also requires the conversion's input to fit it.
std::shared_ptr<op_kind_list_pattern> make_unary_op_kind_pattern(const graph::output_port& input,
                                                                 value_predicate predicate) {
  return make_op_kind_list_pattern(make_type_list<ops::element_type_conversion_op>(), {input},
                                   std::move(predicate));
}

}  // namespace inferium::transformations
