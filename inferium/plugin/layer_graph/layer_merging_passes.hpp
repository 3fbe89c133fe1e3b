#pragma once
// The passes that shrink the layer graph by merging neighbouring layers until only `min_nodes`
// vertices remain or nothing more merges. Frozen layers are never merged by them.

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

inline constexpr const char* single_link_chains_begin_text = "merging single-link chains";
inline constexpr const char* into_consumer_begin_text = "merging layers into a consumer";
inline constexpr const char* sibling_producers_begin_text = "merging sibling producers";
inline constexpr const char* until_stable_begin_text = "merging layers until stable";

// A layer whose only producer has no other consumer takes that producer over.
void merge_single_link_chains(grouping_context& context);
// A layer takes over its smallest consumer whose merge closes no cycle.
void merge_into_consumer(grouping_context& context);
// Two producers of one layer that do not reach each other are merged.
void merge_sibling_producers(grouping_context& context);
// `merge_into_consumer`, then `merge_sibling_producers`, each repeated while the count changes.
void merge_layers_until_stable(grouping_context& context);

}  // namespace inferium::transformations
