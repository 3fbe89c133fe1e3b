#pragma once
// The common base of the two versions of the broadcast-to-shape operation: the data (input 0) is
// replicated into an output whose shape is the value of the target-shape input (input 1). The
// mode says how data axes line up with target axes: an explicit axes mapping (input 2), alignment
// at the trailing end, alignment from a start axis, or a two-way broadcast in which the data may
// also enlarge the target. The base holds the mode, turns shapes and mode into the set of
// broadcast axes, copies the data on the host along those axes, and evaluates value bounds and
// value symbols when the target is known exactly.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

// The mode specification: the extended broadcast kind (0 explicit axes, 1 trailing, 2 start axis,
// 3 two-way) and the start axis (start-axis mode only; -1 aligns the data's last axis with the
// target's last axis).
using broadcast_mode_spec = core::broadcast_ext_spec;
using broadcast_mode = core::broadcast_ext_kind;
inline constexpr broadcast_mode broadcast_mode_explicit_axes = broadcast_mode::none;
inline constexpr broadcast_mode broadcast_mode_trailing = broadcast_mode::right_aligned;
inline constexpr broadcast_mode broadcast_mode_start_axis = broadcast_mode::axis_aligned;
inline constexpr broadcast_mode broadcast_mode_two_way = broadcast_mode::bidirectional;

// The broadcast rule that default-constructed broadcast-to-shape nodes get: trailing, axis 0.
inline constexpr broadcast_mode_spec default_broadcast_mode_spec{broadcast_mode_trailing, 0};

// Name under which both versions visit their specification.
inline constexpr const char* broadcast_mode_attribute_name = "mode";

// Output axes along which the data is repeated; `known` is false when they cannot be determined.
struct INFERIUM_API broadcast_axes_result {
  bool known = false;
  std::set<std::int64_t> axes;
};

INFERIUM_OP_DECLARE_BASE(broadcast_to_shape_op_base)

class INFERIUM_API broadcast_to_shape_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return broadcast_to_shape_op_base_type_info(); }

  const broadcast_mode_spec& mode_spec() const { return mode_spec_; }
  broadcast_mode mode() const { return mode_spec_.kind; }
  void set_mode_spec(const broadcast_mode_spec& spec) { mode_spec_ = spec; }

  // The base's own output inference (broadcast_to_shape_base_infer); both registered versions
  // replace it by the shared shape rule.
  void validate_node() override;
  // broadcast_to_shape_evaluate: explicit-axes, trailing and start-axis modes (other modes are a
  // general error; version 3 handles two-way itself).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // The broadcast axes of a validated node (broadcast_to_shape_axes).
  virtual broadcast_axes_result broadcast_axes() const;
  // Only when the target shape (and the axes mapping, when present) is known exactly: the node
  // evaluated on its inputs' lower / upper bounds; value symbols flow from the data input only.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;

 protected:
  broadcast_to_shape_op_base() = default;
  // Connect the inputs and store the broadcast rule; input 1 gets a fresh marker attribute. No
  // validation here: the version's constructor validates last.
  broadcast_to_shape_op_base(const graph::output_port& data, const graph::output_port& target_shape,
                             const graph::output_port& axes_mapping, const broadcast_mode_spec& spec);
  broadcast_to_shape_op_base(const graph::output_port& data, const graph::output_port& target_shape,
                             const broadcast_mode_spec& spec);

  broadcast_mode_spec mode_spec_ = default_broadcast_mode_spec;

 private:
  bool target_known_exactly() const;
};

// The two specifications handed to visitors through their adapters under `name` (the general
// entry), as both versions visit them.
INFERIUM_API void visit_broadcast_mode_attribute(core::attribute_visitor& visitor, const std::string& name,
                                                 broadcast_mode_spec& spec);
INFERIUM_API void visit_broadcast_spec_as_field(core::attribute_visitor& visitor, const std::string& name,
                                                core::broadcast_spec& spec);

// The values of an integral tensor (i8 to i64, u8 to u64) as signed 64-bit values, as many as its
// first dimension holds (u64 bit for bit). Another element type, or a tensor of rank 0, is a
// general error.
INFERIUM_API std::vector<std::int64_t> broadcast_tensor_values_as_int64(const core::tensor_handle& tensor);

// Explicit-axes mode: every target axis (0 to target_rank - 1) that no mapping entry names.
INFERIUM_API broadcast_axes_result explicit_broadcast_axes(const std::vector<std::int64_t>& mapping,
                                                           std::uint64_t target_rank);
// Trailing and start-axis modes: the output axes before the start axis and after the data's
// last axis, and those whose data length differs from the output length. A start axis below 0
// is a check failure; so is a data rank that does not fit behind the start axis.
INFERIUM_API broadcast_axes_result aligned_broadcast_axes(const core::static_shape& data,
                                                          const core::static_shape& output,
                                                          const broadcast_mode_spec& spec);
// Start-axis output shape of data P and target T (host evaluation): T with each aligned axis the
// larger of the two lengths (one of them must be 1 or both equal). Check failures name the node.
INFERIUM_API core::partial_shape start_axis_broadcast_shape(const graph::node_base& node,
                                                            const core::partial_shape& data,
                                                            const core::partial_shape& target,
                                                            const broadcast_mode_spec& spec);
// Checks of the host evaluation (static ranks only): trailing alignment, and the explicit axes
// mapping (strictly ascending, inside the target rank, each target length compatible with the
// data length or the data length 1).
INFERIUM_API void trailing_broadcast_check(const graph::node_base& node, const core::partial_shape& data,
                                           const core::partial_shape& target);
INFERIUM_API void explicit_axes_check(const graph::node_base& node, const core::partial_shape& data,
                                      const std::vector<std::int64_t>& mapping,
                                      const core::partial_shape& target);
// The data shape brought to the output rank: data axis j at output axis placement[j], 1 on every
// other axis.
INFERIUM_API core::static_shape place_data_shape(const core::static_shape& data,
                                                 const std::vector<std::uint64_t>& placement,
                                                 std::uint64_t rank);
// first, first + 1, ..., first + count - 1.
INFERIUM_API std::vector<std::uint64_t> consecutive_placement(std::uint64_t first, std::uint64_t count);
// Sets output 0's shape to `output_shape` and repeats the data (seen with its placed shape, of the
// output's rank) into it along the axes; false (nothing written) when the axes are not known.
INFERIUM_API bool broadcast_with_axes(graph::tensor_list& outputs, const core::tensor_handle& data,
                                      const core::static_shape& placed_data_shape,
                                      const core::static_shape& output_shape,
                                      const broadcast_axes_result& axes);
// The target lengths as a static shape; a negative value is a check failure naming the node.
INFERIUM_API core::static_shape broadcast_target_lengths(const graph::node_base& node,
                                                         const std::vector<std::int64_t>& values);

}  // namespace inferium::ops
