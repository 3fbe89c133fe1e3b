#pragma once
// Generated group keys for the layers of a cache that come without one.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "inferium/plugin/program_build/layer_cache.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::plugin {

class option_set;

inline constexpr const char* generated_layer_name_prefix = "layer_";

// Local to one build: the used group keys and the counter of generated ones.
struct layer_name_generator {
  layer_name_generator(std::shared_ptr<graph::model> model_handle, const option_set& option_values)
      : model(std::move(model_handle)), options(option_values) {}
  std::shared_ptr<graph::model> model;
  std::set<std::string> used_names;
  std::uint64_t counter = 0;
  bool enabled = false;
  bool evaluated = false;
  const option_set& options;
};

// The generated-layer-names switch, read once (a level-2 trace line names the model when it is on).
bool layer_names_enabled(layer_name_generator& generator);

// The prefix and the counter padded to at least three digits; the counter advances first. A name
// that is already in the used set is an error.
std::string next_unique_record_name(layer_name_generator& generator);

// Gives every record without a group key a generated one (when the switch is on) and a group
// entry with one single-name group per layer op. Keys are checked against the non-empty keys of
// the records before.
void assign_generated_layer_names(layer_cache& cache, layer_name_generator& generator);

// The key of the model dump switch.
std::string_view model_dump_option_key();

}  // namespace inferium::plugin
