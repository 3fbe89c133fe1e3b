#include <optional>
#include <vector>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/kernels_ahead.hpp"

namespace inferium::compute {

namespace {

// The order matters where patterns overlap: an expansion and its depthwise convolution, and a
// squeeze-and-excitation block, come before the tails their convolutions would take; a tail after a kernel
// takes a GELU or a rectifier before a pattern of its own would; row normalizations come before the GELUs of
// what is left.
constexpr fusion_matcher matchers[] = {
    match_expanded_depthwise,      // a 1x1 expansion and the depthwise convolution of its value
    match_squeeze_excitation,      // a squeeze-and-excitation block, before the tails of its products
    match_fused_tail,              // a kernel's node and its element-wise tail
    match_row_normalization,       // layer normalization over the last axis
    match_rms_normalization,       // RMS normalization over the last axis
    match_mvn_rows,                // layer normalization as a mean-variance normalization
    match_instance_normalization,  // a mean-variance normalisation and its per-channel tail
    match_gelu,                    // a GELU that no tail took
    match_mish,                    // x tanh(softplus(x))
    match_channel_shuffle,         // a concatenation and the reshapes and transpose that shuffle it
    match_padded_pool,             // a pad by zeros and the average pooling that reads it
};

}  // namespace

std::span<const fusion_matcher> fusion_matchers() { return matchers; }

void model_fusions::take(fusion_group group) {
  const graph::node_base* last = group.last != nullptr ? group.last : group.tail.back().node;
  taken[group.head] = last;
  for (const fused_operation& op : group.tail) {
    taken[op.node] = last;
    if (op.sigmoid != nullptr) taken[op.sigmoid] = last;
    for (const graph::node_base* n : op.inner) taken[n] = last;
  }
  for (const graph::node_base* n : group.inner) taken[n] = last;
  by_last.emplace(last, std::move(group));
}

model_fusions find_fusions(graph::model& model) {
  model_fusions found;
  // The order is taken once for all the matchers: each taking brings every node's reference count
  // and place in the order into the cache again, which a long chain no longer holds.
  const graph::node_list order = model.ordered_nodes();
  for (const fusion_matcher matcher : fusion_matchers()) {
    // The kernels of the tails and of the expansions with their depthwise convolutions, the most
    // costly of the patterns, are made ahead side by side.
    kernels_ahead* ahead = kernels_ahead::current();
    if (ahead != nullptr && matcher == match_fused_tail) make_fused_tails_ahead(order, found.taken, *ahead);
    const bool matched_ahead = ahead != nullptr && matcher == match_expanded_depthwise;
    if (matched_ahead) {
      std::vector<const graph::node_base*> nodes;
      for (const auto& node : order) nodes.push_back(node.get());
      ahead->make_matched(nodes, matcher, found.taken);
    }
    for (const auto& node : order) {
      std::optional<fusion_group> made;
      if (matched_ahead) made = ahead->take_matched(*node, found.taken);
      fusion_group group = made ? std::move(*made) : matcher(*node, found.taken);
      if (group.kernel != nullptr) found.take(std::move(group));
    }
  }
  return found;
}

}  // namespace inferium::compute
