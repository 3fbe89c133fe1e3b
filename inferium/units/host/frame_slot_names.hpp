#pragma once
// The slot names that the host frame units share, so that units of one context join on them.

#include <string_view>

namespace inferium::units {

inline constexpr std::string_view host_input_frame_slot = "in_frame";
inline constexpr std::string_view host_output_frame_slot = "out_frame";
static_assert(host_input_frame_slot.size() == 8);
static_assert(host_output_frame_slot.size() == 9);

}  // namespace inferium::units
