#pragma once
// The approximation mode of the newer Gaussian error linear activation: 0 the hyperbolic-tangent
// approximation, 1 the exact error-function form.

#include <cstdint>
#include <string>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"

namespace inferium::ops {

enum class gaussian_error_linear_mode : std::int32_t { tanh_approximation = 0, error_function = 1 };

// Built once on first use: the type name, then {"tanh", 0} and {"erf", 1} in that order.
INFERIUM_API const core::enum_text_table& gaussian_error_linear_mode_table();

// The name of the mode's value; a value outside the table is a check failure naming the
// enumeration's type.
INFERIUM_API const std::string& gaussian_error_linear_mode_name(gaussian_error_linear_mode mode);

}  // namespace inferium::ops
