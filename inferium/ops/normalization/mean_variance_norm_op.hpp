#pragma once
// Mean-variance normalisation: subtract the mean over a set of axes and, when asked, divide by the
// standard deviation over the same axes, with epsilon inside or outside the square root. Two
// classes: one with the axes as an attribute (filled from the rank when empty; no host
// evaluation) and one with the axes as a second input (f32 host evaluation). Both keep the data's
// element type and shape.

#include <cstdint>
#include <memory>
#include <set>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(mean_variance_norm_attr_axes_op)
INFERIUM_OP_DECLARE(mean_variance_norm_op)

// Where epsilon goes when the deviation divides: 0 sqrt(variance + epsilon), any other value
// sqrt(variance) + epsilon.
enum class epsilon_placement : std::int32_t { inside_sqrt = 0, outside_sqrt = 1 };
INFERIUM_API const core::enum_text_table& epsilon_placement_names();

class INFERIUM_API mean_variance_norm_attr_axes_op final : public op_base {
 public:
  mean_variance_norm_attr_axes_op() = default;
  mean_variance_norm_attr_axes_op(const graph::output_port& data, std::set<std::uint64_t> axes,
                                  bool scale_by_deviation, double epsilon);

  INFERIUM_OP_TABLE_RECORD(mean_variance_norm_attr_axes_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;

  const std::set<std::uint64_t>& normalized_axes() const { return normalized_axes_; }
  bool includes_channel_axis() const { return includes_channel_axis_; }
  bool scale_by_deviation() const { return scale_by_deviation_; }
  double epsilon() const { return epsilon_; }

 private:
  double epsilon_ = 0.0;
  bool includes_channel_axis_ = false;
  bool scale_by_deviation_ = false;
  std::set<std::uint64_t> normalized_axes_;
};

class INFERIUM_API mean_variance_norm_op final : public op_base {
 public:
  mean_variance_norm_op() = default;
  mean_variance_norm_op(const graph::output_port& data, const graph::output_port& axes,
                        bool scale_by_deviation, float epsilon, epsilon_placement placement);

  INFERIUM_OP_TABLE_RECORD(mean_variance_norm_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  bool scale_by_deviation() const { return scale_by_deviation_; }
  float epsilon() const { return epsilon_; }
  epsilon_placement placement() const { return placement_; }

 private:
  bool scale_by_deviation_ = false;
  float epsilon_ = 0.0f;
  epsilon_placement placement_ = epsilon_placement::inside_sqrt;
};

INFERIUM_API std::shared_ptr<mean_variance_norm_attr_axes_op> make_mean_variance_norm_attr_axes_op(
    const graph::output_port& data, const std::set<std::uint64_t>& axes, bool scale_by_deviation,
    double epsilon);
INFERIUM_API std::shared_ptr<mean_variance_norm_op> make_mean_variance_norm_op(const graph::output_port& data,
                                                                               const graph::output_port& axes,
                                                                               bool scale_by_deviation,
                                                                               float epsilon,
                                                                               epsilon_placement placement);

// The f32 kernel over dense row-major data of `shape`: centres by the mean over `axes` (each below
// the rank) and, when asked, divides by the deviation. `data` and `out` hold the same count.
INFERIUM_API void mean_variance_norm_kernel(const float* data, float* out, const core::static_shape& shape,
                                            const std::set<std::uint64_t>& axes, bool scale_by_deviation,
                                            float epsilon, std::int32_t placement);

// Runs the kernel for one evaluation: reads the axes tensor (i32 or i64; negative axes count from
// the end, every axis must fall inside the rank), shapes the output like the data and writes it.
INFERIUM_API bool mean_variance_norm_run(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                         bool scale_by_deviation, float epsilon, std::int32_t placement);

}  // namespace inferium::ops
