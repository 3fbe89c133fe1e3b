#pragma once
// The GPU region resize unit: samples a rectangle of its input frame into its output frame on the
// device (NV12, RGBA and float frames), optionally between NV12 and RGBA on the way. The output
// size, both rectangles, a mode and the output's pixel format are read at every run; kernels and
// intermediate images are prepared again only when the input size or a pixel format changes.

#include <array>
#include <cstdint>
#include <string_view>

#include "inferium/units/gpu/gpu_unit_base.hpp"

namespace inferium::units {

inline constexpr std::string_view region_resize_key = "inferium.gpu.region_resize";
static_assert(region_resize_key.size() == 26);
inline constexpr std::string_view region_resize_source_path =
    "/usr/local/src/inferium-release-builds/inferium/units/gpu/region_resize_unit.cpp";
static_assert(region_resize_source_path.size() == 80);

// Slot names.
inline constexpr std::string_view region_filter_slot = "filter";
inline constexpr std::string_view region_border_slot = "clamp_to_border";
inline constexpr std::string_view region_trace_notice_slot = "trace_notice";
inline constexpr std::string_view region_notice_slot = "notice";
inline constexpr std::string_view region_source_form_slot = "src_region_form";
inline constexpr std::string_view region_target_form_slot = "dest_region_form";
inline constexpr std::string_view region_alert_slot = "alert_flag";
inline constexpr std::string_view region_input_slot = "frame_in";
inline constexpr std::string_view region_output_slot = "frame_out";
inline constexpr std::string_view region_output_size_slot = "output_size";
inline constexpr std::string_view region_mode_slot = "mode";
inline constexpr std::string_view region_source_slot = "src_region";
inline constexpr std::string_view region_target_slot = "dest_region";
inline constexpr std::string_view region_output_format_slot = "output_format";
static_assert(region_filter_slot.size() == 6 && region_border_slot.size() == 15);
static_assert(region_trace_notice_slot.size() == 12 && region_notice_slot.size() == 6);
static_assert(region_source_form_slot.size() == 15 && region_target_form_slot.size() == 16);
static_assert(region_alert_slot.size() == 10 && region_input_slot.size() == 8 &&
              region_output_slot.size() == 9);
static_assert(region_output_size_slot.size() == 11 && region_mode_slot.size() == 4);
static_assert(region_source_slot.size() == 10 && region_target_slot.size() == 11);
static_assert(region_output_format_slot.size() == 13);

// Region forms: corners (x1, y1, x2, y2) give form 0, origin and size (x, y, w, h) form 1.
inline constexpr std::string_view region_form_corners = "ltrb";
inline constexpr std::string_view region_form_sizes = "xywh";
// Mode texts: 0, 1, 2.
inline constexpr std::string_view region_mode_plain = "plain";
inline constexpr std::string_view region_mode_cover = "cover";
inline constexpr std::string_view region_mode_centre = "centre";
static_assert(region_form_corners.size() == 4 && region_form_sizes.size() == 4);
static_assert(region_mode_plain.size() == 5 && region_mode_cover.size() == 5 &&
              region_mode_centre.size() == 6);

// Kernels: the resamplers of NV12, RGBA and float frames, and the two conversions.
inline constexpr std::string_view region_nv12_kernel = "nv12_region_sampler";
inline constexpr std::string_view region_rgba_kernel = "rgba_region_sample";
inline constexpr std::string_view region_float_kernel = "f32_region_scale";
inline constexpr std::string_view region_nv12_to_rgba_kernel = "nv12_planes_to_rgba_img";
inline constexpr std::string_view region_rgba_to_nv12_kernel = "rgba_image_to_nv12_pair";
static_assert(region_nv12_kernel.size() == 19 && region_rgba_kernel.size() == 18 &&
              region_float_kernel.size() == 16);
static_assert(region_nv12_to_rgba_kernel.size() == 23 && region_rgba_to_nv12_kernel.size() == 23);

struct region_rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Fills a rectangle from a region slot's values: fewer than four values are replaced by
// (0, 0, default width, default height); form 1 takes values 2 and 3 as the size, form 0 as the
// far corner. Each figure is truncated toward zero.
region_rect region_from_values(std::vector<double>& values, std::int32_t form, std::uint32_t default_width,
                               std::uint32_t default_height);

class region_resize_instance final : public unit_instance, public gpu_unit_base {
 public:
  region_resize_instance();
  ~region_resize_instance() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  // Cached kernels: main for codes 3, 7, 17, then the conversions 3 to 7 and 7 to 3.
  std::array<kernel_launch_state, 5> cached;
  kernel_launch_state main_kernel;
  kernel_launch_state conversion_kernel;
  ze_sampler_handle_t sampler = nullptr;
  std::array<ze_image_handle_t, 3> images{};  // A, B, C
  frame_binding input;
  frame_binding output;
  region_rect first_region;
  region_rect second_region;
  std::uint32_t input_width = 0, input_height = 0, output_width = 0, output_height = 0;
  std::int32_t filter = 0;
  bool border = false;
  std::int32_t input_code = -1;
  std::int32_t output_code = -1;
  std::int32_t first_form = 0;
  std::int32_t second_form = 0;
  std::int32_t mode = 0;

 private:
  unit_run_status select_main_kernel();
  unit_run_status select_conversion_kernel();
  unit_run_status create_images();
  void destroy_images();
  unit_run_status bind_port_device_memory(frame_binding& binding, std::int32_t code);
  unit_run_status append_region_kernels();
};

}  // namespace inferium::units
