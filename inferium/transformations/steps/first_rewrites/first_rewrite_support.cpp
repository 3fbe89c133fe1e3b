/*
 * Carries the steps' shared plumbing: a callback is tied to its pattern through a match context,
 * and the readers and tests report an unsuitable input by a null pointer or false, so that a
 * callback can simply decline the match.
 */
#include "inferium/transformations/steps/first_rewrites/first_rewrite_support.hpp"

#include <utility>

#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/transformations/pattern/match_context.hpp"

namespace inferium::transformations {

void bind_first_rewrite(pattern_rewrite_step& step, const graph::node_ptr& root, const std::string& name,
                        pattern_callback callback) {
  auto context =
      name.empty() ? std::make_shared<match_context>(root) : std::make_shared<match_context>(root, name);
  bind_pattern_to_step(step, context, std::move(callback));
}

// Pairs the producer's shared handle with the number of the output that is read, which need not
// equal i.
graph::output_port source_port(const graph::node_ptr& node, std::uint64_t i) {
  return graph::output_port(node->input_source_node(i), node->input_source(i).index());
}

std::shared_ptr<graph::constant_node> constant_input(const graph::node_ptr& node, std::uint64_t i) {
  // A null node or an input number out of range gives null, just like a producer that is no
  // constant, so callers need one test.
  if (node == nullptr || i >= node->input_count()) return nullptr;
  return graph::cast_to_constant(node->input_source_node(i));
}

bool read_int64_values(const graph::constant_node& constant, std::vector<std::int64_t>& values) {
  const core::element_type type = constant.element_type();
  // Tested before the read, so a refused type leaves the caller's vector as it was; otherwise its
  // old contents are replaced.
  if (type == core::element_type_string || type == core::element_type_undefined ||
      !core::element_type_is_static(type)) {
    return false;
  }
  values = graph::constant_values_as_vector<std::int64_t>(constant);
  return true;
}

std::shared_ptr<graph::constant_node> make_rewrite_index_constant(const std::vector<std::int64_t>& values) {
  // Three values give shape {3}; an empty list gives {0}, not a scalar.
  return std::make_shared<graph::constant_node>(first_rewrite_index_type, core::static_shape{values.size()},
                                                values);
}

bool dimension_is_length(const core::dimension& d, std::int64_t length) {
  // The length is read only once the dimension is known to be static.
  return core::dimension_is_static(d) && core::dimension_length(d) == length;
}

}  // namespace inferium::transformations
