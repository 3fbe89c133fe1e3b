#pragma once
// The region analysis unit: runs up to four stages of the outside region-analysis library on
// rectangles of a square 8-bit image. For every rectangle it turns the normalised rectangle into
// pixels (optionally turned by a quarter or half turn), runs the stages its mask selects, turns the
// stage results back into the caller's frame and appends them to nine result lists; a summary list
// holds the rectangle count and eight of the nine lists.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view region_analysis_key = "inferium.host.region_analysis_run";
inline constexpr std::string_view region_analysis_source_path =
    "inferium/units/host/region_analysis/region_analysis_unit_over_the_library_of_stages.cpp";
// The base name of the library file (lib<name>.so) in the engine library's folder.
inline constexpr std::string_view region_analysis_library_name = "inferium_region_analysis";

// Slot names.
inline constexpr std::string_view ra_image_slot = "image";
inline constexpr std::string_view ra_aspect_slot = "ratio";
inline constexpr std::string_view ra_rectangles_slot = "rectangles";
inline constexpr std::string_view ra_angles_slot = "angle_set";
inline constexpr std::string_view ra_stage4_input_slot = "score_input";
inline constexpr std::string_view ra_max_count_slot = "max_count";
inline constexpr std::string_view ra_mask_slot = "stages_mask";
inline constexpr std::string_view ra_rotation_slot = "rotate_image";
inline constexpr std::string_view ra_summary_slot = "all_results";
inline constexpr std::string_view ra_o1_slot = "pix_count";
inline constexpr std::string_view ra_o2_slot = "max_levels";
inline constexpr std::string_view ra_o3_slot = "box_pixels";
inline constexpr std::string_view ra_o4_slot = "center_y";
inline constexpr std::string_view ra_o5_slot = "bbox";
inline constexpr std::string_view ra_o6_slot = "fractions";
inline constexpr std::string_view ra_o7_slot = "min_levels";
inline constexpr std::string_view ra_o8_slot = "mean_level";
inline constexpr std::string_view ra_o9_slot = "center_x";

// Bytes per pixel of the image, and the factor that turns an angle given in radians into the
// degrees stage 1 takes (divided by pi).
inline constexpr double ra_bytes_per_pixel = 1.0;
inline constexpr double ra_angle_scale = 180.0;

// The records exchanged with the library (little-endian, fields back to back).
struct ra_image_record {
  const void* data;
  std::uint32_t byte_size, width, height, reserved0, row_stride, reserved1;
};
struct ra_pixel_rect {
  std::int32_t left, top, right, bottom;
};
struct ra_stage1_result {
  std::int32_t r0, r1, r2, r3, r4;
};
struct ra_stage2_result {
  std::int32_t s0, s1, s2, s3;
};
struct ra_stage3_result {
  std::int32_t t0, t1;
};
struct ra_stage4_result {
  std::int32_t u0;
  float u1, u2;
};
static_assert(sizeof(ra_image_record) == 32 && sizeof(ra_pixel_rect) == 16 &&
              sizeof(ra_stage1_result) == 20 && sizeof(ra_stage2_result) == 16 &&
              sizeof(ra_stage3_result) == 8 && sizeof(ra_stage4_result) == 12);

// The unit status of a library result code: 0 for 0, -6 for -2, -3 for -1 and -3 to -9, -1 for
// every other code; the message names the code.
unit_run_status map_library_result(std::int32_t code);

// The pixel rectangle turned by the rotation code (the image is W wide and square), and the
// stage-1 box turned back into the caller's frame.
ra_pixel_rect rotate_pixel_rect(const ra_pixel_rect& rect, std::int32_t rotation, std::int32_t width);
ra_stage1_result turn_back_stage1(const ra_stage1_result& result, std::int32_t rotation, std::int32_t width);

class region_analysis_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class region_analysis_instance final : public unit_instance {
 public:
  ~region_analysis_instance() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  // Destroys the library objects.
  unit_run_status teardown(unit_context& context) override;

  std::uint32_t rectangle_count() const { return count_; }

 private:
  // The library objects: stage 4, stage 2, stage 3 and stage 1.
  struct handle_block {
    void* stage4 = nullptr;
    void* stage2 = nullptr;
    void* stage3 = nullptr;
    void* stage1 = nullptr;
  };
  void destroy_stages();

  std::unique_ptr<handle_block> handles_;
  std::vector<ra_stage4_result> stage4_results_;
  std::vector<ra_stage2_result> stage2_results_;
  std::vector<ra_stage3_result> stage3_results_;
  std::vector<ra_stage1_result> stage1_results_;
  std::uint32_t count_ = 0;
  ra_pixel_rect current_{};
  slot_handle summary_slot_;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_region_analysis_unit();

}  // namespace inferium::units
