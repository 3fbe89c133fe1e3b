#pragma once
// Which constants of a group's instances stay inside the group's shared sub-model: those whose
// value is the same in every instance (small non-real constants and one-element floats).

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/plugin/program_build/layer_cache.hpp"
#include "inferium/plugin/program_build/program_group.hpp"

namespace inferium::plugin {

// Constant key -> the constant met last under that key (instance order, then model order).
using constant_index = std::unordered_map<std::string, std::shared_ptr<graph::node_base>, graph::text_hasher>;

// Adds every member of the name group to the group's kept nodes when the members are sharable.
// A member key without a constant in the index is std::out_of_range.
void classify_constant_group(const constant_index& index, program_group& group, const name_group& names);

// Every node has the reference's output shape and equal data.
bool all_constants_equal(const program_node_set& nodes, const std::shared_ptr<graph::node_base>& reference);

// The data of two constants compared by the reference's element type: booleans by value, f32 as
// floats (+0 equals -0, NaN equals nothing), f16 and the integer types of 4, 16, 32 and 64 bits by
// their bytes. Constants of different element types are unequal; any other element type of the
// reference is a general error naming its output.
bool constant_data_equal(const std::shared_ptr<graph::node_base>& reference,
                         const std::shared_ptr<graph::node_base>& other);

// The values of a boolean constant as packed bits, one per value, set for a nonzero byte.
std::vector<std::uint64_t> constant_bool_values(const std::shared_ptr<graph::node_base>& node);

}  // namespace inferium::plugin
