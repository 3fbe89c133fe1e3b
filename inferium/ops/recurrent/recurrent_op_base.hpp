#pragma once
// The shared part of every recurrent cell and sequence: the hidden width, a clip threshold and
// the activations the cell applies, each named by text with two optional parameters. Beside the
// base: the gate-order conversion of stacked four-gate tensors and the constant builder that the
// cells use for their default inputs.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/activation/activation_registry.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(recurrent_op_base)

inline constexpr const char* sequence_direction_name = "direction";
inline constexpr const char* hidden_width_name = "hidden_size";
inline constexpr const char* activation_names_name = "activations";
inline constexpr const char* activation_alphas_name = "activations_alpha";
inline constexpr const char* activation_betas_name = "activations_beta";
inline constexpr const char* clip_threshold_name = "clip";

class INFERIUM_API recurrent_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return recurrent_op_base_type_info(); }

  std::int64_t hidden_width() const { return hidden_width_; }
  float clip_threshold() const { return clip_threshold_; }
  const std::vector<std::string>& activation_names() const { return activation_names_; }
  const std::vector<float>& activation_alphas() const { return activation_alphas_; }
  const std::vector<float>& activation_betas() const { return activation_betas_; }

  // The registry entry of activation i, with alpha and beta replaced by the given parameters
  // where the parameter lists reach index i (each list independently). An index beyond the name
  // list is a check failure; an unknown name raises unknown_activation_error.
  activation_entry activation_at(std::uint64_t i) const;

  bool visit_attributes(core::attribute_visitor& visitor) override;

 protected:
  recurrent_op_base() = default;
  recurrent_op_base(const graph::output_port_list& inputs, std::uint64_t output_count,
                    std::int64_t hidden_width, float clip_threshold,
                    const std::vector<std::string>& activation_names, std::vector<float> activation_alphas,
                    std::vector<float> activation_betas);
  recurrent_op_base(const recurrent_op_base& other) = default;

  void set_activation_names(const std::vector<std::string>& names);

  std::int64_t hidden_width_ = 0;
  float clip_threshold_ = 0.0f;
  std::vector<std::string> activation_names_;
  std::vector<float> activation_alphas_;
  std::vector<float> activation_betas_;
};

// ASCII-only lower-casing (independent of the process locale; bytes above 127 are kept).
INFERIUM_API std::string lowercase_ascii(std::string_view text);

// Orders of the four gate blocks stacked along one axis of a weight or bias tensor.
enum class gate_order_format : std::int32_t { fico = 0, icof = 1, ifco = 2, ifoc = 3, iofc = 4 };
INFERIUM_API const core::enum_text_table& gate_order_format_names();
// True for the five known codes.
INFERIUM_API bool gate_order_format_is_valid(gate_order_format format);
// The gate positions of a format (a check failure for an unknown code).
INFERIUM_API const std::vector<std::int64_t>& gate_order_positions(gate_order_format format);

// A constant of `type` and `shape`: one value fills every element, otherwise there must be one
// value per element (a check failure naming the shape and both counts).
INFERIUM_API std::shared_ptr<graph::constant_node> make_constant_node_from_float_values(
    core::element_type type, const core::static_shape& shape, const std::vector<float>& values);

}  // namespace inferium::ops
