#pragma once
// The user's marking rules: an op-type rule (kind 0) marks every layer that holds an operation of
// the named type; a pattern rule (kind 1) names a marking pattern pass, and all pattern passes of one
// rule list run together in one temporary rewrite sweep after the op-type rules of that list. Label
// rules add their value to the layers' labels, name rules set the layers' names.

#include <cstdint>
#include <string_view>

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

inline constexpr std::int32_t op_type_rule = 0;
inline constexpr std::int32_t pattern_rule = 1;

// Pattern targets. The norm target names the label pass in label rules and the scaled norm naming
// pass in name rules.
inline constexpr std::string_view norm_pattern_target = "RMSNorm";
inline constexpr std::string_view divided_norm_pattern_target = "NormSqrt";
inline constexpr std::string_view asymmetric_weight_pattern_target = "AsymWeightMM";
inline constexpr std::string_view grouped_asymmetric_weight_pattern_target = "GrpAsymWgtMM";
inline constexpr std::string_view symmetric_weight_pattern_target = "SymWeightsMM";
inline constexpr std::string_view grouped_symmetric_weight_pattern_target = "GrpSymWgtsMM";
inline constexpr std::string_view windowed_weight_pattern_target = "WindowWeight";
inline constexpr std::string_view output_matmul_pattern_target = "FinalMatMul";
static_assert(norm_pattern_target.size() == 7 && divided_norm_pattern_target.size() == 8);
static_assert(asymmetric_weight_pattern_target.size() == 12 &&
              grouped_asymmetric_weight_pattern_target.size() == 12);
static_assert(symmetric_weight_pattern_target.size() == 12 &&
              grouped_symmetric_weight_pattern_target.size() == 12);
static_assert(windowed_weight_pattern_target.size() == 12 && output_matmul_pattern_target.size() == 11);

inline constexpr const char* label_rules_begin_text = "applying label rules";
inline constexpr const char* name_rules_begin_text = "applying name rules";
inline constexpr const char* unknown_label_pattern_text = "label rule: ";
inline constexpr const char* unknown_label_pattern_target_text = "no pattern is called ";
inline constexpr const char* unknown_label_pattern_suffix = ", the rule is skipped";

// The context must be owned by a shared pointer when a rule names a known pattern.
void apply_label_rules(grouping_context& context);
void apply_name_rules(grouping_context& context);

}  // namespace inferium::transformations
