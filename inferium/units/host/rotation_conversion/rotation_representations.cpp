#include "inferium/units/host/rotation_conversion/rotation_representations.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/core/quaternion.hpp>

namespace inferium::units {

namespace {

constexpr std::string_view odd_pair_count_text = "two-angle input needs an even number of angles";
constexpr std::string_view triple_count_text = "three-angle input needs a multiple of 3 angles";
constexpr std::string_view quaternion_count_text = "quaternion input needs a multiple of 4 components";
constexpr std::string_view matrix_count_text = "matrix input needs a multiple of 9 entries";

constexpr double degrees_to_radians = std::numbers::pi / 180.0;
constexpr double radians_to_degrees = 180.0 / std::numbers::pi;

enum class form { euler, quaternion, matrix, other };

form form_of(std::string_view lowered) {
  if (lowered == euler_form_name) return form::euler;
  if (lowered == quaternion_form_name) return form::quaternion;
  if (lowered == matrix_form_name) return form::matrix;
  return form::other;
}

// Places three input values on the x, y and z axes by the axis-order code.
cv::Vec3d angles_on_axes(std::int32_t code, double a, double b, double c) {
  switch (code) {
    case 1:
      return {a, c, b};
    case 2:
      return {b, a, c};
    case 3:
      return {c, a, b};
    case 4:
      return {b, c, a};
    case 5:
      return {c, b, a};
    default:
      return {a, b, c};
  }
}

// The extrinsic x-y-z angles (ex, ey, ez) written back in the order of the axis-order code.
void append_euler(std::int32_t code, const cv::Vec3d& e, std::vector<double>& out) {
  const double ex = e[0], ey = e[1], ez = e[2];
  switch (code) {
    case 1:
      out.insert(out.end(), {ex, ez, ey});
      break;
    case 2:
      out.insert(out.end(), {ey, ex, ez});
      break;
    case 3:
      out.insert(out.end(), {ey, ez, ex});
      break;
    case 4:
      out.insert(out.end(), {ez, ex, ey});
      break;
    case 5:
      out.insert(out.end(), {ez, ey, ex});
      break;
    case two_angle_z_y_code:
      out.insert(out.end(), {ey * radians_to_degrees, ez * radians_to_degrees});
      break;
    case two_angle_y_z_code:
      out.insert(out.end(), {ez * radians_to_degrees, ey * radians_to_degrees});
      break;
    default:
      out.insert(out.end(), {ex, ey, ez});
      break;
  }
}

rotation_conversion_outcome count_failure(std::string_view text) { return {-3, std::string(text)}; }

}  // namespace

std::string lower_case_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_rotation_form_name(std::string_view name) {
  for (std::string_view accepted : {euler_form_name, quaternion_form_name, matrix_form_name,
                                    euler_form_spelling, quaternion_form_spelling, matrix_form_spelling}) {
    if (name == accepted) return true;
  }
  return false;
}

std::int32_t axis_order_code(std::string_view lowered) {
  // Compared in this order; each name's code is its order's index in x-y-z, x-z-y, y-x-z, ...
  static constexpr std::array<std::pair<std::string_view, std::int32_t>, 8> names{{{"xyz", 0},
                                                                                   {"yxz", 2},
                                                                                   {"zxy", 4},
                                                                                   {"zyx", 5},
                                                                                   {"yzx", 3},
                                                                                   {"xzy", 1},
                                                                                   {two_angle_z_y_name, 98},
                                                                                   {two_angle_y_z_name, 99}}};
  for (const auto& [name, code] : names) {
    if (lowered == name) return code;
  }
  return unknown_axis_order_code;
}

std::int32_t component_order_code(std::string_view lowered) {
  if (lowered.size() == 4 && lowered == xyzw_order_name) return 0;
  if (lowered.size() == 4 && lowered == wxyz_order_name) return 1;
  return unknown_component_order_code;
}

rotation_conversion_outcome convert_rotations(const std::vector<double>& input, std::string_view input_form,
                                              std::string_view output_form, std::int32_t axis_code,
                                              std::int32_t component_code, bool invert,
                                              std::vector<double>& output) {
  output.clear();
  if (input_form == output_form) {
    output = input;
    return {};
  }
  const std::size_t n = input.size();
  std::vector<cv::Quat<double>> rotations;
  // OpenCV raises its error for a quaternion it cannot use; the error ends here, as a status.
  try {
    switch (form_of(input_form)) {
      case form::euler:
        if (axis_code == two_angle_z_y_code || axis_code == two_angle_y_z_code) {
          if (n % 2 != 0) return count_failure(odd_pair_count_text);
          for (std::size_t i = 0; i < n; i += 2) {
            const double a = input[i] * degrees_to_radians;
            const double b = input[i + 1] * degrees_to_radians;
            const cv::Vec3d angles =
                axis_code == two_angle_z_y_code ? cv::Vec3d(0.0, b, a) : cv::Vec3d(0.0, a, b);
            rotations.push_back(cv::Quat<double>::createFromEulerAngles(angles, cv::QuatEnum::EXT_XYZ));
          }
        } else {
          if (n % 3 != 0) return count_failure(triple_count_text);
          for (std::size_t i = 0; i < n; i += 3) {
            const cv::Vec3d angles = angles_on_axes(axis_code, input[i], input[i + 1], input[i + 2]);
            rotations.push_back(cv::Quat<double>::createFromEulerAngles(angles, cv::QuatEnum::EXT_XYZ));
          }
        }
        break;
      case form::quaternion:
        if (n % 4 != 0) return count_failure(quaternion_count_text);
        for (std::size_t i = 0; i < n; i += 4) {
          const double a = input[i], b = input[i + 1], c = input[i + 2], d = input[i + 3];
          rotations.push_back(component_code == 0 ? cv::Quat<double>(d, a, b, c)
                                                  : cv::Quat<double>(a, b, c, d));
        }
        break;
      case form::matrix:
        if (n % 9 != 0) return count_failure(matrix_count_text);
        for (std::size_t i = 0; i < n; i += 9) {
          const cv::Matx33d m(input[i], input[i + 1], input[i + 2], input[i + 3], input[i + 4], input[i + 5],
                              input[i + 6], input[i + 7], input[i + 8]);
          rotations.push_back(cv::Quat<double>::createFromRotMat(m));
        }
        break;
      case form::other:
        return {};
    }

    const form target = form_of(output_form);
    std::vector<double> values;
    for (cv::Quat<double> q : rotations) {
      if (invert) q = cv::Quat<double>(q.w, -q.x, -q.y, -q.z);
      switch (target) {
        case form::quaternion:
          if (component_code == 0) {
            values.insert(values.end(), {q.x, q.y, q.z, q.w});
          } else {
            values.insert(values.end(), {q.w, q.x, q.y, q.z});
          }
          break;
        case form::matrix: {
          const cv::Matx33d m = q.toRotMat3x3(cv::QUAT_ASSUME_NOT_UNIT);
          for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) values.push_back(m(r, c));
          }
          break;
        }
        case form::euler:
          append_euler(axis_code, q.toEulerAngles(cv::QuatEnum::EXT_XYZ), values);
          break;
        case form::other:
          break;
      }
    }
    output = std::move(values);
  } catch (const cv::Exception& error) {
    output.clear();
    return {-9, error.what()};
  }
  return {};
}

}  // namespace inferium::units
