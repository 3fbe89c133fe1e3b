#pragma once
// The multi-frame merge GPU unit: a primary frame, a second frame and optionally a third frame of
// the same width and row stride (16-bit raw frames, pixel-format code 1) are mapped onto the
// primary per colour channel by a gain and an offset, binned and merged into a frame of a quarter
// of the size; six kernels of one program run through one command list. The gains and offsets come
// from fixed values or, in automatic runs, from a least-squares fit of the sums that the previous
// run's reduction kernels left in a 192-byte buffer shared with the host.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/gpu/fixed_description_text.hpp"
#include "inferium/units/gpu/gpu_unit_base.hpp"
#include "inferium/units/gpu/multi_frame_merge_fit.hpp"

namespace inferium::units {

inline constexpr std::string_view multi_frame_merge_key = "inferium.gpu.multiframe_merge";
static_assert(multi_frame_merge_key.size() == 29);
inline constexpr std::string_view multi_frame_merge_source_path =
    "/usr/local/src/inferium-release-v1.00/inferium/units/gpu/multi_frame_merge_unit.cpp";
static_assert(multi_frame_merge_source_path.size() == 83);

// Kernels in launch-state order.
inline constexpr std::array<std::string_view, 6> merge_kernel_names{
    "merge_second_frame_tiles", "merge_primary_frame_tiles", "merge_third_frame_and_sums",
    "merge_planes_blocks",      "merge_sums_row_total",      "merge_sums_all_total"};
static_assert(merge_kernel_names[0].size() == 24 && merge_kernel_names[1].size() == 25 &&
              merge_kernel_names[2].size() == 26 && merge_kernel_names[3].size() == 19 &&
              merge_kernel_names[4].size() == 20 && merge_kernel_names[5].size() == 20);

// Frame slots in binding order.
enum merge_frame : std::size_t {
  merge_primary_input,
  merge_third_input,
  merge_second_input,
  merge_output,
  merge_padded_plane,
  merge_primary_scaled,
  merge_second_full,
  merge_second_scaled_a,
  merge_quarter_plane,
  merge_second_scaled_b,
  merge_third_full,
  merge_third_scaled,
  merge_frame_count
};
inline constexpr std::array<std::string_view, merge_frame_count> merge_frame_slots{
    "frame_prime", "frame_third_source", "frame_next", "mergeout",       "plane_padded",  "plane_scaled",
    "next_mapped", "next_scaled",        "plane_qtr",  "next_raw_scale", "third_mapping", "third_plane_half"};
static_assert(merge_frame_slots[0].size() == 11 && merge_frame_slots[1].size() == 18 &&
              merge_frame_slots[2].size() == 10 && merge_frame_slots[3].size() == 8 &&
              merge_frame_slots[4].size() == 12 && merge_frame_slots[5].size() == 12 &&
              merge_frame_slots[6].size() == 11 && merge_frame_slots[7].size() == 11 &&
              merge_frame_slots[8].size() == 9 && merge_frame_slots[9].size() == 14 &&
              merge_frame_slots[10].size() == 13 && merge_frame_slots[11].size() == 16);

// Parameter slots in binding order.
enum merge_parameter : std::size_t {
  merge_gain_report,
  merge_reciprocal_report,
  merge_offset_report,
  merge_fit_switch,
  merge_second_fixed_gains,
  merge_second_fixed_offsets,
  merge_third_fixed_gains,
  merge_third_fixed_offsets,
  merge_reference_values,
  merge_secondary_values,
  merge_manual_switch,
  merge_black_level,
  merge_parameter_count
};
inline constexpr std::array<std::string_view, merge_parameter_count> merge_parameter_slots{
    "reported_gain_fit", "inverse_gains", "reported_offsets",         "gain_fit_enabled",
    "next_fix_gains",    "next_fix_offs", "fixed_channel_gain_third", "fixed_channel_off_third",
    "ref_vals",          "second_vals",   "manual_setting",           "sensor_black"};
static_assert(merge_parameter_slots[0].size() == 17 && merge_parameter_slots[1].size() == 13 &&
              merge_parameter_slots[2].size() == 16 && merge_parameter_slots[3].size() == 16 &&
              merge_parameter_slots[4].size() == 14 && merge_parameter_slots[5].size() == 13 &&
              merge_parameter_slots[6].size() == 24 && merge_parameter_slots[7].size() == 23 &&
              merge_parameter_slots[8].size() == 8 && merge_parameter_slots[9].size() == 11 &&
              merge_parameter_slots[10].size() == 14 && merge_parameter_slots[11].size() == 12);

// Values that manual runs read from the run's context, in reading order.
inline constexpr std::string_view merge_settled_value = "fit_settled_now";
inline constexpr std::string_view merge_bit_depth_value = "pixel_bits";
inline constexpr std::string_view merge_scale_factor_value = "scale_factor_merged";
inline constexpr std::string_view merge_gain1_value = "gain_next";
inline constexpr std::string_view merge_offset1_value = "off_next";
inline constexpr std::string_view merge_gain2_value = "gain_of_third_frame";
inline constexpr std::string_view merge_offset2_value = "off_of_third_frame";
inline constexpr std::string_view merge_reference_prev_value = "ref_vals_prev";
inline constexpr std::string_view merge_smoothing_value = "smoothing_wt";
inline constexpr std::string_view merge_third_enable_value = "third_frame_included";
inline constexpr std::string_view merge_third_select_value = "third_frame_in_last_plane";
static_assert(merge_settled_value.size() == 15 && merge_bit_depth_value.size() == 10 &&
              merge_scale_factor_value.size() == 19 && merge_gain1_value.size() == 9 &&
              merge_offset1_value.size() == 8 && merge_gain2_value.size() == 19 &&
              merge_offset2_value.size() == 18 && merge_reference_prev_value.size() == 13 &&
              merge_smoothing_value.size() == 12 && merge_third_enable_value.size() == 20 &&
              merge_third_select_value.size() == 25);

inline constexpr auto multi_frame_merge_description = make_fixed_description<1331>(
    "unit multi_frame_merge; input frame_prime; input frame_third_source; input frame_next; output mergeout; "
    "output plane_padded; output plane_scaled; output next_mapped; output next_scaled; output plane_qtr; "
    "output next_raw_scale; output third_mapping; output third_plane_half; "
    "output doubles reported_gain_fit; output doubles inverse_gains; output doubles reported_offsets; "
    "uint64 gain_fit_enabled = 0; doubles next_fix_gains; doubles next_fix_offs; "
    "doubles fixed_channel_gain_third; doubles fixed_channel_off_third; "
    "doubles ref_vals = \"1 1 1 1\"; doubles second_vals = \"0 0 0 0\"; int32 manual_setting = 1; "
    "uint64 sensor_black = 0; int32 fit_settled_now = 0; uint64 pixel_bits = 12; "
    "uint64 scale_factor_merged = 2; doubles gain_next = \"1024 1024 1024 1024\"; "
    "doubles off_next = \"0 0 0 0\"; doubles gain_of_third_frame = \"1024 1024 1024 1024\"; "
    "doubles off_of_third_frame = \"0 0 0 0\"; doubles ref_vals_prev = \"1 1 1 1\"; int32 smoothing_wt = 64; "
    "bool third_frame_included = false; bool third_frame_in_last_plane = false; ",
    "GPU kernel unit merging two or three raw frames through per-channel gains and offsets fitted on "
    "the device and refined on the host. ");
static_assert(multi_frame_merge_description.view().size() == 1331);

// A device buffer of the unit's own (the statistics of a reduction), in shared memory.
struct merge_statistics_buffer {
  void* data = nullptr;
  std::uint64_t bytes = 0;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
};

// The unit's instance.
class multi_frame_merge_unit final : public unit_instance, public gpu_unit_base {
 public:
  multi_frame_merge_unit();
  ~multi_frame_merge_unit() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  std::array<kernel_launch_state, 6> kernels;
  std::array<frame_binding, merge_frame_count> frames;
  std::array<merge_statistics_buffer, 2> statistics;  // first (second frame), second (third frame)
  std::array<slot_handle, merge_parameter_count> parameters;

