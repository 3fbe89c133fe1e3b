/*
 * Rewrites f32 and f64 constants as f16 constants behind a conversion to the old type, one
 * constant per match. make_half_compression_sweep registers a sweep holding one step, whose
 * matches land in half_compression_callback; that filters the constant, picks a compress helper by
 * element type and rewires the graph. A null replacement from either helper means the graph stays
 * untouched. The keep flag travels from the sweep down to the helpers, which then apply the same
 * range test but hand back the very constant they were given.
 */
#include "inferium/transformations/steps/half_compression.hpp"

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "inferium/core/element_type.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/ops/framework/output_folding.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/host/codegen/f16_range_check.hpp"
#include "inferium/host/codegen/precision_converters.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

namespace inferium::transformations {

namespace {

// The bit patterns of 65504 and -65504: 0x7bff is the largest finite half, and 0xfbff is the same
// with the sign bit set.
constexpr std::uint16_t f16_largest_bits = 0x7bff;
constexpr std::uint16_t f16_most_negative_bits = 0xfbff;
constexpr double f16_largest = 65504.0;
// The smallest positive half value, the subnormal 2^-24.
constexpr double f16_smallest_positive = 5.9604644775390625e-08;

// The count must not be 0: 0/0 is NaN, which compares false and would pass as acceptable. The
// casts come before the division because integer division would turn a partial share into 0. With
// the limit at 0.5, 2 of 4 values is too high and 1 of 4 (0.25) is not.
bool ratio_too_high(std::uint64_t unrepresentable, std::uint64_t count) {
  return static_cast<float>(unrepresentable) / static_cast<float>(count) >= unrepresentable_ratio_limit;
}

// A new zero-filled half constant of the constant's shape.
std::shared_ptr<graph::constant_node> make_half_constant(const graph::constant_node& constant) {
  return std::make_shared<graph::constant_node>(true, core::element_type_f16, constant.shape());
}

// The replacement of a 32-bit float constant, or null when it stays as it is.
std::shared_ptr<graph::constant_node> compress_f32_constant(
    const std::shared_ptr<graph::constant_node>& constant, bool keep) {
  const std::uint64_t n = constant->element_count();
  if (n == 0) return nullptr;
  const float* values = constant->typed_data<const float>(core::element_type_f32);
  if (ratio_too_high(host::count_outside_f16_range(values, n), n)) return nullptr;
  // Tested after the range count, so keep does not bypass the limit, and before
  // make_half_constant, so a kept constant costs no second buffer.
  if (keep) return constant;
  auto half = make_half_constant(*constant);
  host::convert_f32_to_f16_clamped(values, half->typed_data<std::uint16_t>(core::element_type_f16), n);
  return half;
}

}  // namespace

// Counts and converts in one pass, so the half buffer is filled even when keep or the ratio then
// discards it. Take the values 1e6, 1e-9, 1.5 and 0.0: the first is clamped to 65504, the second
// stays 0, both are counted, and 2/4 reaches the limit, so the result is null.
std::shared_ptr<graph::constant_node> compress_f64_constant(
    const std::shared_ptr<graph::constant_node>& constant, bool keep) {
  const double* values = constant->typed_data<const double>(core::element_type_f64);
  auto half = make_half_constant(*constant);
  const std::uint64_t n = half->element_count();
  if (half->data() == nullptr || n == 0) return nullptr;
  std::uint16_t* out = half->typed_data<std::uint16_t>(core::element_type_f16);
  std::uint64_t unrepresentable = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double v = values[i];
    // An exact 0.0 is representable and must not be counted, hence the second test. A NaN fails
    // the range comparisons and reaches the conversion uncounted, while an infinity is clamped and
    // counted.
    if (std::fabs(v) < f16_smallest_positive && v != 0.0) {
      ++unrepresentable;  // stays 0
    } else if (v > f16_largest) {
      out[i] = f16_largest_bits;
      ++unrepresentable;
    } else if (v < -f16_largest) {
      out[i] = f16_most_negative_bits;
      ++unrepresentable;
    } else {
      out[i] = core::f32_to_f16(static_cast<float>(v));
    }
  }
  if (ratio_too_high(unrepresentable, n)) return nullptr;
  return keep ? constant : half;
}

// Every exit with false comes before the first edit, so a refused constant leaves the graph as it
// was.
bool half_compression_callback(const graph::node_ptr& pattern, bool keep, match_context& context) {
  const graph::node_ptr matched = context.pattern_map().at(pattern).node_shared();
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(matched);
  if (constant == nullptr) return false;
  if (node_has_runtime_attribute(*constant)) return false;
  // A constant kept by an earlier run already has its conversion; another one would only stack
  // conversions and suffixes on every further run.
  if (graph::has_deferred_compression_mark(constant->attributes())) return false;

  const core::element_type type = constant->single_output_element_type();
  std::shared_ptr<graph::constant_node> replacement;
  if (type == core::element_type_f32) {
    replacement = compress_f32_constant(constant, keep);
  } else if (type == core::element_type_f64) {
    replacement = compress_f64_constant(constant, keep);
  } else {
    return false;
  }
  if (replacement == nullptr) return false;

  // Gathered before the conversion exists: with keep the conversion reads the constant itself, so
  // it would otherwise be in this set and be wired to its own output.
  const std::set<graph::input_port> targets = constant->output_target_inputs(0);
  auto conversion = ops::make_conversion_of_node(replacement, type);
  // Read before any renaming, because with keep the replacement is the constant itself. A constant
  // named w ends as w_compressed behind a conversion named w.
  const std::string name = constant->given_name();
  conversion->set_given_name(name);
  replacement->set_given_name(name + compression_name_suffix);
  // Copied before the deferred marks below are set, so the conversion does not take them over.
  graph::copy_runtime_attributes_node_to_node(constant, conversion);
  graph::set_decompression_mark(*conversion);

  if (keep) {
    graph::set_deferred_compression_mark(constant->attributes());
    graph::set_deferred_compression_mark(constant->output_port(0).descriptor().attributes());
    for (const graph::input_port& target : targets) target.set_source(conversion->output_port(0));
  } else {
    graph::replace_node(constant, conversion);
  }
  return true;
}

half_compression_step::half_compression_step(bool keep) {
  graph::node_ptr pattern =
      make_op_kind_pattern_without_inputs<graph::constant_node>(always_true_predicate());
  auto context = std::make_shared<match_context>(pattern, half_compression_match_name);
  // The callback looks the constant up by this pattern node, so the lambda must capture the same
  // node the context was built on.
  bind_pattern_to_step(*this, context, [pattern, keep](match_context& c) {
    return half_compression_callback(pattern, keep, c);
  });
}

half_compression_sweep::half_compression_sweep(bool keep) {
  set_revalidate_nodes(false);
  rewrite_sweep_add_step(*this, std::make_shared<half_compression_step>(keep));
}

std::shared_ptr<half_compression_sweep> make_half_compression_sweep(step_sequence& sequence, bool keep) {
  return make_registered_step<half_compression_sweep>(sequence, keep);
}

}  // namespace inferium::transformations
