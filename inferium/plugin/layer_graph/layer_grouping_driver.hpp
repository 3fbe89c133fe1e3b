#pragma once
// The repeated-layer grouping, driven in nested cycles until the graph stops shrinking, and the
// three pass sequences through which the device program build enters the layer grouping.

#include <functional>

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

inline constexpr const char* layer_grouping_begin_text = "repeated-layer grouping";
inline constexpr const char* chain_merging_begin_text = "sequence: chain merging";
inline constexpr const char* name_clearing_grouping_begin_text = "sequence: grouping with name clearing";
inline constexpr const char* grouping_sequence_begin_text = "sequence: grouping";

// Forms groups, grows them (producer side until nothing grows, then consumer side and naming,
// reopening all groups, while the count changes; the action, when given, after each outer cycle),
// splits groups by key and selects the repeated ones.
void run_layer_grouping(grouping_context& context, const std::function<void()>& action = {});

// Chain merges, then merges into consumers, each while the count changes.
void chain_merging_sequence(grouping_context& context);
// The label and name rules, the grouping with the shared layer name cleared after each outer cycle,
// then the final merging.
void grouping_with_name_clearing_sequence(grouping_context& context);
// The label and name rules, the grouping, then the final merging.
void grouping_sequence(grouping_context& context);

}  // namespace inferium::transformations
