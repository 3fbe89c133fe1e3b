#pragma once
// The supported-operation query of a device plugin: a transformation rewrites a copy of the model
// the way the device's compiler would, a predicate says which rewritten nodes the device runs, and
// the answers are mapped back to the names of the given model's operations, kept consistent at
// the borders (constants, graph inputs and outputs, conversions, state read/write pairs, fused
// nodes) and, for a share of the model below 1, cut by the accumulated size of constant data at
// the point with the least data flowing across the cut.

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/node_name_predicates.hpp"

namespace inferium::dispatcher {

using model_transform = std::function<void(std::shared_ptr<graph::model>&)>;
using node_support_predicate = std::function<bool(const std::shared_ptr<graph::node_base>&)>;

// Factors of the partial cut around the target share of constant data.
inline constexpr double partial_cut_lower_factor = 0.9;
inline constexpr double partial_cut_upper_factor = 1.1;
// Type names of the two exempt classes: a shape read moves no data across a cut, and layout-only
// transposes are folded into their neighbours by device compilers.
inline constexpr char boundary_exempt_type_name[] = "ShapeOf";
inline constexpr char fused_exempt_type_name[] = "Transpose";

// The operation names of the given model that the device runs. A ratio of 0 or below gives the
// empty set without calling either callable; an empty callable raises the standard bad-call
// error when it is called. The given model is never changed.
std::unordered_set<std::string> query_supported_node_names(const std::shared_ptr<graph::model>& model,
                                                           const model_transform& transform,
                                                           const node_support_predicate& predicate,
                                                           float ratio);

// Given names of the model's nodes that are neither a given nor a fused name of any node of the
// transformed model.
std::unordered_set<std::string> collect_removed_names(const graph::model& model,
                                                      const graph::model& transformed);

// True when some input reads a node outside the set that is not of the boundary-exempt class.
bool has_unexempt_unsupported_source(const graph::node_name_set& names, const graph::node_base& node);

}  // namespace inferium::dispatcher
