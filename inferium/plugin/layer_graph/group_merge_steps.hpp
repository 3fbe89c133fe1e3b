#pragma once
// The growth steps of the repeated-layer grouping: all layers of one group absorb, in one step, a
// producer (or chains of consumers) joined to each of them in the same way, so that the group stays
// a set of equal layers while it grows.

#include <memory>
#include <vector>

#include "inferium/plugin/layer_graph/group_bookkeeping.hpp"

namespace inferium::transformations {

// Looks for a producer-side step for the layers of one group (all carrying the same group; not
// empty). The new group when a step was made; otherwise the group is closed and the result empty.
std::shared_ptr<layer_group> merge_group_with_producers(grouping_context& context, const layer_set& layers);
// S[i] absorbs W[i] for every i and all S[i] take one new group; empty when the pairs are too few,
// a single one, or W holds a layer twice.
std::shared_ptr<layer_group> merge_layer_pairs(grouping_context& context,
                                               const std::vector<layer_ptr>& producers,
                                               const std::vector<layer_ptr>& layers);

// The consumer-side step for the layers of one group; never closes the group.
std::shared_ptr<layer_group> merge_group_with_consumers(grouping_context& context, const layer_set& layers);
// R[i] absorbs every consumer of WS[i]; one new group per kind of onward connection of the
// consumers. The last new group, or empty when no merge was made.
std::shared_ptr<layer_group> merge_consumer_lists(grouping_context& context,
                                                  const std::vector<layer_ptr>& layers,
                                                  const std::vector<std::vector<layer_ptr>>& consumers);

}  // namespace inferium::transformations
