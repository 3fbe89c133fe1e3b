/*
 * Matches a graph value against an ordinary pattern node: the value step compares port indices
 * and, in strict mode, types and shapes, then the node step checks the node type and has the
 * matcher compare the inputs.
 */
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/pattern_matcher.hpp"

namespace inferium::graph {

// The base behaviour of pattern matching for ordinary nodes used as patterns.
bool node_base::pattern_match_value(pattern_matcher& matcher, const graph::output_port& pattern_value,
                                    const graph::output_port& graph_value) {
  if (pattern_value.index() != graph_value.index()) return false;
  if (matcher.strict()) {
    if (graph_value.element_type() != pattern_value.element_type()) return false;
    if (!core::partial_shape_compatible(graph_value.partial_shape(), pattern_value.partial_shape()))
      return false;
  }
  return pattern_match_node(matcher, graph_value);
}

bool node_base::pattern_match_node(pattern_matcher& matcher, const graph::output_port& graph_value) {
  // Runs before the tests, so a value that fails them has been appended too.
  matcher.add_matched_value(graph_value);
  if (!graph_value.node()->node_type_info().is_castable(node_type_info())) return false;
  if (!matcher.match_arguments(this, graph_value.node_shared())) return false;
  // Reached only once the inputs have matched.
  matcher.store(self(), graph_value);
  return true;
}

}  // namespace inferium::graph
