/*
 * Registers and runs a unit that sends an NV12 frame through one GPU kernel, with a tone table and
 * an inverse look-up table filled on the host. Initialisation allocates the two shared buffers,
 * prepares the kernel and stores slot handles. A run reads the values behind those handles, scales
 * the matrices, refills both tables, checks that the frames cover the launch, and lets
 * append_tone_curve_launch record it before the list goes to the context. The host writes the
 * tables and the kernel reads them through the same pointers, so they must stay allocated between
 * initialise and teardown.
 */
#include "inferium/units/gpu/nv12_tone_curve_unit.hpp"

#include <cmath>
#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/gpu/colour_conversion_units.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view initialise_name = "tone_curve_instance::initialise(unit)";
static_assert(initialise_name.size() == 37);
constexpr std::string_view run_name = "tone_curve_instance::run(result, ctx_in)";
static_assert(run_name.size() == 40);
constexpr std::string_view prepare_name = "tone_curve_instance::prepare_kernel(inframe)";
static_assert(prepare_name.size() == 44);
constexpr std::string_view launch_name = "append_tone_curve_launch(unit, status_value)";
static_assert(launch_name.size() == 44);
constexpr std::string_view missing_frame_text = "a frame is absent";
static_assert(missing_frame_text.size() == 17);
constexpr const char* not_nv12_text = "the input frame is not NV12";
constexpr const char* extents_text = "the input frame needs two extents";
constexpr const char* memory_text = "a frame's memory is smaller than its shape needs";

class tone_curve_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, tone_curve_description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) tone_curve_instance());
  }
};

unit_registration tone_curve_registration = register_unit_factory(
    tone_curve_key, [] { return std::unique_ptr<processing_unit>(new (std::nothrow) tone_curve_unit()); },
    tone_curve_source_path);

// Nine numbers replace the matrix; another count is logged and keeps it.
void read_matrix3x3_slot(const slot_handle& slot, colour_matrix& matrix) {
  // The slot's doubles are narrowed into a temporary first, so a wrong count cannot leave the
  // matrix half overwritten.
  std::vector<float> values;
  config_floats_from_doubles(slot, values);
  if (values.size() == matrix.size()) {
    std::copy(values.begin(), values.end(), matrix.begin());
  } else if (unit_log_min_level() <= 4) {
    log_text(4, {}, "a matrix slot does not hold nine values: the matrix stays");
  }
}

// The division comes first and rounds down: 16 x 5 gives 80 + 2 * 16 = 112 bytes, not 120.
std::uint64_t nv12_bytes(std::uint64_t w, std::uint64_t h) { return w * h + h / 2 * w; }

}  // namespace

// Covers an instance that is destroyed without teardown; after a teardown both pointers are null
// and nothing is freed twice.
tone_curve_instance::~tone_curve_instance() { release_buffers(); }

// Each pointer is cleared right after its memory is freed, so initialise, teardown and the
// destructor can call this in any order and any number of times.
void tone_curve_instance::release_buffers() {
  if (tone_table) (void)zeMemFree(ze_context(), tone_table);
  tone_table = nullptr;
  if (inverse_tone_lut) (void)zeMemFree(ze_context(), inverse_tone_lut);
  inverse_tone_lut = nullptr;
}

// Sets up the launch from the input binding, so the input frame has to be bound first. Both
// initialise and run call it, and each adds its own log entry to the one made here.
unit_run_status tone_curve_instance::prepare_kernel() {
  unit_run_status status =
      prepare_gpu_kernel(*this, launch, std::string(tone_curve_kernel_name), input, 0, 0);
  if (status < 0) return log_failure(status, tone_curve_source_path, 123, prepare_name);
  return 0;
}

