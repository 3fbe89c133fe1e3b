#pragma once
// The GPU image conversion unit: converts an NV12 or I420 input frame into an output frame of the
// same format on the device, by one of five kernels (the colour mode) chosen from the input's
// format, a boolean parameter and whether its 3 x 3 colour matrix is all zero; while the matrix is
// zero it also feeds two float planes of a separately set size.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/gpu/gpu_unit_base.hpp"

namespace inferium::units {

inline constexpr std::string_view image_convert_key = "inferium.gpu.image_conv";
static_assert(image_convert_key.size() == 23);
inline constexpr std::string_view image_convert_source_path =
    "/usr/local/src/inferium-release/inferium/units/gpu/image_conversion_unit.cpp";
static_assert(image_convert_source_path.size() == 76);

// Port slots, in port order: input, output, the two float planes, two further ports.
inline constexpr std::array<std::string_view, 6> image_convert_port_slots{
    "source_img", "convert_out", "tensor_plane_a", "tensor_plane_b", "extra_one", "extra_two"};
static_assert(image_convert_port_slots[0].size() == 10 && image_convert_port_slots[1].size() == 11);
static_assert(image_convert_port_slots[2].size() == 14 && image_convert_port_slots[3].size() == 14);
static_assert(image_convert_port_slots[4].size() == 9 && image_convert_port_slots[5].size() == 9);
// Parameter slots.
inline constexpr std::string_view image_convert_memory_mode_slot = "mem_layout";
inline constexpr std::string_view image_convert_keep_uv_slot = "keep_uv";
inline constexpr std::string_view image_convert_block_slot = "block_size";
inline constexpr std::string_view image_convert_matrix_slot = "colour_matrix";
inline constexpr std::string_view image_convert_aux_width_slot = "num_column";
inline constexpr std::string_view image_convert_aux_height_slot = "num_of_rows";
static_assert(image_convert_memory_mode_slot.size() == 10 && image_convert_keep_uv_slot.size() == 7);
static_assert(image_convert_block_slot.size() == 10 && image_convert_matrix_slot.size() == 13);
static_assert(image_convert_aux_width_slot.size() == 10 && image_convert_aux_height_slot.size() == 11);

// Kernels K1 to K8.
inline constexpr std::array<std::string_view, 8> image_convert_kernels{
    "nv12_copy_keep_tile",  "nv12_copy_swap_tiles",        "i420_copy_keep_tile",
    "i420_copy_swap_tiles", "nv12_buffer_copy_swap_tiles", "nv12_image_keep_tile",
    "nv12_image_swap_tile", "nv12_colour_matrix_planes"};

// The constant C of the float planes' factors C / W2 and C / H2.
inline constexpr float image_convert_factor_constant = 1.0f;

class image_convert_instance final : public unit_instance, public gpu_unit_base {
 public:
  image_convert_instance();
  ~image_convert_instance() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  std::array<kernel_launch_state, 5> records;  // by colour mode
  struct port_slot {
    std::shared_ptr<unit_frame> frame;
    void* device_handle = nullptr;
    void* image = nullptr;
    void* plane0 = nullptr;
    void* plane1 = nullptr;
  };
  std::array<port_slot, 6> ports;
  std::int32_t input_format = 0;
  std::array<float, 9> matrix{};
  std::shared_ptr<device_frame_wrapper> output_wrapper;
  ze_sampler_handle_t sampler = nullptr;
  std::uint32_t memory_mode = 0;
  std::uint32_t last_width = 0, last_height = 0;
  std::uint32_t aux_width = 0, aux_height = 0;
  std::uint32_t block = 256;
  std::uint32_t half_width = 0, pixel_count = 0;
  std::int32_t colour_mode = 0;
  std::array<float, 4> factors{};
  bool keep_uv = true;
  bool matrix_is_zero = false;

 private:
  unit_run_status bind_port_image(port_slot& slot);
  std::shared_ptr<device_frame_wrapper> bind_port_planes(port_slot& slot);
  void bind_port_buffer(port_slot& slot);
  unit_run_status prepare_mode_kernels(std::uint32_t mode);
  unit_run_status reshape_ports();
  unit_run_status set_args_and_launch(const kernel_launch_state& record, std::uint32_t mode);
};

}  // namespace inferium::units
