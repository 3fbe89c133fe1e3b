#pragma once
// New input shapes for a prepared model: parameters (named by output port or by position) and
// state variables (by identifier) get new partial shapes, then every node is validated again so
// that all outputs follow. A reshape that fails puts the previous shapes back before it rethrows.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::transformations {

using port_shape_map = std::map<graph::output_port, core::partial_shape>;
using position_shape_map = std::map<std::uint64_t, core::partial_shape>;
using state_shape_map = std::unordered_map<std::string, core::partial_shape, graph::text_hasher>;

// Hashes a shared pointer by the address it holds (FNV-1a over its eight bytes).
template <typename T>
struct identity_hasher {
  std::size_t operator()(const std::shared_ptr<T>& p) const { return graph::pointer_hasher{}(p.get()); }
};

// Shapes keyed by the identity of the parameter or state variable.
using parameter_shape_map = std::unordered_map<std::shared_ptr<graph::graph_input_node>, core::partial_shape,
                                               identity_hasher<graph::graph_input_node>>;
using variable_shape_map = std::unordered_map<std::shared_ptr<graph::state_variable>, core::partial_shape,
                                              identity_hasher<graph::state_variable>>;

// Name of the step sequence a reshape runs.
inline constexpr const char* reshape_sequence_name = "shape_update";

// The step a reshape runs before the new shapes are set. It leaves the graph as it is.
class reshape_preparation_step final : public transformations::model_step {
 public:
  static const core::type_info_record& type_info();
  const core::type_info_record& step_type_info() const override { return type_info(); }
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

std::shared_ptr<transformations::transform_step> step_sequence_add_reshape_step(
    transformations::step_sequence& sequence);

// Each listed port must be output 0 of a parameter; unchanged static shapes change nothing and
// run nothing. State shapes apply only together with a parameter change.
void model_reshape(graph::model& m, const port_shape_map& input_shapes,
                   const state_shape_map& state_shapes = {});
// Position i stands for parameter i; a position past the parameters is the standard
// out-of-range error.
void model_reshape_by_position(graph::model& m, const position_shape_map& input_shapes,
                               const state_shape_map& state_shapes = {});
// Sets the declared shapes of the listed parameters and the shapes of the listed variables, then
// validates the model.
void model_apply_shapes(graph::model& m, const parameter_shape_map& parameter_shapes,
                        const variable_shape_map& state_shapes);

}  // namespace inferium::transformations
