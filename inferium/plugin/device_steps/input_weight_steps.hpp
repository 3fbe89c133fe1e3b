#pragma once
// The input-weight steps of the lifting sweep: low-bit weights that a model receives as inputs and
// dequantizes inside the graph (convert, optionally subtract a zero point, multiply by a scale that
// is also an input). Every step retypes the weights input to the target element type. In fold mode
// 1 (16-bit float target only) it also writes the pairing of scale, weights and zero point to the
// shared input_weights_record, cuts the arithmetic out of the graph and re-points the consumer to
// the converted weights. Every callback answers false.
//
// A lift happens only when the cut arithmetic belongs to the matched chain alone (each cut value
// has the chain's next node as its only reader); otherwise the step only retypes, so no reader
// outside the chain loses its source or sees the scale applied twice. Every precondition that can
// fail is tested before the first change.

#include <cstdint>

#include "inferium/graph/node_base.hpp"
#include "inferium/plugin/device_steps/input_weights_record.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// What the lifting steps share: the three constructor values.
struct input_weights_settings {
  std::int32_t fold_mode = 0;
  core::element_type target_element_type{0};
  input_weights_record* record = nullptr;
};

// consumer(multiply(subtract(convert(W), convert(Z)), S)): W u4 input, Z u4 constant, S f16 input.
class input_weights_converted_zero_point_step : public pattern_rewrite_step {
 public:
  input_weights_converted_zero_point_step(std::int32_t fold_mode, core::element_type target_element_type,
                                          input_weights_record* record);
  bool on_weights_match(match_context& context);
  virtual void reconnect_consumer(match_context& context) = 0;

 protected:
  // Fills the seven pattern slots.
  void build_converted_zero_point_pattern();
  void bind_root(const graph::node_ptr& root, const char* name);

  input_weights_settings settings_;
  graph::node_ptr weights_input, zero_point_constant, scale_input, weights_conversion, zero_point_conversion,
      difference, product;
  graph::node_ptr root;
};

class input_weights_converted_zero_point_convert_step final : public input_weights_converted_zero_point_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_converted_zero_point_convert_step")
  using input_weights_converted_zero_point_step::input_weights_converted_zero_point_step;
  void bind_pattern();
  void reconnect_consumer(match_context& context) override;
};

class input_weights_converted_zero_point_reshape_step final : public input_weights_converted_zero_point_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_converted_zero_point_reshape_step")
  using input_weights_converted_zero_point_step::input_weights_converted_zero_point_step;
  void bind_pattern();
  void reconnect_consumer(match_context& context) override;
};

// consumer(multiply(convert(W), S)): W i4, i8 or nf4 input, S any input.
class input_weights_scale_step : public pattern_rewrite_step {
 public:
  input_weights_scale_step(std::int32_t fold_mode, core::element_type target_element_type,
                           input_weights_record* record);
  bool on_weights_match(match_context& context);
  virtual void reconnect_consumer(match_context& context) = 0;

 protected:
  void build_scale_pattern();
  void bind_root(const graph::node_ptr& root, const char* name);
  // The node that reads the product inside the matched chain.
  virtual graph::node_base* product_reader(match_context& context) const;

  input_weights_settings settings_;
  graph::node_ptr weights_input, scale_input, weights_conversion, product, product_conversion;
  graph::node_ptr root;
};

// gather(multiply(convert(W), S), any, any).
class input_weights_gather_step final : public input_weights_scale_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_gather_step")
  using input_weights_scale_step::input_weights_scale_step;
  void bind_pattern();
  void reconnect_consumer(match_context& context) override;
};

// matmul(any, [convert](multiply(convert(W), S))).
class input_weights_matmul_step final : public input_weights_scale_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_matmul_step")
  using input_weights_scale_step::input_weights_scale_step;
  void bind_pattern();
  void reconnect_consumer(match_context& context) override;

 protected:
  graph::node_base* product_reader(match_context& context) const override;
};

// The four decompression steps (bound in their constructors).

// reshape(multiply(subtract(convert(W), Z), S), K): W u4 input, Z f32 constant, S f32 input.
class input_weights_direct_zero_point_reshape_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_direct_zero_point_reshape_step")
  input_weights_direct_zero_point_reshape_step(std::int32_t fold_mode, core::element_type target_element_type,
                                               input_weights_record* record);
};

// convert(multiply(convert(W), S)): W i4 input, S f16 or f32 input.
class input_weights_scale_convert_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_scale_convert_step")
  input_weights_scale_convert_step(std::int32_t fold_mode, core::element_type target_element_type,
                                   input_weights_record* record);
};

// reshape(multiply(convert(W), S), K): W i4 input, S f16 or f32 input; the reshape reads W (through
// a new conversion to f32 when the product was f32).
class input_weights_scale_reshape_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_scale_reshape_step")
  input_weights_scale_reshape_step(std::int32_t fold_mode, core::element_type target_element_type,
                                   input_weights_record* record);
};

// reshape(multiply(subtract(convert(W), convert(Z)), S), K): W and Z u4 inputs, S f16 input.
class input_weights_input_zero_point_reshape_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("input_weights_input_zero_point_reshape_step")
  input_weights_input_zero_point_reshape_step(std::int32_t fold_mode, core::element_type target_element_type,
                                              input_weights_record* record);
};

}  // namespace inferium::transformations
