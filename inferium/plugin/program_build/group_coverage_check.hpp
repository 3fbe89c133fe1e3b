#pragma once
// The two group tests of the coverage check of the first chain (check_group_coverage, declared
// with the other chain steps).

#include <string>

#include "inferium/plugin/program_build/layer_cache.hpp"
#include "inferium/plugin/program_build/program_build_context.hpp"

namespace inferium::plugin {

// True when the op or weight group has exactly one member per instance of the group.
bool check_instance_group(const program_group& group, const name_group& names);

// True when the constant group has one member, one member per instance, or members and repeats
// (the `constant_repeat_counts` entries of the members, created with 0 when missing) that make the
// number of instances.
bool check_constant_group(program_build_context& context, const std::string& key, const program_group& group,
                          const name_group& names);

}  // namespace inferium::plugin
