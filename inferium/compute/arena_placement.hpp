#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inferium::compute {

// One value of an execution plan's arena: the steps it is alive over (first_step to last_step,
// both included), the bytes it takes (already rounded to the arena's alignment) and, once placed,
// its offset in the arena.
struct lifetime_slot {
  std::size_t first_step = 0;
  std::size_t last_step = 0;
  std::uint64_t bytes = 0;
  std::uint64_t offset = 0;
};

// Places the slots, larger first (ties in their order), each at the lowest offset whose range no
// slot placed before it and alive at a common step holds; returns the arena's size. Each slot
// looks only at the placed slots alive beside it, so that a long chain of short lifetimes places
// in time proportional to its length.
std::uint64_t place_by_lifetimes(std::vector<lifetime_slot>& slots);

}  // namespace inferium::compute
