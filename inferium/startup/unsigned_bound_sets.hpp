#pragma once
// The bounds of the unsigned widths 4, 8, 16 and 32 bits: for each width the number of values and
// the largest value.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "inferium/graph/output_port.hpp"

namespace inferium::startup {

using unsigned_bound_set = std::set<std::uint64_t>;

// A new set holding 15, 16, 255, 256, 65535, 65536, 4294967295 and 4294967296.
unsigned_bound_set make_unsigned_bound_set();

// The copies that the library's objects own, built at load one after the other.
inline constexpr std::size_t unsigned_bound_set_copies = 71;
const unsigned_bound_set& unsigned_bound_set_copy(std::size_t index);

// The object built from an empty input list and a predicate between the sixth and the seventh copy:
// a node-matching predicate over a list of inputs.
struct input_predicate_object {
  std::vector<graph::output_port> inputs;
  std::function<bool(const graph::output_port&)> predicate;
};
std::shared_ptr<input_predicate_object> make_input_predicate_object(
    std::vector<graph::output_port> inputs, std::function<bool(const graph::output_port&)> predicate);
const std::shared_ptr<input_predicate_object>& bound_set_predicate_object();

// Builds the copies and the object once, in order.
void build_unsigned_bound_sets();

}  // namespace inferium::startup
