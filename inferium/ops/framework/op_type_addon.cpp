#include "inferium/ops/framework/op_type_addon.hpp"

namespace inferium::ops {

// Out of line, so that the class has one type record that every library shares.
op_type_addon::~op_type_addon() = default;

}  // namespace inferium::ops
