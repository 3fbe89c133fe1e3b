#pragma once
// The built-in GPU programs of the units: a support library hands a device's program store to
// every entry of the second unit registry, each of which adds its program to the store.

#include <cstddef>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// Creates every entry of the second registry with the store; returns how many were made.
INFERIUM_API std::size_t add_built_in_programs(const std::shared_ptr<unit_program_store>& store);

}  // namespace inferium::units
