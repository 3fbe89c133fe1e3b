#pragma once
// A short-time spectrum of a one- or two-dimensional real signal: the signal is cut into frames of
// `frame size` samples taken every `frame step` samples, a window of at most frame-size samples goes
// with them, and each frame yields frame_size / 2 + 1 complex values stored as pairs. The output is
// [batch,] frames, bins, 2 (bins before frames when `transpose_frames` is set). The class infers its
// output only; it has no host evaluation.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(windowed_frame_spectrum_op)

inline constexpr const char* windowed_frame_spectrum_flag_name = "transpose_frames";

class INFERIUM_API windowed_frame_spectrum_op final : public op_base {
 public:
  // The operation-set form: no inputs, flag false, not validated.
  windowed_frame_spectrum_op() = default;
  windowed_frame_spectrum_op(const graph::output_port& signal, const graph::output_port& window,
                             const graph::output_port& frame_size, const graph::output_port& frame_step,
                             bool transpose_frames);

  INFERIUM_OP_TABLE_RECORD(windowed_frame_spectrum_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(windowed_frame_spectrum_flag_name, &windowed_frame_spectrum_op::transpose_frames_));
  }

  bool transpose_frames() const { return transpose_frames_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  bool transpose_frames_ = false;
};

// The output shape (one) from the four input shapes; frame size and step are read through the
// accessor, then from constant producers. Failures are check failures naming the node (with the
// input shapes for the rank and value checks).
INFERIUM_API std::vector<core::partial_shape> infer_windowed_frame_spectrum_shape(
    const windowed_frame_spectrum_op& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

// Input i must be of a dynamic or a 32- or 64-bit signed integer type (a check failure naming the
// node and i otherwise).
INFERIUM_API void check_input_is_index_integer(const graph::node_base& node, std::uint64_t i);

INFERIUM_API std::shared_ptr<windowed_frame_spectrum_op> make_windowed_frame_spectrum_op(
    const graph::output_port& signal, const graph::output_port& window, const graph::output_port& frame_size,
    const graph::output_port& frame_step, bool transpose_frames);

}  // namespace inferium::ops
