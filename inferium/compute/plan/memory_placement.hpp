#pragma once
// Where the values of a built plan live: which values stay in a kernel's own layout between its
// steps, which share another value's bytes (the steps that would copy them left out), and where
// in the arena each remaining value lies by its lifetime.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inferium/compute/plan/plan_layout.hpp"

namespace inferium::compute {

// Places the values of the plan's steps in the order below: native layouts, shared bytes, then
// the arena offsets (the arena's size in layout.arena_bytes).
void place_memory(execution_plan::layout& layout);

// A value that one step writes and later steps read, and that no model output reads, stays in the
// layout its writer and every reader, at each input it is read as, name (kernel.hpp): the reorders
// to the plain layout and back are left out. Returns the count of values kept so
// (native_layouts.cpp).
std::size_t keep_native_layouts(std::vector<value_info>& values, std::vector<step_info>& steps);

// A reshape of an arena value, or a slice of one contiguous run of its bytes, shares its input's
// bytes and its step is left out (reshaped_values.cpp).
void share_reshaped_values(std::vector<value_info>& values, std::vector<step_info>& steps);

// A step whose every input lies unchanged in its output is left out, its inputs written in place
// in the output (in_place_values.cpp).
void place_inputs_in_outputs(std::vector<value_info>& values, std::vector<step_info>& steps);

// A step whose kernel may write its output over one of its inputs does so where no one reads the
// input later (in_place_values.cpp).
void write_outputs_in_place(std::vector<value_info>& values, const std::vector<step_info>& steps);

// Places every arena value by its lifetime over `step_count` steps (arena_placement.hpp); returns
// the arena's size.
std::uint64_t place_values(std::vector<value_info>& values, std::size_t step_count);

}  // namespace inferium::compute
