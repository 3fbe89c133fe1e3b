#pragma once
// Two recursive walks over a model and its body models, run together as one whole-model step:
// every untyped shape-of becomes a typed one, then readers of one output that compute the same
// thing are merged. Beside them, typed class tests and a checked text-to-integer conversion.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

// Output type of the typed shape-of that replaces an untyped one: the same type as before.
inline constexpr core::element_type shape_of_replacement_element_type = core::element_type_i64;

// Replaces every untyped shape-of of the model and of its bodies (bodies of a body-owning node
// first) by a typed one of the same name; true when one was replaced.
bool replace_shape_of_with_typed(const std::shared_ptr<graph::model>& m);

// For every output with several readers, the readers of one class that are equivalent (same
// class and attributes) and read the same sources in the same order are merged into the earliest
// in dependency order. Body-owning nodes and nodes with other than one output are never merged.
// Bodies are walked as well; true when a reader was redirected.
bool merge_equivalent_consumers(const std::shared_ptr<graph::model>& m);

class shape_of_upgrade_and_merge_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("shape_of_upgrade_and_merge_step")
  // Both walks always run; true when either changed the model.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

// The node when it is of a body-owning class, else empty.
graph::node_ptr cast_to_multi_body_op(const graph::node_ptr& node);
bool is_multi_body_op(graph::node_ptr node);
// The node when it is of the untyped shape-of class (or derived from it), else empty.
graph::node_ptr cast_to_shape_of_op(const graph::node_ptr& node);
bool is_shape_of_op(graph::node_ptr node);

// The first word of the text as a base-10 signed 64-bit integer: no digits is the standard
// invalid-argument error, a value out of range the standard out-of-range error.
std::int64_t parse_int64_from_text(const std::string& text);

}  // namespace inferium::transformations
