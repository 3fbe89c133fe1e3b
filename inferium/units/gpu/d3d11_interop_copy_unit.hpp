#pragma once
// The Direct3D 11 interop copy unit: makes an image port's Level Zero wrapper hold the port's frame
// by the support library's copy between the port's two wrappers. A port that carries a Direct3D 11
// texture is not its business (the texture-importing interop unit handles those).

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "inferium/units/gpu/gpu_unit_base.hpp"

namespace inferium::units {

inline constexpr std::string_view d3d11_interop_copy_key = "inferium.gpu.d3d11_interop_host_copy";
static_assert(d3d11_interop_copy_key.size() == 36);
inline constexpr std::string_view d3d11_interop_copy_source_path =
    "/usr/local/src/inferium-release-host-builds-1/inferium/units/gpu/d3d11_interop_copy_unit.cpp";
static_assert(d3d11_interop_copy_source_path.size() == 92);
inline constexpr std::string_view d3d11_interop_port_slot = "frame";
static_assert(d3d11_interop_port_slot.size() == 5);

// Transfer modes: undecided, the texture path, the copy path.
inline constexpr std::int32_t interop_mode_undecided = 0;
inline constexpr std::int32_t interop_mode_texture = 1;
inline constexpr std::int32_t interop_mode_copy = 2;

class d3d11_interop_copy_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  // Frees the device memory of the cache, logging each freed block at the notice level.
  unit_run_status teardown(unit_context& context) override;
  // Frees the device memory of the cache without a log line.
  unit_run_status release_device_memory();

  unit_device* device = nullptr;
  std::array<void*, 4> handles{};
  std::int32_t transfer_mode = interop_mode_undecided;
  std::unordered_map<std::uint64_t, void*> device_memory;
  std::unordered_map<std::uint64_t, std::array<void*, 3>> images;
  slot_handle port_slot;

 private:
  unit_run_status free_device_memory(bool log);
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_d3d11_interop_copy_unit();

}  // namespace inferium::units
