/*
 * Feeds a float input frame, a four-extent frame and a 40 x 60 grid to one GPU kernel that writes
 * the output frame. Initialise creates the sampler, binds the four frames, shapes the grid and,
 * for a constant grid, fills it once. Each run otherwise copies the grid from its slot, checks the
 * frames, records the command list afresh and hands it to the context as work. The first run
 * shapes the output and fixes the kernel, group counts and sizes that later runs reuse. The unit
 * and the program naming its kernel are registered by static objects.
 */
#include "inferium/units/gpu/grid_map_unit.hpp"

#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/gpu/colour_conversion_units.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view initialise_name = "grid_map_instance::initialise(ctx_in)";
static_assert(initialise_name.size() == 37);
constexpr std::string_view run_name = "grid_map_instance::run(results, context)";
static_assert(run_name.size() == 40);
constexpr std::string_view prepare_name = "grid_map_instance::prepare_kernel(out frame)";
static_assert(prepare_name.size() == 44);
constexpr std::string_view missing_frame_text = "a frame is absent";
static_assert(missing_frame_text.size() == 17);
constexpr const char* grid_count_text = "the grid values slot does not hold 2400 values";
constexpr const char* extents_text = "input, four-extent frame and grid need 2, 4 and 2 extents";
constexpr const char* not_float_text = "input, four-extent frame and grid must be float frames";
constexpr const char* grid_too_small_text = "the grid frame's memory holds fewer than 2400 floats";
constexpr const char* frame_too_small_text = "a frame's memory is smaller than its shape needs";

// The grid program: a host program image naming the remap kernel, padded to its size.
constexpr std::string_view grid_program_name = "grid_remap_v1";
static_assert(grid_program_name.size() == 13);
constexpr std::string_view grid_program_metadata =
    R"({"program":"grid_remap_v1","kernels":1,"device":"host GPU","note":"built-in tiled kernels"})";
static_assert(grid_program_metadata.size() == 91);
// The text below fills only the start of the array; the language sets the remaining bytes to zero.
constexpr std::size_t grid_program_size = 454'992;
alignas(16) const char grid_program_image[grid_program_size] =
    "inferium program 1\n"
    "kernel float_frame_grid_remap_tiles\n"
    "end\n";

// The entry is given views and a pointer to the name, metadata and image above. All three have
// static storage, so they stay valid however long the store keeps the entry.
unit_registration grid_program_registration = register_shared_unit_factory(
    grid_program_name,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{grid_program_name, grid_program_metadata,
                                                      grid_program_image, grid_program_size});
    },
    "");

class grid_map_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, grid_map_description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    // With nothrow, a failed allocation gives an empty pointer instead of an exception.
    return std::unique_ptr<unit_instance>(new (std::nothrow) grid_map_instance());
  }
};

unit_registration grid_map_registration = register_unit_factory(
    grid_map_key, [] { return std::unique_ptr<processing_unit>(new (std::nothrow) grid_map_unit()); },
    grid_map_source_path);

}  // namespace

// The number of extents picks the field: two extents fill buffer, any other count fills
// second_buffer, which is where run looks for the four-extent frame. A frame that cannot be
// wrapped or has no address leaves both fields as they were.
std::shared_ptr<device_frame_wrapper> bind_device_buffer(gpu_unit_base& unit, frame_binding& binding) {
  if (!binding.frame) return nullptr;
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(unit.device, std::weak_ptr<unit_frame>(binding.frame));
  if (!wrapper) return nullptr;
  unit_result_value<void*> address = port_device_pointer(wrapper);
  if (address.status >= 0 && address.value) {
    (binding.frame->shape().size() == 2 ? binding.buffer : binding.second_buffer) = *address.value;
  }
  return wrapper;
}

grid_map_instance::~grid_map_instance() {
  if (grid_sampler) (void)zeSamplerDestroy(grid_sampler);
}

