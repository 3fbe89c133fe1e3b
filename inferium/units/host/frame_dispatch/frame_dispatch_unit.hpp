#pragma once
// The frame-dispatch unit: owns three child units, created by their keys at initialise, and hands
// each run's input frame to the child for the storage kind of the frame's memory: host memory (0),
// device storage such as a Direct3D 11 texture (2) or Level Zero memory (9). Before that it can
// wrap the frame for one of those kinds; with its bypass set, no child runs.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view frame_dispatch_key = "inferium.host.dispatch_frames";
inline constexpr std::string_view frame_dispatch_source_path =
    "inferium/units/host/frame_dispatch/frame_dispatch_unit_and_dispatching_instance.cpp";
// The children's slots and parameters are declared here too: they bind them from this context.
inline constexpr std::string_view frame_dispatch_description =
    "unit dispatch_frames; about \"Hands each input frame to one of three child units chosen by where its "
    "memory lives: host memory to frame preprocessing, Direct3D 11 storage to the video blit, Level Zero "
    "memory to GPU sampling; it can first wrap the frame for another memory kind, and the bypass switch "
    "skips the children for that run.\"; input frame_in; output frame_out; bool skip = false; "
    "int32 convert_via = 0; text src_rect_format = \"ltrb\"; text dest_rect_format = \"ltrb\"; "
    "text output_format = \"\"; bool mirror = false; doubles src_region; doubles dest_region; "
    "doubles output_size; bool keep_ratio = false;";

inline constexpr std::string_view dispatch_input_slot = "frame_in";
inline constexpr std::string_view dispatch_bypass_slot = "skip";
inline constexpr std::string_view dispatch_conversion_slot = "convert_via";

// The keys of the three children: the frame preprocessing unit (host memory), the video-processor
// blit unit (device storage) and the GPU sampling unit (Level Zero memory). They are the keys those
// units register under.
inline constexpr std::string_view dispatch_host_child_key = "inferium.host.frame_preprocess";
inline constexpr std::string_view dispatch_storage_child_key = "inferium.host.video_blit";
inline constexpr std::string_view dispatch_device_child_key = "inferium.gpu.frame_sampler";

inline constexpr std::string_view no_child_created_message = "not a single child unit was built";
inline constexpr std::string_view no_child_to_run_message = "no child unit to run with";

class frame_dispatch_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

// The keys a dispatch unit creates its children under (the registered unit uses the three above).
struct dispatch_child_keys {
  std::string_view host = dispatch_host_child_key;
  std::string_view storage = dispatch_storage_child_key;
  std::string_view device = dispatch_device_child_key;
};

class frame_dispatch_unit final : public unit_instance {
 public:
  explicit frame_dispatch_unit(dispatch_child_keys keys = {}) : keys_(keys) {}
  ~frame_dispatch_unit() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  // Forwarded to every child that exists; the children's statuses are dropped.
  unit_run_status prepare(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  std::unique_ptr<unit_instance> child_kind0;
  std::unique_ptr<unit_instance> child_kind2;
  std::unique_ptr<unit_instance> child_kind9;
  slot_handle input_slot;
  bool bypass = false;
  std::int32_t conversion_mode = 0;

 private:
  dispatch_child_keys keys_;
};

}  // namespace inferium::units
