#pragma once
// The first step of both build chains: the program's steps gathered into groups, one model built
// from each step's node lists, and (first chain) the name map from the layer cache's op groups.

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/plugin/program_build/program_build_context.hpp"

namespace inferium::plugin {

// Suffix of the per-key counter in model names and in the group keys of the second chain.
inline constexpr const char* group_counter_suffix = "_g";

// Stores the chain kind; groups every step with a group key (first chain: by key; second chain:
// one group per step, keyed by the step's key and the counter suffix, which then becomes the
// step's key) and builds each instance's model. Fills `keys` with the keys the chain walks. In the
// first chain every name of a key's op group that holds an op of the group's first model is mapped
// to that op's name; a key without an entry in the cache's group map is std::out_of_range.
void build_group_models(program_build_context& context, std::vector<std::string>& keys,
                        std::int32_t chain_kind);

}  // namespace inferium::plugin