// Fills the grid from values, or with the constant when values is null. A non-null pointer must
// lead to 2400 readable floats, as the count is not checked here. A mapping that fails raises the
// framework's check failure instead of returning a status.
unit_run_status grid_map_instance::write_grid(const float* values, float constant) {
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(grid.frame));
  unit_result<mapped_buffer> mapping = unit_result<mapped_buffer>::from(port_map_memory(wrapper, 1));
  mapped_buffer& mapped = unwrap_result_or_throw(mapping);
  // The grid frame is shaped 40 x 60 at initialise; a frame whose memory is smaller is refused
  // before anything is written.
  if (mapped.data == nullptr || mapped.byte_size < grid_bytes) {
    (void)port_unmap_memory(mapped);
    return make_error_status_9(grid_too_small_text);
  }
  auto* target = static_cast<float*>(mapped.data);
  for (std::size_t i = 0; i < grid_values; ++i) target[i] = values ? values[i] : constant;
  (void)port_unmap_memory(mapped);
  return 0;
}

unit_run_status grid_map_instance::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  // A slot that yields no float leaves the member at its present value.
  if (float* value = slot_value_float(read_slot_by_name(context, grid_first_parameter_slot))) {
    first_parameter = *value;
  }
  if (float* value = slot_value_float(read_slot_by_name(context, grid_second_parameter_slot))) {
    second_parameter = *value;
  }
  // Coordinates outside the image clamp to its edge, and the final true selects normalised
  // coordinates, so 0 to 1 spans the image whatever its size.
  ze_sampler_desc_t desc{ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr, ZE_SAMPLER_ADDRESS_MODE_CLAMP,
                         ZE_SAMPLER_FILTER_MODE_LINEAR, true};
  if (grid_sampler) (void)zeSamplerDestroy(grid_sampler);
  const ze_result_t created = zeSamplerCreate(ze_context(), ze_device(), &desc, &grid_sampler);
  if (created != ZE_RESULT_SUCCESS) grid_sampler = nullptr;
  if (unit_run_status status = status_from_device_result(created, "zeSamplerCreate"); status < 0) {
    return log_failure(status, grid_map_source_path, 77, initialise_name);
  }
  bind_frame_slot(context, input_frame_slot, input.frame);
  bind_frame_slot(context, output_frame_slot, output.frame);
  bind_frame_slot(context, grid_four_extent_slot, four_extent.frame);
  bind_frame_slot(context, grid_frame_slot, grid.frame);
  // Shaping comes before the constant fill below, because write_grid refuses a frame whose memory
  // is too small.
  if (grid.frame) {
    (void)frame_set_format_code(*grid.frame, pixel_format_float32);
    (void)frame_set_shape(*grid.frame, {grid_rows, grid_columns});
  }
  if (bool* flag = slot_value_bool(read_slot_by_name(context, grid_constant_flag_slot)))
    constant_grid = *flag;
  if (constant_grid && grid.frame) {
    const float* value = slot_value_float(read_slot_by_name(context, grid_constant_value_slot));
    if (unit_run_status status = write_grid(nullptr, value ? *value : 0.0f); status < 0) return status;
  }
  return 0;
}

unit_run_status grid_map_instance::teardown(unit_context&) {
  if (grid_sampler) (void)zeSamplerDestroy(grid_sampler);
  // Cleared so that the destructor does not destroy the sampler a second time.
  grid_sampler = nullptr;
  return teardown_base();
}

