#pragma once
// Half-precision compression of float constants. The step matches every constant; a 32-bit or
// 64-bit float constant whose values half precision holds well enough is replaced by a 16-bit
// float constant followed by a conversion back to its own type, so every reader still sees its old
// element type. With `keep` the constant keeps its data, is marked for deferred compression (the
// model writer stores it in half precision) and the conversion is inserted behind it all the same.

#include <memory>
#include <optional>

#include "inferium/graph/constant_node.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::transformations {

// A constant is left alone when the share of its values that half precision cannot hold (clamped
// or flushed to zero) is this or more.
inline constexpr float unrepresentable_ratio_limit = 0.5f;
// Appended to the name of a compressed constant; the conversion behind it takes the old name.
inline constexpr const char* compression_name_suffix = "_compressed";
// Name of the step's match context, and so of the step.
inline constexpr const char* half_compression_match_name = "half_precision_compression";

class half_compression_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("half_compression_step")
  explicit half_compression_step(bool keep);
};

class half_compression_sweep final : public rewrite_sweep {
 public:
  INFERIUM_STEP_RECORD("half_compression_sweep")
  // No node revalidation; one half_compression_step with the sweep's settings.
  explicit half_compression_sweep(bool keep);
};

// Makes a sweep and appends it to the sequence (its settings are left to the caller).
std::shared_ptr<half_compression_sweep> make_half_compression_sweep(step_sequence& sequence, bool keep);

// The step's callback: `pattern` is its constant pattern node. True when it rewrote the graph.
bool half_compression_callback(const graph::node_ptr& pattern, bool keep, match_context& context);

// The half-precision replacement of a 64-bit float constant, or nothing when it has no elements or
// too many of its values are out of half range. With `keep` the replacement is the constant itself.
std::shared_ptr<graph::constant_node> compress_f64_constant(
    const std::shared_ptr<graph::constant_node>& constant, bool keep);

}  // namespace inferium::transformations
