/*
 * Pairs the values of the resize enumerations with their texts, one table for each enumeration.
 * The tables are static locals, so the references handed out stay valid until the program ends.
 * The two input names are looked up in the shape calculation table and not spelled again, which
 * keeps messages and attribute texts the same.
 */
#include "inferium/ops/resize/resize_attributes.hpp"

namespace inferium::ops {

const core::enum_text_table& resize_mode_names() {
  // The number makes the pairing, as some texts differ from the enumerator names: 2 is
  // `linear_corner` but reads "linear_grid", and 4 is `separable_triangle` but reads
  // "triangle_filter".
  static const core::enum_text_table table("interpolation mode of the resize operation",
                                           {{"nearest", 0},
                                            {"linear", 1},
                                            {"linear_grid", 2},
                                            {"cubic", 3},
                                            {"triangle_filter", 4},
                                            {"bicubic_filter", 5}});
  return table;
}

const core::enum_text_table& resize_shape_calculation_names() {
  static const core::enum_text_table table("source of the output lengths of a resize",
                                           {{"sizes", 0}, {"scales", 1}});
  return table;
}

const core::enum_text_table& resize_coordinate_transform_names() {
  static const core::enum_text_table table("output to input coordinate transform of the resize",
                                           {{"half_pixel", 0},
                                            {"half_pixel_guarded", 1},
                                            {"asymmetric", 2},
                                            {"half_pixel_no_offset", 3},
                                            {"align_corners", 4}});
  return table;
}

const core::enum_text_table& resize_nearest_rounding_names() {
  static const core::enum_text_table table(
      "rounding of nearest source coordinates",
      {{"round_prefer_floor", 0}, {"round_prefer_ceil", 1}, {"floor", 2}, {"ceil", 3}, {"simple", 4}});
  return table;
}

// The literal 0 is `resize_shape_calculation::sizes`; renumbering that enumeration means changing
// it here too.
const std::string& resize_sizes_input_name() {
  return core::enum_value_to_name(resize_shape_calculation_names(), 0);
}

const std::string& resize_scales_input_name() {
  return core::enum_value_to_name(resize_shape_calculation_names(), 1);
}

}  // namespace inferium::ops