unit_run_status grid_map_instance::run(unit_context& context) {
  if (!input.frame || !output.frame || !four_extent.frame || !grid.frame) {
    // Passing data() works because the view covers a whole literal, which ends in a null
    // character.
    return make_error_status_9(missing_frame_text.data());
  }
  if (!constant_grid) {
    const std::vector<double>* values = slot_value_doubles(read_slot_by_name(context, grid_values_slot));
    // The exact count matters: write_grid reads 2400 values through the bare pointer it is given.
    if (!values || values->size() != grid_values) return make_error_status_9(grid_count_text);
    std::vector<float> converted(values->begin(), values->end());
    if (unit_run_status status = write_grid(converted.data(), 0.0f); status < 0) return status;
  }
  if (input.frame->shape().size() != 2 || four_extent.frame->shape().size() != 4 ||
      grid.frame->shape().size() != 2) {
    return make_error_status_9(extents_text);
  }
  if (input.frame->pixel_format() != pixel_format_float32 ||
      four_extent.frame->pixel_format() != pixel_format_float32 ||
      grid.frame->pixel_format() != pixel_format_float32) {
    return make_error_status_9(not_float_text);
  }
  // An output with fewer than two extents marks the first run. Shaping it here makes later runs
  // skip this block, so the sizes below stay those of the first input.
  if (output.frame->shape().size() < 2) {
    if (unit_run_status status = frame_set_format_code(*output.frame, pixel_format_float32); status < 0) {
      return log_failure(status, grid_map_source_path, 195, run_name);
    }
    if (unit_run_status status = frame_set_shape(*output.frame, input.frame->shape()); status < 0) {
      return log_failure(status, grid_map_source_path, 196, run_name);
    }
    preparation_failure = 0;
    // Zero overrides take the group counts from the output, which has just received the input's
    // shape.
    if (unit_run_status status =
            prepare_gpu_kernel(*this, launch, std::string(grid_map_kernel_name), output, 0, 0);
        status < 0) {
      // Kept because the output is already shaped: the next run skips this block and needs the
      // reason why there is no kernel.
      preparation_failure = status;
      return log_failure(status, grid_map_source_path, 116, prepare_name);
    }
    input_height = frame_height(*input.frame);
    input_width = frame_width(*input.frame);
    pixel_step_y = grid_step_numerator / static_cast<float>(input_height);
    pixel_step_x = grid_step_numerator / static_cast<float>(input_width);
    grid_height = frame_height(*grid.frame);
    grid_width = frame_width(*grid.frame);
  }
  // After a failed preparation the outputs are shaped but there is no kernel: report that failure.
  if (launch.kernel == nullptr)
    return preparation_failure < 0 ? preparation_failure : make_error_status_8("no kernel");
  // The kernel reads the input and writes the output over the first run's size, and reads the grid.
  const std::uint64_t pixels = std::uint64_t(input_width) * std::uint64_t(input_height);
  // Checked on each run because a later input may be smaller than the first. For a first input of
  // 480 x 640, pixels is 307200 and both frames must hold 1228800 bytes.
  if (!frame_holds_bytes(*input.frame, pixels * 4) || !frame_holds_bytes(*output.frame, pixels * 4) ||
      std::uint64_t(frame_width(*input.frame)) * frame_height(*input.frame) < pixels ||
      !frame_holds_bytes(*grid.frame, std::uint64_t(grid_width) * std::uint64_t(grid_height) * 4)) {
    return make_error_status_9(frame_too_small_text);
  }
  (void)bind_device_buffer(*this, input);
  (void)bind_device_buffer(*this, four_extent);
  (void)bind_device_buffer(*this, grid);
  // This wrapper is kept because the output is completed after recording.
  std::shared_ptr<device_frame_wrapper> output_wrapper = bind_device_buffer(*this, output);
  if (unit_run_status status =
          status_from_device_result(zeCommandListReset(command_list), "zeCommandListReset");
      status < 0) {
    return log_failure(status, grid_map_source_path, 217, run_name);
  }
  (void)set_kernel_args(launch.kernel, 0, grid_sampler, input.buffer, four_extent.second_buffer, grid.buffer,
                        output.buffer, pixel_step_y, pixel_step_x, grid_height, grid_width, input_height,
                        input_width, first_parameter, second_parameter);
  (void)zeCommandListAppendLaunchKernel(command_list, launch.kernel, &launch.groups, nullptr, 0, nullptr);
  // The launch must be appended after the arguments are set, as it takes their values at that
  // moment. Closing ends the recording and has to precede execution.
  if (unit_run_status status =
          status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
      status < 0) {
    return log_failure(status, grid_map_source_path, 220, run_name);
  }
  (void)port_wrapper_complete(output_wrapper);
  // The work refers to the instance's one list by handle, so the list must stay alive, and must
  // not be reset by another run, until the device has finished with it.
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

}  // namespace inferium::units