  std::int32_t bit_depth = 0;
  merge_levels levels;
  std::int32_t level_shift = 0;
  std::int32_t frame_width = 1928;
  std::int32_t frame_height = 1088;
  std::uint32_t row_stride = 1928;
  std::int32_t scale_factor = 2;
  std::int32_t scaled_width = 0;
  std::int32_t scaled_height = 0;
  std::uint32_t stride2 = 0;
  std::uint32_t stride3 = 0;
  channel_values secondary_values{};
  channel_values limit{};
  std::int32_t manual_mode = 1;
  bool third_frame_select = false;
  // Whether the output shapes, statistics buffers and group counts follow the stored sizes: false
  // from the start of a set-up until it has completed, so that a failed one is repeated.
  bool sizes_prepared = false;
  // gains, offsets, references, fit blocks, black level, fit switch and settled flag.
  merge_fit_state fit;

  unit_run_status set_merge_shapes();
  unit_run_status prepare_merge_kernels();

 private:
  unit_run_status allocate_fit_sums(channel_fit_block& block);
  void release_device_buffers();
  unit_run_status measure_input_frame(merge_frame which, std::uint32_t fallback_width, std::uint32_t& stride);
  unit_run_status check_kernel_frames() const;
  void record_output_pointers();
  void read_int4_parameter(unit_context& context, std::string_view name, channel_values& out);
  void copy_int4_from_slot(merge_parameter which, channel_values& out);
  unit_run_status read_manual_values(unit_context& context);
  void update_fit_parameters(channel_fit_block& block, channel_values& gains, channel_values& offsets,
                             merge_parameter fixed_gains, merge_parameter fixed_offsets);
  void log_adaptation(const fit_adaptation_report& report) const;
  void launch(kernel_launch_state& state);
  void launch_primary_kernel();
  void launch_second_frame_kernel();
  void launch_third_frame_kernel();
  void launch_merge_kernel();
  void launch_statistics_reduction(const merge_statistics_buffer& buffer, channel_fit_block& block);
};

}  // namespace inferium::units