unit_run_status tone_curve_instance::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  bind_frame_slot(context, input_frame_slot, input.frame);
  // A missing frame is tolerated at this stage; run is where it becomes an error.
  if (input.frame) (void)frame_set_format_code(*input.frame, pixel_format_nv12);
  bind_frame_slot(context, output_frame_slot, output.frame);
  if (output.frame) (void)frame_set_format_code(*output.frame, pixel_format_nv12);
  // One float more than the entries each (the peak after the table, 1.0 after the look-up table);
  // a failed allocation fails the initialisation instead of a later write.
  release_buffers();
  // The old buffers were released just above, so a second initialisation does not leak them.
  if (unit_run_status status = allocate_shared_floats(*this, tone_table_bytes, tone_table); status < 0) {
    return log_failure(status, tone_curve_source_path, 84, initialise_name);
  }
  if (unit_run_status status = allocate_shared_floats(*this, inverse_tone_lut_bytes, inverse_tone_lut);
      status < 0) {
    // The first buffer exists by now and is given back, so a failure leaves neither of the two
    // behind.
    release_buffers();
    return log_failure(status, tone_curve_source_path, 85, initialise_name);
  }
  // The last regular entry and the extra float after it both start at the peak. The second index
  // equals the entry count and is valid only because of the additional float in the allocation.
  tone_table[tone_table_entries - 1] = peak;
  tone_table[tone_table_entries] = peak;
  if (unit_run_status status = prepare_kernel(); status < 0) {
    return log_failure(status, tone_curve_source_path, 87, initialise_name);
  }
  // Handles alone are stored here; run reads the values through them, so no search by name is
  // needed for these slots on each frame.
  assign_slot_handle(tone_table_slot_handle, read_slot_by_name(context, tone_table_slot));
  // The positions matter: run reads index 0 as an integer and indices 1 and 2 as floats to be
  // divided by 255.
  assign_slot_handle(parameter_slots[0], read_slot_by_name(context, integer_parameter_slot));
  assign_slot_handle(parameter_slots[1], read_slot_by_name(context, first_scaled_slot));
  assign_slot_handle(parameter_slots[2], read_slot_by_name(context, second_scaled_slot));
  assign_slot_handle(tone_parameter_slot_handle, read_slot_by_name(context, tone_parameter_slot));
  assign_slot_handle(mode_parameter_slot_handle, read_slot_by_name(context, mode_parameter_slot));
  assign_slot_handle(to_yuv_slot, read_slot_by_name(context, to_yuv_matrix_slot));
  assign_slot_handle(to_rgb_slot, read_slot_by_name(context, to_rgb_matrix_slot));
  assign_slot_handle(exponent_slot, read_slot_by_name(context, tone_exponent_slot));
  return 0;
}

// Once the buffers are gone, run refuses to work until initialise has allocated them again.
unit_run_status tone_curve_instance::teardown(unit_context&) {
  release_buffers();
  return teardown_base();
}

unit_run_status tone_curve_instance::run(unit_context& context) {
  if (!input.frame || !output.frame) return make_error_status_9(missing_frame_text.data());
  if (input.frame->pixel_format() != pixel_format_nv12) return make_error_status_6(not_nv12_text);
  if (input.frame->shape().size() < 2) return make_error_status_6(extents_text);
  // The host writes through both pointers further down, so missing buffers have to stop the run
  // here.
  if (!tone_table || !inverse_tone_lut)
    return make_error_status_8("the unit's tone buffers were not allocated");
  const std::uint32_t h = frame_height(*input.frame);
  const std::uint32_t w = frame_width(*input.frame);
  // An output without exactly two extents takes the input's size. One that has two keeps its own,
  // and the coverage test before the launch decides whether it fits.
  if (output.frame->shape().size() != 2) {
    (void)frame_set_shape(*output.frame, {std::int64_t(h), std::int64_t(w)});
    (void)frame_set_format_code(*output.frame, pixel_format_nv12);
  }
  // Index 0 is the input and index 1 the output. The input's wrapper is dropped after the
  // addresses are read, while the output's is held until it is completed at the end.
  std::shared_ptr<device_frame_wrapper> wrappers[2];
  frame_binding* bindings[2] = {&input, &output};
  for (int i = 0; i < 2; ++i) {
    // All three addresses, whatever the frame's code.
    wrappers[i] = wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(bindings[i]->frame));
    if (!wrappers[i]) continue;
    if (auto a = port_device_pointer(wrappers[i]); a.status >= 0 && a.value) bindings[i]->buffer = *a.value;
    if (auto a = port_plane_pointer(wrappers[i], 0); a.status >= 0 && a.value) bindings[i]->plane0 = *a.value;
    if (auto a = port_plane_pointer(wrappers[i], 1); a.status >= 0 && a.value) bindings[i]->plane1 = *a.value;
  }
  wrappers[0].reset();
  // The offsets are read together with this set-up and keep their values while the input size
  // stays the same.
  if (w != prepared_width || h != prepared_height) {
    prepared_width = w;
    prepared_height = h;
    if (unit_run_status status = prepare_kernel(); status < 0) {
      return log_failure(status, tone_curve_source_path, 310, run_name);
    }
    (void)read_int3_parameter(context, second_triple_slot, second_triple);
    (void)read_int3_parameter(context, offsets_slot, offsets);
  }
  read_matrix3x3_slot(to_yuv_slot, to_yuv);
  read_matrix3x3_slot(to_rgb_slot, to_rgb);
  // The slots supply unscaled matrices, so the scaling follows the reads. The divisors are the
  // first to-RGB entry and the sum of the first to-YUV row: 0.2126 + 0.7152 + 0.0722 gives 1, and
  // the same row scaled by 219 / 255 gives about 0.859.
  divide_matrix(to_rgb, to_rgb[0]);
  divide_matrix(to_yuv, to_yuv[1] + to_yuv[0] + to_yuv[2]);
  // The level is tested before the entries are copied and joined, which spares that work on
  // ordinary runs.
  if (unit_log_min_level() <= 1) {
    std::vector<double> entries(to_rgb.begin(), to_rgb.end());
    log_with_joined_values(1, {}, "to-RGB matrix {}", join_values(entries, ","));
  }
  // A null pointer leaves the member at its previous value, here and for the other scalar slots.
  if (std::int32_t* v = slot_value_int(parameter_slots[0])) integer_parameter = *v;
  // Brings a value on the 0 to 255 scale to 0 to 1: 51 becomes 0.2.
  if (float* v = slot_value_float(parameter_slots[1])) first_scaled = *v / 255.0f;
  if (float* v = slot_value_float(parameter_slots[2])) second_scaled = *v / 255.0f;
  if (std::int32_t* v = slot_value_int(tone_parameter_slot_handle)) tone_parameter = *v;
  if (std::int32_t* v = slot_value_int(mode_parameter_slot_handle)) mode_parameter = *v;
  // The table and the peak have to be loaded before the inverse look-up table, which is built from
  // both.
  load_tone_table(slot_value_doubles(tone_table_slot_handle), tone_table, peak);
  if (std::int32_t* v = slot_value_int(exponent_slot)) exponent_parameter = *v;
  const float exponent = static_cast<float>(exponent_parameter) / tone_curve_exponent_divisor;
  build_gamma_inverse_tone_lut(tone_table, peak, exponent, tone_levels_k, inverse_tone_lut_entries,
                               inverse_tone_lut);
  if (launch.kernel == nullptr) return make_error_status_8("no kernel");
  // The kernel covers its group counts times its tile in pixels, reading that much of the input
  // and writing that much of the output (rows of the output's width).
  const std::uint64_t gw = std::uint64_t{launch.groups.groupCountX} * launch.tile_width;
  const std::uint64_t gh = std::uint64_t{launch.groups.groupCountY} * launch.tile_height;
  // The output's width must equal the covered width, while its height may be larger. With a
  // coverage of 1920 x 1088, an output of 1920 x 1088 passes and one of 1920 x 1080 is refused.
  // The input is tested by bytes alone, here 3,133,440.
  if (!frame_holds_bytes(*input.frame, nv12_bytes(gw, gh)) || frame_width(*output.frame) < gw ||
      frame_height(*output.frame) < gh || !frame_holds_bytes(*output.frame, nv12_bytes(gw, gh)) ||
      frame_width(*output.frame) != gw) {
    return make_error_status_9(memory_text);
  }
  (void)zeCommandListReset(command_list);
  // The launch status is held back until the list has been closed, so a failed recording does not
  // leave the list open. If both fail, the close is what gets reported.
  const unit_run_status launched = append_tone_curve_launch();
  unit_run_status closed = status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
  if (closed < 0) return log_failure(closed, tone_curve_source_path, 358, run_name);
  // A launch that could not be recorded leaves the list without work: the run's failure.
  if (launched < 0) return launched;
  (void)port_wrapper_complete(wrappers[1]);
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

