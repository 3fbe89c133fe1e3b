#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

#include <string>
#include <utility>

#include "inferium/graph/node_utils.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"

namespace inferium::transformations {

void bind_step(pattern_rewrite_step& step, const graph::node_ptr& root, const char* name,
               pattern_callback callback) {
  auto context = std::make_shared<match_context>(root, std::string(name));
  bind_pattern_to_step(step, context, std::move(callback));
}

bool constant_holds_only(const graph::output_port& port, std::int64_t value) {
  const std::shared_ptr<graph::constant_node> constant =
      graph::constant_from_source(graph::const_output_port(port));
  if (constant == nullptr) return false;
  const core::element_type type = constant->element_type();
  if (type == core::element_type_string || !core::element_type_is_static(type) ||
      type == core::element_type_undefined) {
    return false;
  }
  for (std::int64_t v : constant_int64_values(*constant)) {
    if (v != value) return false;
  }
  return true;
}

}  // namespace inferium::transformations
