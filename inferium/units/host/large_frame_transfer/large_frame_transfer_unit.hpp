#pragma once
// The large-frame transfer unit: a two-dimensional frame larger than 1920 x 1080 whose memory lies
// in device storage (kind 2) is handed from its storage wrapper to its device frame wrapper
// (kind 9) by the support library's transfer, and the device frame wrapper is completed. Any other
// frame passes untouched.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view large_frame_transfer_key = "inferium.host.big_frame_transfer";
inline constexpr std::string_view large_frame_transfer_source_path =
    "inferium/units/host/large_frame_transfer/large_frame_transfer_unit_and_its_instance.cpp";
inline constexpr std::string_view large_frame_transfer_description =
    "unit big_frame_transfer; about \"Moves a frame larger than 1920 x 1080 from its device storage into "
    "device memory\"; input frame;";
inline constexpr std::string_view large_frame_slot = "frame";

inline constexpr std::string_view transfer_missing_frame_pattern = "missing frame: {}";
inline constexpr std::string_view transfer_no_memory_message = "the frame has no memory object";
inline constexpr std::string_view transfer_not_two_dimensional_pattern = "frame has {} extents instead of 2";
inline constexpr std::string_view transfer_no_wrapper_message = "the frame cannot be wrapped for the device";

// Frames are handled when both extents exceed these.
inline constexpr std::uint64_t large_frame_min_height = 1080;
inline constexpr std::uint64_t large_frame_min_width = 1920;

// Has the support library copy the source wrapper's frame into the destination wrapper's frame.
// The third argument is unused and must be null.
unit_run_status wrapper_transfer(unit_device* device, const void* unused,
                                 std::shared_ptr<port_wrapper> source,
                                 std::shared_ptr<port_wrapper> destination);

class large_frame_transfer_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class large_frame_transfer_unit final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  slot_handle frame_slot;
};

}  // namespace inferium::units
