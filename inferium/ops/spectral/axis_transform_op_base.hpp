#pragma once
// The common base of the operations that transform a data tensor along a list of its axes, with
// an optional list of output sizes for those axes. Kind 2 members take data whose last dimension
// holds pairs (it is 2 long, and the axes address the dimensions before it); kind 1 members take
// plain real data. Inputs: 0 data (bf16, f16 or f32), 1 axes (i32 or i64, rank 1, negative axes
// counting from the end), 2 sizes (optional; i32 or i64, rank 1, one entry per axis, -1 keeping
// the input's length). One output of the data's element type.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(axis_transform_op_base)

// The two kinds of transform: plain real data, and data whose last dimension holds pairs.
inline constexpr std::int64_t axis_transform_plain_kind = 1;
inline constexpr std::int64_t axis_transform_pair_kind = 2;

class INFERIUM_API axis_transform_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return axis_transform_op_base_type_info(); }

  // The kind-2 validation: the element-type checks, then the shape rule over the input shapes,
  // and output 0 gets the data's element type and that shape. Members that keep it call it from
  // their own validate_node.
  void validate_axis_transform();

 protected:
  axis_transform_op_base() = default;
  // Neither constructor validates: the member's constructor does, as its last step.
  axis_transform_op_base(const graph::output_port& data, const graph::output_port& axes,
                         const graph::output_port& sizes)
      : op_base({data, axes, sizes}) {}
  axis_transform_op_base(const graph::output_port& data, const graph::output_port& axes)
      : op_base({data, axes}) {}
  axis_transform_op_base(const axis_transform_op_base& other) = default;
};

// Two or three inputs; data bf16, f16, f32 or dynamic; axes and sizes i32, i64 or dynamic. Each
// violation is a check failure naming the node.
INFERIUM_API void axis_transform_element_type_checks(const graph::node_base& node);

// The checks every member shares, for shapes of 2 or 3 inputs. With a static data rank r: r must
// reach the kind; for kind 2 the last dimension must be compatible with 2; a static axes count
// must not exceed r (kind 1) or must stay below r (kind 2); known axes are checked against r (kind
// 1) or r - 1 (kind 2), normalised in place and must be distinct. The axes rank must be compatible
// with 1; with three inputs so must the sizes rank, and the two counts must be compatible.
INFERIUM_API void axis_transform_common_checks(const graph::node_base& node,
                                               const std::vector<core::partial_shape>& shapes,
                                               std::vector<std::int64_t>* axes, std::int64_t kind);

// The kind-2 shape rule: the data shape; with three inputs and a static data rank, the known
// sizes replace the lengths of their axes (a size of -1 keeps the length, and the size input's
// value symbols are carried over), unknown sizes make those axes dynamic, and unknown axes make
// every dimension but the last dynamic.
INFERIUM_API std::vector<core::partial_shape> axis_transform_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

// Sets output dimension axes[i] from the bounds of size i (the bounds of input 2 through the
// accessor or the producing output). A pair (-1, -1) keeps the dimension; a negative upper bound
// other than -1 is a check failure; unknown bounds make every listed axis dynamic.
INFERIUM_API void axis_transform_apply_sizes(const graph::node_base& node, core::partial_shape& output,
                                             const std::vector<std::int64_t>& axes,
                                             const tensor_accessor& accessor);

}  // namespace inferium::ops
