#pragma once
// A static shape as the text shape_print writes, for messages built as strings.

#include <sstream>
#include <string>

#include "inferium/core/partial_shape.hpp"

namespace inferium::core {

inline std::string static_shape_text(const static_shape& shape) {
  std::ostringstream out;
  shape_print(out, shape);
  return out.str();
}

}  // namespace inferium::core
