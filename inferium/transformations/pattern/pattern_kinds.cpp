/*
 * Implements the matching of the optional, always-true and free-input patterns against a graph
 * value. The optional and free-input patterns work through the match context: they hand
 * sub-patterns back to the matcher and record bindings in its pattern map, keyed by pattern node.
 * The optional pattern builds temporary patterns for each attempt and reads the map to learn which
 * one matched. The free input uses the map to make repeated uses agree, with a checkpoint to undo
 * a failed attempt.
 */
#include "inferium/transformations/pattern/pattern_kinds.hpp"

#include <utility>

#include "inferium/core/dimension.hpp"
#include "inferium/graph/op_type_info.hpp"

namespace inferium::transformations {

namespace {

constexpr const char *pattern_kind_version = "pattern1";

// The port's index is that of the source node's output, which is unrelated to the input number i.
graph::output_port input_port_of(graph::node_base &node, std::uint64_t i) {
  return graph::output_port(node.input_source_node(i), node.input_source(i).index());
}

graph::output_port_list input_ports_of(graph::node_base &node) {
  graph::output_port_list ports;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) ports.push_back(input_port_of(node, i));
  return ports;
}

// Always yields exactly one port, so a free input has an input 0 to match whatever the caller
// wrapped.
graph::output_port wrapped_input(const graph::output_port_list &wrapped) {
  if (wrapped.empty()) return make_always_true_pattern()->output_port(0);
  if (wrapped.size() == 1) return wrapped[0];
  return make_plain_pattern_node(wrapped)->output_port(0);
}

}  // namespace

const core::type_info_record &optional_op_pattern::type_info() {
  // Built on the first call and shared by all later ones. The parent is the op-kind pattern's
  // record, unlike the other two kinds here, whose parent is the common operation record.
  static const core::type_info_record record("optional_op_pattern", pattern_kind_version,
                                             &op_kind_pattern::type_info());
  return record;
}

bool optional_op_pattern::pattern_match_value(graph::pattern_matcher &matcher_base,
                                              const graph::output_port & /*pattern_value*/,
                                              const graph::output_port &graph_value) {
  match_context &matcher = match_context::of(matcher_base);
  // The operation as a pattern of its own, over the same input patterns.
  const std::shared_ptr<op_kind_pattern> present =
      make_op_kind_pattern_node(types(), predicate(), input_ports_of(*this));
  std::shared_ptr<alternatives_pattern> either;
  graph::output_port tried = present->output_port(0);
  // Without inputs nothing can stand in for an absent operation, so only the operation itself can
  // match. Otherwise the alternatives are the operation and this pattern's first input, both
  // offered the same graph value.
  if (input_count() != 0) {
    either = make_plain_pattern_node({present->output_port(0), input_port_of(*this, 0)});
    tried = either->output_port(0);
  }
  const bool matched = matcher.match_value(tried, graph_value);
  // The pattern for the operation was created in this call, so finding it in the map means the
  // operation was present in this attempt. Only then is this node bound; when the first input
  // matched instead, the result is true but the node stays unbound, and users of the map must
  // allow for that.
  if (matched && matcher.pattern_map().count(present) != 0) matcher.store(self(), graph_value);
  return matched;
}

std::shared_ptr<optional_op_pattern> make_optional_op_pattern(const type_list &types,
                                                              value_predicate predicate,
                                                              const graph::output_port_list &inputs) {
  return std::make_shared<optional_op_pattern>(types, std::move(predicate), inputs);
}

const core::type_info_record &always_true_pattern::type_info() {
  static const core::type_info_record record("always_true_pattern", pattern_kind_version,
                                             &graph::common_op_type_info());
  return record;
}

bool always_true_pattern::pattern_match_value(graph::pattern_matcher & /*matcher*/,
                                              const graph::output_port & /*pattern_value*/,
                                              const graph::output_port &graph_value) {
  return accepts(graph_value);
}

std::shared_ptr<always_true_pattern> make_always_true_pattern() {
  return std::make_shared<always_true_pattern>();
}

core::partial_shape free_input_default_shape() {
  return core::partial_shape_dynamic_of_rank(core::dimension());
}

free_input_pattern::free_input_pattern(core::element_type type, const core::partial_shape &shape,
                                       value_predicate predicate, const graph::output_port_list &wrapped)
    : pattern_node({wrapped_input(wrapped)}, std::move(predicate)) {
  // These describe the pattern's own output; the matching below does not compare them with the
  // graph value.
  set_output_type(0, type, shape);
}

const core::type_info_record &free_input_pattern::type_info() {
  static const core::type_info_record record("free_input_pattern", pattern_kind_version,
                                             &graph::common_op_type_info());
  return record;
}

bool free_input_pattern::pattern_match_value(graph::pattern_matcher &matcher_base,
                                             const graph::output_port & /*pattern_value*/,
                                             const graph::output_port &graph_value) {
  match_context &matcher = match_context::of(matcher_base);
  // Tested before the checkpoint is opened and before anything is recorded, so a rejected value
  // leaves nothing to undo.
  if (!accepts(graph_value)) return false;
  match_checkpoint checkpoint(matcher);
  matcher.add_matched_value(graph_value);
  const graph::node_ptr me = self();
  bool matched;
  auto bound = matcher.pattern_map().find(me);
  if (bound != matcher.pattern_map().end()) {
    // For a pattern that uses one free input x on both sides of an addition, the first side binds
    // x to value A. The second side then matches only A, so A + A matches and A + B fails. The
    // wrapped pattern is not matched again.
    matched = bound->second == graph_value;
  } else {
    // Stored before the wrapped pattern is matched, so this node already counts as bound during
    // that nested match.
    matcher.store(me, graph_value);
    matched = matcher.match_value(input_port_of(*this, 0), graph_value);
  }
  // On failure the matched value and the binding made since the checkpoint are both dropped, which
  // lets the matcher try another alternative from a clean state.
  return checkpoint.set_kept(matched);
}

namespace {

// The free-input default predicate: any value may come in.
bool free_input_default_predicate(const graph::output_port &) { return true; }

}  // namespace

// Bindings are keyed by node, so two calls give inputs that bind independently. To require the
// same value in several places, use one returned node in all of them.
std::shared_ptr<free_input_pattern> make_free_input_pattern() {
  return std::make_shared<free_input_pattern>(free_input_default_element_type, free_input_default_shape(),
                                              free_input_default_predicate, graph::output_port_list{});
}

std::shared_ptr<free_input_pattern> make_free_input_pattern_with_predicate(const value_predicate &predicate) {
  return std::make_shared<free_input_pattern>(free_input_default_element_type, free_input_default_shape(),
                                              predicate, graph::output_port_list{});
}

}  // namespace inferium::transformations
