#pragma once
// Strided slice of the data (input 0) along a chosen set of axes. Inputs 1 to 4 are lists of one
// common length: start, stop, step and (optionally) axes; position k says that data axis axes[k]
// keeps the elements start[k], start[k] + step[k], ... before stop[k], negative starts and stops
// counting from the end and values beyond either end clamped. Without an axes input, position k
// refers to axis k. Shape inference works on value bounds, so a start or stop known only as an
// interval still yields bounded dimensions.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(slice_op)

// Names of inputs 1 to 4 in messages: entry k - 1 names input k.
inline constexpr std::array<const char*, 4> slice_input_names = {"start", "stop", "step", "axes"};
// Element type of the axes constant that validation adds to a four-input slice.
inline constexpr core::element_type slice_default_axes_type = core::element_type_i64;

class INFERIUM_API slice_op final : public op_base {
 public:
  slice_op() = default;
  slice_op(const graph::output_port& data, const graph::output_port& start, const graph::output_port& stop,
           const graph::output_port& step);
  slice_op(const graph::output_port& data, const graph::output_port& start, const graph::output_port& stop,
           const graph::output_port& step, const graph::output_port& axes);

  INFERIUM_OP_TABLE_RECORD(slice_op)
  // A four-input slice whose start list has a static length gains an explicit axes input 4.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
};

INFERIUM_API std::shared_ptr<slice_op> make_slice_op(const graph::output_port& data,
                                                     const graph::output_port& start,
                                                     const graph::output_port& stop,
                                                     const graph::output_port& step);
INFERIUM_API std::shared_ptr<slice_op> make_slice_op(const graph::output_port& data,
                                                     const graph::output_port& start,
                                                     const graph::output_port& stop,
                                                     const graph::output_port& step,
                                                     const graph::output_port& axes);

INFERIUM_API std::vector<core::partial_shape> slice_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);
// The constant 0, 1, ..., n - 1 when the port's shape is static [n]; otherwise null.
INFERIUM_API std::shared_ptr<graph::constant_node> slice_default_axes(const graph::const_output_port& port);

// The output dimension of axis D sliced from a start within `start` to a stop within `stop`.
INFERIUM_API core::dimension slice_output_dimension(const core::dimension& d, value_bounds start,
                                                    value_bounds stop, std::int64_t step);
// The number of elements start, start + step, ... before stop on an axis of length `length`
// (-1: open); -1 when the count has no bound. `step` is not 0.
INFERIUM_API std::int64_t slice_axis_length(std::int64_t length, std::int64_t start, std::int64_t stop,
                                            std::int64_t step);

// The first index a slice reads on an axis of length `length` (not open) from `start`: counted
// from the end when negative, then clamped to [0, length - 1], or to [0, length] for a positive step.
INFERIUM_API std::int64_t slice_axis_first(std::int64_t length, std::int64_t start, std::int64_t step);

// Copies output coordinate c from the input coordinate whose entry on listed axis axes[k] is
// start'[k] + steps[k] * c, other entries c. Lists of unequal length, ranks that differ, axes
// outside the data rank and source coordinates outside the data are check failures.
INFERIUM_API void slice_reference_kernel(const void* data, const core::static_shape& data_shape, void* output,
                                         const core::static_shape& output_shape, core::element_type type,
                                         const std::vector<std::int64_t>& starts,
                                         const std::vector<std::int64_t>& steps,
                                         const std::vector<std::int64_t>& axes);

}  // namespace inferium::ops
