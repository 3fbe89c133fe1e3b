#pragma once
// The state of one device program build that the driver hands to every build step: the model,
// the layer cache, the program under construction, the links between steps found while the model
// is cut, the groups of the chains and their name tables, and the option set.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "inferium/graph/model.hpp"
#include "inferium/plugin/program_build/device_program.hpp"
#include "inferium/plugin/program_build/layer_cache.hpp"
#include "inferium/plugin/program_build/program_group.hpp"

namespace inferium::plugin {

class option_set;

// (consumer step index, graph input of the consumer step) -> (producer step index, result node of
// the producer step); keys ordered by step index, then by node address.
using step_link_key = std::pair<std::uint64_t, std::shared_ptr<graph::node_base>>;
using step_link_value = std::pair<std::uint64_t, std::shared_ptr<graph::node_base>>;
using step_link_map = std::map<step_link_key, step_link_value>;

// Node key -> representative node key.
using node_name_map = std::unordered_map<std::string, std::string, graph::text_hasher>;

// The chain the groups were built for: 0 for the first chain, 1 for the second.
inline constexpr std::int32_t chain_a_kind = 0;
inline constexpr std::int32_t chain_b_kind = 1;

struct program_build_context {
  program_build_context(std::shared_ptr<graph::model>& model_handle, layer_cache& cache,
                        device_program& built, option_set& option_values)
      : model(model_handle), layer_cache(cache), program(built), options(option_values) {
    name_map.max_load_factor(1.0f);
    name_map.rehash(8);
  }
  program_build_context(const program_build_context&) = delete;
  program_build_context& operator=(const program_build_context&) = delete;

  std::shared_ptr<graph::model>& model;
  plugin::layer_cache& layer_cache;
  device_program& program;
  step_link_map step_links;
  std::map<std::string, program_group> groups;
  node_name_map name_map;
  // (group key, constant key) -> number of instances holding that constant.
  std::map<std::pair<std::string, std::string>, std::uint64_t> constant_repeat_counts;
  // With the second chain the nodes named in `step_links` are themselves the parameters and
  // results of the group sub-models; otherwise they are mapped through the group's matches.
  std::int32_t chain_kind = chain_a_kind;
  option_set& options;
};

}  // namespace inferium::plugin