// Sets the arguments in order and stops at the first failure, then appends the launch and a
// barrier. The command list must already be reset, and closing it is left to run.
unit_run_status tone_curve_instance::append_tone_curve_launch() {
  // A pointer argument is passed as the address of the pointer variable and the size of a pointer,
  // 8 bytes, not as the table's address itself.
  ze_result_t result = zeKernelSetArgumentValue(launch.kernel, 0, 8, &tone_table);
  if (result != ZE_RESULT_SUCCESS) {
    detail::log_failed_argument(0);
  } else {
    result = zeKernelSetArgumentValue(launch.kernel, 1, 8, &inverse_tone_lut);
    if (result != ZE_RESULT_SUCCESS) detail::log_failed_argument(1);
  }
  if (result == ZE_RESULT_SUCCESS) {
    // Numbering goes on from index 2 after the two tables, so the order of this list has to agree
    // with the kernel's parameters.
    result = set_kernel_args(launch.kernel, 2, input.plane0, input.plane1, output.plane0, output.plane1,
                             offsets, to_rgb, to_yuv, integer_parameter, first_scaled, second_scaled, peak,
                             tone_parameter, mode_parameter);
  }
  if (result != ZE_RESULT_SUCCESS) {
    return log_failure(status_from_device_result(result, "zeKernelSetArgumentValue"), tone_curve_source_path,
                       205, launch_name);
  }
  if (unit_run_status status = status_from_device_result(
          zeCommandListAppendLaunchKernel(command_list, launch.kernel, &launch.groups, nullptr, 0, nullptr),
          "zeCommandListAppendLaunchKernel");
      status < 0) {
    return log_failure(status, tone_curve_source_path, 209, launch_name);
  }
  // Commands appended behind the barrier would wait for the kernel and see its writes.
  if (unit_run_status status = status_from_device_result(
          zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr), "zeCommandListAppendBarrier");
      status < 0) {
    return log_failure(status, tone_curve_source_path, 211, launch_name);
  }
  return 0;
}

}  // namespace inferium::units
