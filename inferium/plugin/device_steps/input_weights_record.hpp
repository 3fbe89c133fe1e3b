#pragma once
// The side record of the input-weight steps: which scale input and which zero point belong to
// which weights input of a model, written while the lifting sweep cuts the dequantizing arithmetic
// out of the graph and read afterwards by the parameter plan. Keys compare by node identity.

#include <memory>
#include <unordered_map>

#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

using node_identity_map = std::unordered_map<graph::node_ptr, graph::node_ptr>;

struct input_weights_record {
  // Scale graph input -> weights graph input.
  node_identity_map scale_to_weights;
  // Weights graph input -> zero-point constant.
  node_identity_map weights_to_zero_point_constant;
  // Weights graph input -> zero-point graph input.
  node_identity_map weights_to_zero_point_input;
};

// Inserts or reassigns the entry; the value written last stays.
void record_entry(node_identity_map& map, const graph::node_ptr& key, const graph::node_ptr& value);

// Fails, with a general error naming both weights inputs, when the scale input is already paired
// with another weights input: one scale value cannot serve two lifted weights inputs, and
// reassigning it would leave the first weights input unscaled. Call before cutting anything.
void check_scale_unpaired(const input_weights_record& record, const graph::node_ptr& scale,
                          const graph::node_ptr& weights);

// Removes every reader of every output of the node from that output's reader list. The readers'
// own input entries still name the node as their source.
void detach_output_readers(graph::node_ptr node);

// True when each output of the node has at most one reader and output 0's only reader is the
// given node (the matched chain owns the value).
bool node_read_only_by(const graph::node_ptr& node, const graph::node_base* reader);

}  // namespace inferium::transformations
