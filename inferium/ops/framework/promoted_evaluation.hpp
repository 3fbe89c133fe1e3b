#pragma once
// Host evaluation over promoted element types: operations whose kernels exist only for 32-bit
// floats and integers evaluate 16-bit float tensors (half and brain float) on 32-bit float copies
// and convert the results back. Beside it the node-level part that constant folding uses: copying
// a node onto promoted inputs and the test whether a node needs that.

#include <cstdint>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// The element type that promoted evaluation computes in.
inline constexpr core::element_type promotion_target_element_type = core::element_type_f32;

// True for the half-precision and the brain float types.
INFERIUM_API bool promotion_element_types_contains(core::element_type type);

// Converts the source's values into the destination's element type and shape; a pair the element
// conversion does not handle is a check failure naming both types.
INFERIUM_API void convert_tensor_element_type(const core::tensor_handle& source,
                                              const core::tensor_handle& destination);

// Nodes that promoted evaluation never runs, by class: the variable readers and writers, the
// ceiling, constants, the three conversions (to a given type, to a sample's type, to a common
// type), the rounding to 8-bit float precision, the body-owning operations and the random fill.
INFERIUM_API bool is_excluded_from_promotion(const graph::node_base& node);

// The element types that an operation is told to take for each input and give each output in
// place of the ones it would infer. An index beyond a list's end reads as undefined; writing
// beyond the end grows the list with undefined entries first.
class INFERIUM_API element_type_override_base {
 public:
  virtual ~element_type_override_base() = default;
  core::element_type input_type_override(std::uint64_t index) const;
  core::element_type output_type_override(std::uint64_t index) const;
  void set_input_type_override(std::uint64_t index, core::element_type type);
  void set_output_type_override(std::uint64_t index, core::element_type type);

 protected:
  element_type_override_base() = default;
  element_type_override_base(const element_type_override_base&) = default;

  std::vector<core::element_type> input_type_overrides;
  std::vector<core::element_type> output_type_overrides;
};

// A copy of the node on `inputs` where each input of a 16-bit float type reads its value
// converted to 32-bit float (a constant input as a folded constant). A node that carries type
// overrides gets its copy's overrides moved to the promoted types: an undefined input override
// of an input with a saved element type stands for that type while the copy is made, and the
// copy's 16-bit float outputs are told to be 32-bit float; the node's own overrides are left as
// they were.
INFERIUM_API graph::node_ptr clone_node_with_promoted_inputs(const graph::node_base& node,
                                                             const graph::output_port_list& inputs);
// The same on the node's own input sources.
INFERIUM_API graph::node_ptr promote_node_inputs(const graph::node_base& node);

// True when the node has inputs and outputs, is not excluded, some input (or else some output)
// has a 16-bit float type, and the node evaluates on the host.
INFERIUM_API bool node_needs_promoted_evaluation(const graph::node_base& node);

// When some input (or, failing that, some output) tensor has a promoted type: evaluates the node
// on 32-bit float copies of those inputs into 32-bit float temporaries for those outputs, then
// converts each temporary into its output. False, with the promoted outputs untouched, when no
// tensor has a promoted type, the node is excluded, or the evaluation fails.
INFERIUM_API bool evaluate_with_promoted_types(const graph::node_base& node, graph::tensor_list& outputs,
                                               const graph::tensor_list& inputs);

}  // namespace inferium::ops
