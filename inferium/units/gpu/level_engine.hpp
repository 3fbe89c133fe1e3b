#pragma once
// The adaptive-levels unit's handle of the channel level engine. The engine is a library of its own
// beside this one (libinferium_channel_levels.so); the handle loads it on first use and calls its C
// entry points. Without the library the handle is not ready and every operation answers -8.

#include <array>
#include <cstdint>

#include "inferium/units/gpu/channel_levels_api.h"

namespace inferium::units {

inline constexpr std::int32_t level_engine_unavailable = -8;

class level_engine {
 public:
  level_engine(std::int32_t channel_count, const channel_levels_parameters& parameters);
  ~level_engine();
  level_engine(const level_engine&) = delete;
  level_engine& operator=(const level_engine&) = delete;

  bool ready() const { return engine_ != nullptr; }

  std::int32_t bind(const std::array<std::uint64_t, 4>& handles);
  // Updates channel i toward update_a with update_b; the flag is read and written.
  std::int32_t update_channel(std::int32_t channel, std::int32_t update_a, std::int32_t update_b,
                              std::int32_t& flag);
  // The result of a channel after its update; 0 without an engine or for a channel outside 0..31.
  std::int32_t result(std::int32_t channel) const;
  std::int32_t set_levels(const std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS>& levels);
  std::int32_t execute(std::int32_t mode);

  // The tables the kernel receives: the count c, the first (breakpoints) and second (slopes) arrays
  // of c values, and the 64-bit value that points at the 128 curve values.
  std::int32_t count() const;
  const std::int32_t* first_array() const;
  const std::int32_t* second_array() const;
  std::uint64_t table_value() const;

 private:
  channel_level_engine* engine_ = nullptr;
};

}  // namespace inferium::units
