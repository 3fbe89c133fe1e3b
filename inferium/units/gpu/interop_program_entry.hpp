#pragma once
// The data entry of the Direct3D 11 interop units in the second unit registry.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_registry.hpp"

namespace inferium::units {

inline constexpr std::string_view interop_program_key = "d3d11_interop";

// The entry's factory; the start-up registration list registers it under interop_program_key.
std::unique_ptr<program_entry_base> make_interop_program_entry(std::shared_ptr<unit_program_store> store);

}  // namespace inferium::units
