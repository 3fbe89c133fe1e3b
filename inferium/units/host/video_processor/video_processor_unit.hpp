#pragma once
// The video-processor blit unit: copies its input frame into its output frame through the video
// processor of the Direct3D 11 device that the support library gives for frame storage (kind 2),
// cropping to a source rectangle, placing and scaling into a destination rectangle, keeping the
// input's aspect ratio on request, mirroring and converting the pixel format in one blit. The
// processor is made for one pair of frame sizes and made again when a run brings other sizes.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"
#include "inferium/units/host/video_processor/video_processor_session.hpp"

namespace inferium::units {

inline constexpr std::string_view video_processor_key = "inferium.host.video_blit";
inline constexpr std::string_view video_processor_source_path =
    "inferium/units/host/video_processor/video_processor_blit_unit_and_instance.cpp";
inline constexpr std::string_view video_processor_description =
    "unit video_blit; about \"Blits the input frame into the output frame through the Direct3D 11 video "
    "processor: crop, place, scale, mirror and convert - in one call.\"; input frame_in; output frame_out; "
    "text src_rect_format = \"ltrb\"; text dest_rect_format = \"ltrb\"; text output_format = \"\"; "
    "bool mirror = false; doubles src_region; doubles dest_region; doubles output_size; "
    "bool keep_ratio = false;";

// Slots and parameters, read by name from the context of each operation. The frame names and the
// rectangle parameters are the ones the other frame units use.
inline constexpr std::string_view video_source_form_slot = "src_rect_format";
inline constexpr std::string_view video_dest_form_slot = "dest_rect_format";
inline constexpr std::string_view video_input_frame_slot = "frame_in";
inline constexpr std::string_view video_output_frame_slot = "frame_out";
inline constexpr std::string_view video_output_format_slot = "output_format";
inline constexpr std::string_view video_mirror_slot = "mirror";
inline constexpr std::string_view video_source_rect_slot = "src_region";
inline constexpr std::string_view video_dest_rect_slot = "dest_region";
inline constexpr std::string_view video_output_shape_slot = "output_size";
inline constexpr std::string_view video_keep_aspect_slot = "keep_ratio";

// Message patterns.
inline constexpr std::string_view missing_frame_pattern = "missing frame: {}";
inline constexpr std::string_view bad_rect_form_pattern = "bad rect format '{}'";
inline constexpr std::string_view empty_output_shape_message = "output size not given";
inline constexpr std::string_view input_not_two_dimensional_pattern = "input extents {} not 2D";
inline constexpr std::string_view no_video_device_pattern = "no video device (result: {})";
inline constexpr std::string_view no_video_context_pattern = "no video context (result: {})";
inline constexpr std::string_view enumerator_failed_pattern = "video processor enumerator not made ({})";
inline constexpr std::string_view processor_failed_pattern = "video processor not created {}";
inline constexpr std::string_view input_view_failed_pattern = "the input view of the blit was not made: {}";
inline constexpr std::string_view output_view_failed_pattern = "the output view of the blit was not made: {}";
inline constexpr std::string_view blit_failed_pattern = "the video processor blit failed: {}";
inline constexpr std::string_view no_storage_device_pattern = "no Direct3D 11 device for frame storage: {}";
inline constexpr std::string_view no_texture_pattern = "frame {} has no Direct3D 11 texture";

// A Direct3D 11 result code inside a message, written as the support library names it.
struct d3d11_result_code {
  std::int32_t value = 0;
};

class video_processor_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class video_processor_unit final : public unit_instance {
 public:
  ~video_processor_unit() override;
  unit_run_status pre_initialise(unit_context& context) override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  // Makes the enumerator and the processor for the two shapes (height first, then width).
  unit_run_status create_video_processor(const std::vector<std::int64_t>& input_shape,
                                         const std::vector<std::int64_t>& output_shape);

  // The four interfaces: video device, processor enumerator, processor, video context.
  video_processor_session session;
  std::vector<std::int64_t> input_shape;
  std::vector<std::int64_t> output_shape;
  std::int32_t source_rect_form = 0;
  std::int32_t dest_rect_form = 0;

 private:
  unit_run_status obtain_video_interfaces(unit_context& context);
};

}  // namespace inferium::units

template <>
struct fmt::formatter<inferium::units::d3d11_result_code> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(inferium::units::d3d11_result_code code, Context& context) const {
    const std::string text = fmt::format("{}", inferium::units::result_code_text(code.value));
    return fmt::formatter<std::string_view>::format(text, context);
  }
};

namespace inferium::units {
using result_code_formatter = fmt::formatter<d3d11_result_code>;
}  // namespace inferium::units
