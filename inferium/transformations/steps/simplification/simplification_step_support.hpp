#pragma once
// What every simplification step constructor and callback shares: binding a pattern root, a fixed
// name and a callback into the step, and reading a constant operand without raising.

#include <cstdint>
#include <memory>

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Makes the match context over the root with the name and binds it and the callback to the step
// (property pattern_bound).
void bind_step(pattern_rewrite_step& step, const graph::node_ptr& root, const char* name,
               pattern_callback callback);

// True when a constant stands behind the port (its node, or the port's value when both bounds are
// one and the same) and every one of its values, read as a signed 64-bit integer, is `value`; a
// constant without elements passes. False, never an error, for constants that do not read as
// numbers.
bool constant_holds_only(const graph::output_port& port, std::int64_t value);

}  // namespace inferium::transformations
