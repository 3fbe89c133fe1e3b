#pragma once
// Visiting a static shape attribute (the constant's shape, shape attributes of operations): the
// visitor sees it as a list of signed 64-bit integers.

#include <string>

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::graph {

// Opens the scope `name`, hands a shape adapter over the field to the visitor under the
// qualified name, closes the scope.
void visit_shape_field(core::attribute_visitor& visitor, const std::string& name, core::static_shape& field);

}  // namespace inferium::graph
