#include "inferium/compute/plan/memory_placement.hpp"

#include "inferium/compute/arena_placement.hpp"

namespace inferium::compute {

namespace {

std::uint64_t aligned(std::uint64_t bytes) {
  return (bytes + arena_alignment - 1) / arena_alignment * arena_alignment;
}

}  // namespace

// Values read by a model output stay alive to the end.
std::uint64_t place_values(std::vector<value_info>& values, std::size_t step_count) {
  std::vector<std::size_t> ids;
  std::vector<lifetime_slot> slots;
  for (std::size_t id = 0; id < values.size(); ++id) {
    if (values[id].kind != value_kind::arena) continue;
    if (values[id].result) values[id].last_step = step_count;
    ids.push_back(id);
    slots.push_back({values[id].first_step, values[id].last_step, aligned(values[id].bytes), 0});
  }
  const std::uint64_t total = place_by_lifetimes(slots);
  for (std::size_t i = 0; i < ids.size(); ++i) values[ids[i]].offset = slots[i].offset;
  return total;
}

// The lifetimes count the steps as built, before the steps that share bytes are left out: a
// model output's value lives to the end of them all.
void place_memory(execution_plan::layout& l) {
  l.native_values = keep_native_layouts(l.values, l.steps);
  const std::size_t step_count = l.steps.size();
  share_reshaped_values(l.values, l.steps);
  place_inputs_in_outputs(l.values, l.steps);
  write_outputs_in_place(l.values, l.steps);
  l.arena_bytes = place_values(l.values, step_count);
  for (value_info& v : l.values) {
    if (v.kind == value_kind::alias) v.offset = l.values[v.alias_of].offset + v.alias_offset;
  }
}

}  // namespace inferium::compute
