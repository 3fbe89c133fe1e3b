#pragma once
// The Direct3D 11 interop unit: makes an image frame that lives in Level Zero appear in Direct3D 11.
// A frame that carries a Direct3D 11 texture has its Level Zero image (or its two planes) copied
// into the texture, imported through a shared NT handle, on an immediate command list, and both
// wrappers of the frame then hold the result as resources; any other frame is copied between its
// two wrappers by the support library.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/gpu/d3d11_interop_copy_unit.hpp"
#include "inferium/units/gpu/gpu_unit_base.hpp"

namespace inferium::units {

inline constexpr std::string_view d3d11_interop_key = "inferium.gpu.d3d11_interop_texture_1";
static_assert(d3d11_interop_key.size() == 36);
inline constexpr std::string_view d3d11_interop_source_path =
    "/usr/local/src/inferium-release-host-build-1/inferium/units/gpu/d3d11/d3d11_interop_unit.cpp";
static_assert(d3d11_interop_source_path.size() == 92);
// The slot of the frame's sequence number: a value below 5 empties the unit's image cache.
inline constexpr std::string_view d3d11_interop_count_slot = "sequence";
static_assert(d3d11_interop_count_slot.size() == 8);
inline constexpr std::int32_t d3d11_interop_cache_threshold = 5;

class d3d11_interop_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& /*context*/) override { return release(); }
  ~d3d11_interop_instance() override;
  // Destroys the immediate list and empties the image cache; always 0.
  unit_run_status release();

  unit_device* device = nullptr;
  std::array<void*, 4> handles{};
  ze_command_list_handle_t immediate_list = nullptr;
  ze_image_handle_t texture_image = nullptr;
  std::int32_t transfer_mode = interop_mode_undecided;
  slot_handle port_slot;
  slot_handle count_slot;
  wrapper_copy_cache copy_cache;
  std::unordered_map<std::uint64_t, std::array<ze_image_handle_t, 3>, fnv1a_key_hash> image_cache;

 private:
  void empty_image_cache();
  unit_run_status run_texture_path(const std::shared_ptr<unit_frame>& port,
                                   const std::shared_ptr<frame_storage_wrapper>& direct3d,
                                   const std::shared_ptr<device_frame_wrapper>& level_zero,
                                   ze_image_desc_t desc);
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_d3d11_interop_unit();

}  // namespace inferium::units
