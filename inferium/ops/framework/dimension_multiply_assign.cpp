/*
 * Wraps core::dimension_multiply as an assignment, leaving the interval and symbol rules to it.
 */
#include "inferium/ops/framework/dimension_multiply_assign.hpp"

namespace inferium::ops {

core::dimension& dimension_multiply_assign(core::dimension& d, const core::dimension& other) {
  d = core::dimension_multiply(d, other);
  return d;
}

}  // namespace inferium::ops
