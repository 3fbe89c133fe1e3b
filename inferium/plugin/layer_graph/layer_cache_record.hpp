#pragma once
// The per-layer record of the layer cache: the names of a layer's nodes, its group key, value and
// texts. The device program build keeps these records in layer order and attaches the program
// step that it builds for each layer beside the record.

#include <string>
#include <vector>

namespace inferium::transformations {

struct layer_cache_record {
  // Layer nodes whose inputs come from outside the layer.
  std::vector<std::string> input_op_names;
  // Layer nodes whose outputs are used outside the layer.
  std::vector<std::string> output_op_names;
  // Every node of the layer.
  std::vector<std::string> layer_op_names;
  // The key of the layer's entry in the group map; may be empty.
  std::string group_key;
  float layer_value = 0.0f;
  // The devices the layer's step must not run on (the layer's labels).
  std::string excluded_devices;
  // The layer's kind (its name).
  std::string kind;
  // Set by the build when it generated the group key.
  bool generated_key = false;
};

}  // namespace inferium::transformations
