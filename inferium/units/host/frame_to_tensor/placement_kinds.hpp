#pragma once
// Placement kinds of tensor frames: how the channels of an image lie in a tensor frame. Kind 0
// inserts each channel plane as a channel of an image, kind 1 stacks the planes one below the other
// (planar), kind 2 interleaves the channels pixel by pixel; 999 is the kind of any other name.

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace inferium::units {

inline constexpr std::int32_t placement_kind_channels = 0;
inline constexpr std::int32_t placement_kind_planar = 1;
inline constexpr std::int32_t placement_kind_interleaved = 2;
inline constexpr std::int32_t placement_kind_unknown = 999;

inline constexpr std::string_view placement_channels_name = "CH";
inline constexpr std::string_view placement_planar_name = "NCHW";
inline constexpr std::string_view placement_interleaved_name = "NHWC";
inline constexpr std::string_view placement_fallback_name = "UNKNOWN";
static_assert(placement_channels_name.size() == 2 && placement_planar_name.size() == 4 &&
              placement_interleaved_name.size() == 4 && placement_fallback_name.size() == 7);

// The kind a placement name gives (exact comparison); 999 for any other name.
std::int32_t placement_kind_of_name(std::string_view name);
// The name a kind prints with; the fallback name for any other kind.
std::string_view placement_kind_name(std::int32_t kind);

// A placement kind inside a message, printed by its name.
struct placement_kind_code {
  std::int32_t value = 0;
};

}  // namespace inferium::units

template <>
struct fmt::formatter<inferium::units::placement_kind_code> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(inferium::units::placement_kind_code kind, Context& context) const {
    return fmt::formatter<std::string_view>::format(inferium::units::placement_kind_name(kind.value),
                                                    context);
  }
};
