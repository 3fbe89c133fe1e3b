#include "inferium/units/host/frame_to_tensor/placement_kinds.hpp"

namespace inferium::units {

std::int32_t placement_kind_of_name(std::string_view name) {
  if (name == placement_channels_name) return placement_kind_channels;
  if (name == placement_planar_name) return placement_kind_planar;
  if (name == placement_interleaved_name) return placement_kind_interleaved;
  return placement_kind_unknown;
}

std::string_view placement_kind_name(std::int32_t kind) {
  switch (kind) {
    case placement_kind_channels:
      return placement_channels_name;
    case placement_kind_planar:
      return placement_planar_name;
    case placement_kind_interleaved:
      return placement_interleaved_name;
    default:
      return placement_fallback_name;
  }
}

}  // namespace inferium::units
