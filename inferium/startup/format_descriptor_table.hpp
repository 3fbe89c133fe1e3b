#pragma once
// The descriptors of the device side's 141 tensor formats (codes 0 to 140): how each format orders
// its dimensions and which dimensions it blocks. A layout_format of the second plugin carries the
// same record when it has a description of its own.
//
// Fields of gfx::custom_format_descriptor as this table fills them:
//   counts      batch, feature, spatial and group counts
//   values      the dimension order, outermost first, in the canonical numbering
//   text_a      the order text; text_b the storage-order text
//   list_a      storage blocks {dimension in the storage numbering, block size}
//   list_b      the same blocks in the canonical numbering
// Canonical numbering: batch 0, feature 1, then the spatial dimensions outermost first; grouped
// formats put the group at 0 and shift the others by one. Storage numbering: batch 0, feature 1,
// the spatial dimensions from the innermost outward from 2, the group at 8.

#include <cstdint>
#include <map>

#include "inferium/gfx/layout_names.hpp"

namespace inferium::startup {

using format_descriptor = gfx::custom_format_descriptor;

inline constexpr std::int32_t format_descriptor_count = 141;

// Built once (the load sequence builds it at load); read-only afterwards.
const std::map<std::int32_t, format_descriptor>& format_descriptor_table();

// The descriptor of a code, or null for a code without one (141, -1, ...).
const format_descriptor* find_format_descriptor(std::int32_t code);

// A layout_format of the code that carries its own copy of the code's descriptor; the plain code
// alone for a code without one.
gfx::layout_format described_layout_format(std::int32_t code);

}  // namespace inferium::startup
