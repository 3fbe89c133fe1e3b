/*
 * Hands a shape field to a visitor through a temporary adapter, reading the qualified name only
 * after its scope is open.
 */
#include "inferium/graph/static_shape_visiting.hpp"

#include "inferium/graph/static_shape_adapter.hpp"

namespace inferium::graph {

void visit_shape_field(core::attribute_visitor& visitor, const std::string& name, core::static_shape& field) {
  visitor.begin_scope(name);
  shape_attribute_adapter adapter(field);
  visitor.on_int64_list_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}

}  // namespace inferium::graph
