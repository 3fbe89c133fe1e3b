#pragma once
// Fusion: operations that run as one step of the plan. A matcher looks at one node and finds the
// pattern of operations that starts there (a node whose kernel takes an element-wise tail and the
// chain after it, or a pattern of several operations that one kernel of its own runs); the plan
// runs the pattern as one step, at the place of its last operation (every input of the pattern is
// ready there), and its intermediate values are never made. The matchers run one after the other
// over the model's nodes in the order of fusion_matchers(); an operation that an earlier match
// took is not matched again.
//
// Each matcher knows operations by their classes (dynamic_cast onto the operation classes), and
// constants and model outputs by theirs.

#include <map>
#include <set>
#include <span>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute {

struct fusion_group {
  const graph::node_base* head = nullptr;
  fused_tail tail;
  kernel_ptr kernel;                      // null: no match
  std::vector<std::size_t> extra_inputs;  // input index of each add_tensor's other value, in order
  // A pattern that is no chain after a kernel's node (a GELU or a row normalization on its own):
  // its last operation and the others it takes; the step reads the head's inputs.
  const graph::node_base* last = nullptr;
  std::vector<const graph::node_base*> inner;
};

// Operations that a pattern already runs, each mapped to the pattern's last operation.
using taken_map = std::map<const graph::node_base*, const graph::node_base*>;

// The pattern that starts at the node, its kernel null when none does.
using fusion_matcher = fusion_group (*)(const graph::node_base& node, const taken_map& taken);

// The patterns found in a model: by the pattern's last operation, and every operation they take.
struct model_fusions {
  std::map<const graph::node_base*, fusion_group> by_last;
  taken_map taken;
  void take(fusion_group group);
};

// Runs every matcher of fusion_matchers() over the model's nodes in order.
model_fusions find_fusions(graph::model& model);

// The matchers, in the order they run: the tails after the nodes of kernels that take one first,
// then the patterns of several operations that no tail took.
std::span<const fusion_matcher> fusion_matchers();

// A 1x1 expansion and the depthwise convolution (a 3x3, 5x5 or 7x7 window) that reads it alone,
// each with its bias and bounds: one step (expanded_depthwise_matcher.cpp).
fusion_group match_expanded_depthwise(const graph::node_base& node, const taken_map& taken);
// The mean of a feature map, the two 1x1 convolutions of its pixel, their biases and activation,
// the gate and the feature map's product with it: one step (squeeze_excitation_matcher.cpp).
fusion_group match_squeeze_excitation(const graph::node_base& node, const taken_map& taken);
// A node whose kernel takes an element-wise tail (find_fused_kernel_factory), with the longest
// part of the chain after it that the factory takes (tail_chain_matcher.cpp).
fusion_group match_fused_tail(const graph::node_base& node, const taken_map& taken);
// The patterns that match_fused_tail would give each node of the order that `taken` leaves, made
// ahead into `ahead` (kernels_ahead.hpp).
class kernels_ahead;
void make_fused_tails_ahead(const graph::node_list& order, const taken_map& taken, kernels_ahead& ahead);
// x - mean, over the last axis, divided by the root of the mean square plus epsilon, optionally
// scaled and shifted by one value per column (row_normalization_matcher.cpp).
fusion_group match_row_normalization(const graph::node_base& node, const taken_map& taken);
// A mean-variance normalization over the last axis and its per-column scale and shift
// (row_normalization_matcher.cpp).
fusion_group match_mvn_rows(const graph::node_base& node, const taken_map& taken);
// RMS normalization over the last axis, from x^2 (row_normalization_matcher.cpp).
fusion_group match_rms_normalization(const graph::node_base& node, const taken_map& taken);
// A mean-variance normalisation and its per-channel scale, shift and rectifier
// (instance_normalization_matcher.cpp).
fusion_group match_instance_normalization(const graph::node_base& node, const taken_map& taken);
// A GELU in its five operations of a value that no tail took (gelu_matcher.cpp).
fusion_group match_gelu(const graph::node_base& node, const taken_map& taken);
// Mish in its three operations, x tanh(softplus(x)) (mish_matcher.cpp).
fusion_group match_mish(const graph::node_base& node, const taken_map& taken);
// A concatenation, reshape, transpose and reshape that shuffle channels (channel_shuffle_matcher.cpp).
fusion_group match_channel_shuffle(const graph::node_base& node, const taken_map& taken);
// A pad by zeros read by an average pooling alone (padded_pool_matcher.cpp).
fusion_group match_padded_pool(const graph::node_base& node, const taken_map& taken);

// Tail operations that read a value twice, used by the tail chain and by the GELU matcher. Each
// takes the readers of `value`'s output, the operations taken so far and the value's shape, and
// fills `op` when the readers spell the operation.
// x * sigmoid(x), or x * hsigmoid(x) for hard swish (swish_pattern.cpp).
bool swish_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
                 const taken_map& taken, const core::static_shape& shape, fused_operation& op);
// x Phi(x) in the five operations of the error function's form, or in the ten or eleven of tanh's
// (gelu_pattern.cpp).
bool gelu_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
                const taken_map& taken, const core::static_shape& shape, fused_operation& op);

}  // namespace inferium::compute
