/*
 * Ties the approximation modes to their text names through one shared table.
 */
#include "inferium/ops/activation/gaussian_error_linear_mode.hpp"

namespace inferium::ops {

namespace {
constexpr const char* mode_type_name = "gelu_approximation_mode_t";
constexpr const char* tanh_mode_name = "tanh";
constexpr const char* erf_mode_name = "erf";
}  // namespace

const core::enum_text_table& gaussian_error_linear_mode_table() {
  // These numbers must match the enumerators, because the name lookup casts the mode to its
  // integer: error_function becomes 1 and yields "erf".
  static const core::enum_text_table table(mode_type_name, {{tanh_mode_name, 0}, {erf_mode_name, 1}});
  return table;
}

const std::string& gaussian_error_linear_mode_name(gaussian_error_linear_mode mode) {
  return core::enum_value_to_name(gaussian_error_linear_mode_table(), static_cast<std::int32_t>(mode));
}

}  // namespace inferium::ops
