#pragma once
// The type test by which two model passes single out one operation class, the element-type
// conversion, together with the classes derived from it.

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// The record of the singled-out class (built once, hashed).
INFERIUM_API const core::type_info_record& marked_op_type_record();

// True when the node's class record is that record or descends from it.
INFERIUM_API bool is_marked_op_type(const graph::node_base& node);

}  // namespace inferium::ops
