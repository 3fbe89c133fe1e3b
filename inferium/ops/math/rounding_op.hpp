#pragma once
// Rounding of every element to the nearest integral value, ties to even or away from zero as the
// mode says. Integer and boolean inputs are copied; 32-bit floats are rounded with the thread's
// floating-point rounding mode set to round-to-nearest for the loop and restored afterwards;
// 16-bit floats go through 32-bit float copies.

#include <cstdint>
#include <memory>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(rounding_op)

enum class rounding_mode : std::int32_t { ties_to_even = 0, ties_away_from_zero = 1 };

// Built once on first use.
INFERIUM_API const core::enum_text_table& rounding_mode_names();

inline constexpr const char* rounding_mode_attribute_name = "mode";

// Saves the thread's floating-point rounding mode and sets round-to-nearest; the destructor (or
// restore) sets the saved mode back.
class INFERIUM_API float_mode_guard {
 public:
  float_mode_guard();
  ~float_mode_guard();
  float_mode_guard(const float_mode_guard&) = delete;
  float_mode_guard& operator=(const float_mode_guard&) = delete;
  void restore();

 private:
  std::int32_t saved_;
  bool active_ = true;
};

class INFERIUM_API rounding_op final : public unary_op_base {
 public:
  rounding_op() = default;
  rounding_op(const graph::output_port& input, rounding_mode mode);
  INFERIUM_OP_TABLE_RECORD(rounding_op)
  // Exactly one input; output 0 takes its element type and shape (booleans and integers too).
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // True for every static element type but 64-bit float.
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  rounding_mode mode() const { return mode_; }
  void set_mode(rounding_mode mode) { mode_ = mode; }

 private:
  rounding_mode mode_ = rounding_mode::ties_to_even;
};

INFERIUM_API std::shared_ptr<rounding_op> make_rounding_op(const graph::output_port& input,
                                                           rounding_mode mode);

}  // namespace inferium::ops
