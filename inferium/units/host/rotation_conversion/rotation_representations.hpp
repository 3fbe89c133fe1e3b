#pragma once
// Conversions between rotation representations, through a unit quaternion of OpenCV's quaternion
// class: Euler angles (three angles in one of six axis orders, in radians, or two angles in
// degrees), quaternions (components x, y, z, w or w, x, y, z) and 3 x 3 rotation matrices (row by
// row). Every rotation may be inverted on the way (the quaternion's conjugate).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace inferium::units {

// The three representations, by their names; the three further spellings lowercase to them.
inline constexpr std::string_view euler_form_name = "euler";
inline constexpr std::string_view quaternion_form_name = "quaternion";
inline constexpr std::string_view matrix_form_name = "matrix";
inline constexpr std::string_view euler_form_spelling = "Euler";
inline constexpr std::string_view quaternion_form_spelling = "Quaternion";
inline constexpr std::string_view matrix_form_spelling = "Matrix";

// Axis-order codes: the index of the order in x-y-z, x-z-y, y-x-z, y-z-x, z-x-y, z-y-x; the two
// two-angle orders in degrees; 100 for a name that is none of them.
inline constexpr std::int32_t two_angle_z_y_code = 98;  // pairs read as (about z, about y)
inline constexpr std::int32_t two_angle_y_z_code = 99;  // pairs read as (about y, about z)
inline constexpr std::int32_t unknown_axis_order_code = 100;

inline constexpr std::string_view two_angle_z_y_name = "zy_degs";
inline constexpr std::string_view two_angle_y_z_name = "yz_degs";

// Component-order codes: 0 x, y, z, w; 1 w, x, y, z; 2 for any other name.
inline constexpr std::string_view xyzw_order_name = "xyzw";
inline constexpr std::string_view wxyz_order_name = "wxyz";
inline constexpr std::int32_t unknown_component_order_code = 2;

// The text lowercased byte by byte.
std::string lower_case_text(std::string_view text);

// Whether the name is one of the six accepted representation names (exact comparison).
bool is_rotation_form_name(std::string_view name);

// The code of an axis-order name that is already lowercased.
std::int32_t axis_order_code(std::string_view lowered);
// The code of a component-order name that is already lowercased.
std::int32_t component_order_code(std::string_view lowered);

// The outcome of one conversion: code 0, or -3 for a value count the input form does not accept,
// or -9 when OpenCV refuses a rotation (a quaternion too close to zero); message says which.
struct rotation_conversion_outcome {
  std::int32_t code = 0;
  std::string message;
};

// Converts the input values from one form to another (both names lowercased). Equal forms copy the
// input. A form that is none of the three gives an empty output. On a failure the output is empty.
rotation_conversion_outcome convert_rotations(const std::vector<double>& input, std::string_view input_form,
                                              std::string_view output_form, std::int32_t axis_code,
                                              std::int32_t component_code, bool invert,
                                              std::vector<double>& output);

}  // namespace inferium::units
