#pragma once
// The common part of the multi-class box selection operations (multi-class non-maximum
// suppression): one record of ten settings, their checks and their attribute visiting. The
// operations themselves (their inputs, shape rule and validation) are in
// multi_class_box_selection_ops.hpp. The selection runs on a device: there is no host evaluation.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(multi_class_box_selection_base)

// Order of the selected entries: by class, by score, or as selected.
enum class selection_mode : std::int32_t { by_class = 0, by_score = 1, unordered = 2 };
INFERIUM_API const core::enum_text_table& selection_mode_names();

struct INFERIUM_API multi_class_box_selection_settings {
  ops::selection_mode selection_mode = ops::selection_mode::unordered;
  bool first_flag = false;                                         // order across the whole batch
  core::element_type index_element_type = core::element_type_i64;  // outputs 1 and 2: i32 or i64
  float first_value = 0.0f;                                        // overlap threshold
  float second_value = 0.0f;                                       // score threshold
  std::int32_t per_class_limit = -1;  // -1: none; else the most boxes kept per class
  std::int32_t per_item_limit = -1;   // -1: none; else the most boxes kept per batch item
  std::int32_t third_limit = -1;      // background class (-1: none); at least -1
  float bounded_value = 1.0f;         // threshold decay factor, in [0, 1]
  bool second_flag = true;            // boxes in normalised coordinates
  bool operator==(const multi_class_box_selection_settings&) const = default;
};

class INFERIUM_API multi_class_box_selection_base : public op_base {
 public:
  const multi_class_box_selection_settings& settings() const { return settings_; }
  // Replaces the record; no validation.
  void set_settings(const multi_class_box_selection_settings& settings) { settings_ = settings; }

  bool visit_attributes(core::attribute_visitor& visitor) override;

 protected:
  multi_class_box_selection_base() = default;
  // Connects the inputs and stores the settings; the derived constructor validates.
  multi_class_box_selection_base(const graph::output_port_list& inputs,
                                 const multi_class_box_selection_settings& settings)
      : op_base(inputs), settings_(settings) {}

  multi_class_box_selection_settings settings_;
};

// The checks of the settings and input element types, each a check failure naming the node:
// index type i32 or i64; boxes and scores bf16, f16 or f32 and compatible; a third input i32 or
// i64; the three limits at least -1; the bounded value in [0, 1] (NaN refused).
INFERIUM_API void multi_class_box_selection_check_attributes(const multi_class_box_selection_base& node);

}  // namespace inferium::ops
