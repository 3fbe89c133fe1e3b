#pragma once
// The common parent record of operation classes and the version text that the graph's own
// classes (graph inputs, results, constants) share; it is also the name of the first operation set.

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"

namespace inferium::graph {

inline constexpr const char* graph_class_version = "opset1";

INFERIUM_API const core::type_info_record& common_op_type_info();

}  // namespace inferium::graph
