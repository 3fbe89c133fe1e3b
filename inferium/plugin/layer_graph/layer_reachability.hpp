#pragma once
// Two questions about a pair of layers: would merging them close a cycle, and exactly which data
// flows from one into the other.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

struct layer_connection {
  model_node_ptr producer;
  std::uint64_t output_index = 0;
  model_node_ptr consumer;
  std::uint64_t input_index = 0;
  friend bool operator==(const layer_connection& a, const layer_connection& b) {
    return a.producer == b.producer && a.output_index == b.output_index && a.consumer == b.consumer &&
           a.input_index == b.input_index;
  }
};

struct layer_connection_hash {
  std::size_t operator()(const layer_connection& c) const;
};

// A connection described without node identity: signature texts and group lists of both ends.
struct layer_connection_description {
  std::string producer_text;
  layer_group_list producer_groups;
  std::uint64_t output_index = 0;
  std::string consumer_text;
  layer_group_list consumer_groups;
  std::uint64_t input_index = 0;
  friend bool operator==(const layer_connection_description& a, const layer_connection_description& b) {
    return a.producer_text == b.producer_text && a.producer_groups == b.producer_groups &&
           a.output_index == b.output_index && a.consumer_text == b.consumer_text &&
           a.consumer_groups == b.consumer_groups && a.input_index == b.input_index;
  }
};

struct layer_connection_description_hash {
  std::size_t operator()(const layer_connection_description& d) const;
};

using layer_connection_set = std::unordered_set<layer_connection, layer_connection_hash>;
using layer_connection_description_set =
    std::unordered_set<layer_connection_description, layer_connection_description_hash>;

// True when the pass graph has a path from A's vertex to B's vertex through at least one other
// vertex (merging A and B would close a cycle); a direct edge alone gives false.
bool layer_reaches_indirectly(const layer_record& a, const layer_ptr& b);

// The connections from members of B (producers) into members of A (consumers), with the port
// pair recorded for each node pair.
layer_connection_set layer_connections(layer_record& a, const layer_ptr& b);
layer_connection_description_set layer_connection_descriptions(layer_record& a, const layer_ptr& b);

}  // namespace inferium::transformations
