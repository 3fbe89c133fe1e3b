/*
 * Converts frames on the GPU in both directions, float planes to NV12 and NV12 to five float
 * outputs, and registers both units together with the program image that names their kernels. Both
 * instances follow one path: check the frames, prepare the kernel when needed, check memory sizes,
 * bind the frames, refresh parameters, record and close the command list, then submit it. A
 * preparation failure is remembered and returned by later runs instead of being tried again. The
 * NV12 to float direction also owns two shared buffers, a tone table and the look-up table derived
 * from it.
 */
#include "inferium/units/gpu/colour_conversion_units.hpp"

#include <cmath>
#include <cstring>
#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"

namespace inferium::units {
namespace {

// Passed on through data(), which is a valid C string because the view covers the whole literal.
constexpr std::string_view missing_frame_text = "a frame is absent";
static_assert(missing_frame_text.size() == 17);
constexpr std::string_view not_float_pattern = "frame {} is not a float one";
static_assert(not_float_pattern.size() == 27);
constexpr const char* too_few_extents_text = "a float frame needs two extents";
constexpr const char* output_not_nv12_text = "the output frame is not NV12";
constexpr const char* input_not_nv12_text = "the input frame is not NV12";
constexpr const char* frame_too_small_text = "a frame's memory is smaller than its shape needs";
constexpr const char* wrong_count_pattern = "slot {} does not hold the expected number of values";

// These function names only label log entries; the assertions fix their lengths, so a changed text
// also needs its number changed.
constexpr std::string_view rgb_run_name = "rgb_to_yuv_instance::run(status, context in)";
static_assert(rgb_run_name.size() == 44);
constexpr std::string_view rgb_prepare_name = "rgb_to_yuv_instance::prepare_kernel(status, out)";
static_assert(rgb_prepare_name.size() == 48);
constexpr std::string_view rgb_launch_name = "rgb_to_yuv_instance::launch_rgb_to_yuv_kernel(status)";
static_assert(rgb_launch_name.size() == 53);
constexpr std::string_view yuv_run_name = "yuv_to_rgb_instance::run(status, a context)";
static_assert(yuv_run_name.size() == 43);
constexpr std::string_view yuv_initialise_name = "yuv_to_rgb_instance::initialise(context)";
constexpr std::string_view yuv_prepare_name = "yuv_to_rgb_instance::prepare_kernel(status, in)";
static_assert(yuv_prepare_name.size() == 47);
constexpr std::string_view yuv_launch_name = "yuv_to_rgb_instance::launch_yuv_to_rgb_kernel(unit)";
static_assert(yuv_launch_name.size() == 51);

// The colour program: a host program image naming the two kernels, padded to its size.
constexpr std::string_view colour_program_name = "colour_conversion_1";
static_assert(colour_program_name.size() == 19);
constexpr std::string_view colour_program_metadata =
    R"({"program":"colour_conversion_1","kernels":2,"device":"host GPU","note":"built-in kernels, tiled"})";
static_assert(colour_program_metadata.size() == 98);
constexpr std::size_t colour_program_size = 1'331'688;
// The literal fills only the start of the array; the language sets the remaining bytes to zero.
// The array has the full size because that size is registered with it, and a reader may use all
// 1331688 bytes.
alignas(16) const char colour_program_image[colour_program_size] =
    "inferium program 1\n"
    "kernel rgb_float_planes_to_nv12_matrix_tiles\n"
    "kernel nv12_to_float_planes_tone_table_tile\n"
    "end\n";

// Runs during static initialisation. The image and both texts are constants with static storage,
// so the entry can refer to them for the life of the program.
unit_registration colour_program_registration = register_shared_unit_factory(
    colour_program_name,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{colour_program_name, colour_program_metadata,
                                                      colour_program_image, colour_program_size});
    },
    "");

unit_run_status failed(unit_run_status status, std::string_view path, std::int32_t line,
                       std::string_view function) {
  return log_failure(status, path, line, function);
}

// Reads exactly `count` floats of a matrix slot into the matrix; another count is logged and
// keeps the matrix.
void read_matrix_slot(const slot_handle& slot, std::string_view name, colour_matrix& matrix) {
  std::vector<float> values;
  config_floats_from_doubles(slot, values);
  if (values.size() == matrix.size()) {
    std::copy(values.begin(), values.end(), matrix.begin());
  } else if (unit_log_min_level() <= 4) {
    log_with_text_view(4, {}, wrong_count_pattern, name);
  }
}

// Works like read_matrix_slot, but with integers: a list of the wrong length is logged and the
// previous offsets stay complete, with no error for the caller.
void read_offsets_slot(const slot_handle& slot, std::string_view name, colour_offsets& offsets) {
  std::vector<std::int32_t> values;
  config_ints_from_doubles(slot, values);
  if (values.size() == offsets.size()) {
    std::copy(values.begin(), values.end(), offsets.begin());
  } else if (unit_log_min_level() <= 4) {
    log_with_text_view(4, {}, wrong_count_pattern, name);
  }
}

// Widened to 64 bits before multiplying, so large frames do not wrap around.
std::uint64_t pixels_of(const unit_frame& frame) {
  return std::uint64_t{frame_width(frame)} * frame_height(frame);
}

// Bytes an NV12 frame of the frame's size occupies: the luma plane and height / 2 chroma rows.
std::uint64_t nv12_bytes_of(const unit_frame& frame) {
  // The height is halved as an integer, so an odd last row adds no chroma: 640 by 480 gives 307200
  // + 240 * 640 = 460800 bytes, while 4 by 5 gives 20 + 2 * 4 = 28.
  return pixels_of(frame) + std::uint64_t{frame_height(frame) / 2u} * frame_width(frame);
}

class rgb_to_yuv_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, rgb_to_yuv_description);
  }
  // A failed allocation gives an empty pointer rather than an exception, because of the
  // non-throwing new.
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) rgb_to_yuv_instance());
  }
};

class yuv_to_rgb_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, yuv_to_rgb_description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) yuv_to_rgb_instance());
  }
};

unit_registration rgb_to_yuv_registration = register_unit_factory(
    rgb_to_yuv_key, [] { return std::unique_ptr<processing_unit>(new (std::nothrow) rgb_to_yuv_unit()); },
    rgb_to_yuv_source_path);
unit_registration yuv_to_rgb_registration = register_unit_factory(
    yuv_to_rgb_key, [] { return std::unique_ptr<processing_unit>(new (std::nothrow) yuv_to_rgb_unit()); },
    yuv_to_rgb_source_path);

}  // namespace

// The null test must come first, since the other two read the frame. The three refusals carry
// different statuses: 9 for an absent frame, -6 for another format and 6 for fewer than two
// extents.
unit_run_status check_float_frame(const frame_binding& binding) {
  if (!binding.frame) return make_error_status_9(missing_frame_text.data());
  const std::int32_t code = binding.frame->pixel_format();
  if (code != pixel_format_float32)
    return make_error_status_with(-6, not_float_pattern, pixel_format_code{code});
  if (binding.frame->shape().size() < 2) return make_error_status_6(too_few_extents_text);
  return 0;
}

// Gives zero-filled memory that host and device can both address, so the host fills tables with
// plain writes and the kernel takes the same pointer. The caller owns the memory and must free it
// with zeMemFree on the same context. On failure the output pointer is null.
unit_run_status allocate_shared_floats(gpu_unit_base& unit, std::size_t bytes, float*& out) {
  ze_device_mem_alloc_desc_t device_desc{ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
  ze_host_mem_alloc_desc_t host_desc{ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* pointer = nullptr;
  const ze_result_t result =
      zeMemAllocShared(unit.ze_context(), &device_desc, &host_desc, bytes, 16, unit.ze_device(), &pointer);
  if (result != ZE_RESULT_SUCCESS || pointer == nullptr) {
    out = nullptr;
    // A null pointer reported as a success is turned into an out-of-memory result, because
    // converting the success code would hide the failure from the caller.
    return status_from_device_result(
        result == ZE_RESULT_SUCCESS ? ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY : result, "zeMemAllocShared");
  }
  // Entries that nobody writes later thus read as 0.0 instead of leftover memory.
  std::memset(pointer, 0, bytes);
  out = static_cast<float*>(pointer);
  return 0;
}

// ---- RGB planes to NV12 ----

unit_run_status rgb_to_yuv_instance::initialise(unit_context& context) {
  // Parameters are refreshed at three different rates. The offsets and the mode are read once
  // here, the three slots behind parameter_slots on each run, and the matrix only when run
  // prepares the kernel. A changed offsets slot therefore has no effect until the next
  // initialisation.
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  bind_frame_slot(context, output_frame_slot, output.frame);
  for (std::size_t i = 0; i < planes.size(); ++i)
    bind_frame_slot(context, rgb_plane_slots[i], planes[i].frame);
  bind_frame_slot(context, shape_source_slot, shape_source.frame);
  bind_frame_slot(context, gain_frame_slot, second_frame.frame);
  assign_slot_handle(parameter_slots[0], read_slot_by_name(context, integer_parameter_slot));
  assign_slot_handle(parameter_slots[1], read_slot_by_name(context, first_scaled_slot));
  assign_slot_handle(parameter_slots[2], read_slot_by_name(context, second_scaled_slot));
  read_offsets_slot(read_slot_by_name(context, offsets_slot), offsets_slot, offsets);
  if (std::int32_t* mode = slot_value_int(read_slot_by_name(context, mode_parameter_slot)))
    mode_parameter = *mode;
  return 0;
}

unit_run_status rgb_to_yuv_instance::teardown(unit_context&) { return teardown_base(); }

// Frames are checked and the kernel prepared before anything is recorded, so the early refusals
// leave the command list untouched.
unit_run_status rgb_to_yuv_instance::run(unit_context& context) {
  if (bool* value = slot_value_bool(read_slot_by_name(context, tone_flag_slot))) flag = *value;
  if (!output.frame || !planes[0].frame || !planes[1].frame || !planes[2].frame || !shape_source.frame ||
      !second_frame.frame) {
    return make_error_status_9(missing_frame_text.data());
  }
  // The loop index is added to the logged position, so the log tells which frame was refused. The
  // order is also the order of checking: the three planes, the shape source, then the second
  // frame.
  const frame_binding* checked[5] = {&planes[0], &planes[1], &planes[2], &shape_source, &second_frame};
  for (int i = 0; i < 5; ++i) {
    if (unit_run_status status = check_float_frame(*checked[i]); status < 0) {
      return failed(status, rgb_to_yuv_source_path, 179 + i, rgb_run_name);
    }
  }
  // An output without two extents is given the shape of the shape source and the NV12 code. An
  // output that already has two extents keeps its own size and format, and the next test refuses
  // it unless it is NV12.
  if (output.frame->shape().size() != 2) {
    (void)frame_set_shape(*output.frame, shape_source.frame->shape());
    (void)frame_set_format_code(*output.frame, pixel_format_nv12);
  }
  if (output.frame->pixel_format() != pixel_format_nv12) return make_error_status_6(output_not_nv12_text);
  const std::int32_t w = frame_width(*output.frame);
  const std::int32_t h = frame_height(*output.frame);
  // Format, width and height together form the key of the prepared kernel. They are stored before
  // the attempt, so a failed preparation also counts as done for this size and is tried again only
  // when the size changes.
  if (prepared_format != pixel_format_nv12 || prepared_width != w || prepared_height != h) {
    prepared_format = pixel_format_nv12;
    prepared_width = w;
    prepared_height = h;
    preparation_failure = 0;
    unit_run_status status =
        prepare_gpu_kernel(*this, launch, std::string(rgb_to_yuv_kernel_name), output, 0, 0);
    if (status < 0) {
      preparation_failure = failed(status, rgb_to_yuv_source_path, 95, rgb_prepare_name);
      return failed(status, rgb_to_yuv_source_path, 203, rgb_run_name);
    }
    // The matrix is read only after a successful preparation, so a new matrix in the slot takes
    // effect when the output size next changes, not on the next run.
    read_matrix_slot(read_slot_by_name(context, to_yuv_matrix_slot), to_yuv_matrix_slot, matrix);
    // The divisor is the sum of the first three entries, taken before the call: 2, 5 and 1 give 8.
    divide_matrix(matrix, matrix[0] + matrix[1] + matrix[2]);
  }
  // A failed preparation is not repeated while the output keeps its size; its status stands.
  if (launch.kernel == nullptr)
    return preparation_failure < 0 ? preparation_failure : make_error_status_8("no kernel");
  // The kernel reads whole planes and writes the whole NV12 frame: the memory must hold them.
  const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
  // Sizes are compared by the pixel count of the output, with 4 bytes per float. An output of 1920
  // by 1080 needs 2073600 pixels, or 8294400 bytes, in each of the five float frames.
  for (const frame_binding* plane : checked) {
    if (pixels_of(*plane->frame) < pixels || !frame_holds_bytes(*plane->frame, pixels * 4)) {
      return make_error_status_9(frame_too_small_text);
    }
  }
  // The NV12 side needs 3110400 bytes for 1920 by 1080: the luma plane and half as much chroma.
  if (!frame_holds_bytes(*output.frame, nv12_bytes_of(*output.frame)))
    return make_error_status_9(frame_too_small_text);
  for (frame_binding* plane : {&planes[0], &planes[1], &planes[2], &shape_source, &second_frame}) {
    (void)bind_device_frame(*this, *plane);
  }
  // The wrapper is kept because port_wrapper_complete needs it once the launch has been recorded
  // and the list closed.
  std::shared_ptr<device_frame_wrapper> output_wrapper = bind_device_frame(*this, output);
  // A slot without a value leaves the figure of the previous run in force. The two scaled
  // parameters are divided on reading, so the members hold the values in the form the kernel
  // takes.
  if (std::int32_t* value = slot_value_int(parameter_slots[0])) integer_parameter = *value;
  if (float* value = slot_value_float(parameter_slots[1])) first_scaled = *value / rgb_to_yuv_parameter_scale;
  if (float* value = slot_value_float(parameter_slots[2]))
    second_scaled = *value / rgb_to_yuv_parameter_scale;
  (void)zeCommandListReset(command_list);
  // The status is only stored at first, because the list has to be closed even when recording
  // failed. A failed close is reported ahead of a failed launch.
  const unit_run_status launched = launch_rgb_to_yuv_kernel();
  unit_run_status closed = status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
  if (closed < 0) return failed(closed, rgb_to_yuv_source_path, 233, rgb_run_name);
  // A launch that could not be recorded is the run's failure (the list holds no work).
  if (launched < 0) return launched;
  (void)port_wrapper_complete(output_wrapper);
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

// Expects an open command list, a prepared kernel and bound frames, all of which run provides. It
// only records; execution starts when run submits the closed list. Any failing step ends it, and
// the status goes back through run.
unit_run_status rgb_to_yuv_instance::launch_rgb_to_yuv_kernel() {
  // Argument 0 is a device address: Level Zero copies 8 bytes from the place given, so the address
  // of the pointer variable is passed, not the pointer itself.
  ze_result_t result = zeKernelSetArgumentValue(launch.kernel, 0, 8, &shape_source.buffer);
  if (result != ZE_RESULT_SUCCESS) {
    detail::log_failed_argument(0);
  } else {
    const std::uint8_t flag_byte = flag ? 1 : 0;
    // Thirteen values starting at index 1 take arguments 1 to 13, in the kernel's parameter order.
    // The flag travels as one byte of 0 or 1 rather than as a bool.
    result = set_kernel_args(launch.kernel, 1, second_frame.buffer, planes[0].buffer, planes[1].buffer,
                             planes[2].buffer, output.plane0, output.plane1, offsets, matrix,
                             integer_parameter, first_scaled, second_scaled, mode_parameter, flag_byte);
  }
  if (result != ZE_RESULT_SUCCESS) {
    return failed(status_from_device_result(result, "zeKernelSetArgumentValue"), rgb_to_yuv_source_path, 117,
                  rgb_launch_name);
  }
  if (unit_run_status status = status_from_device_result(
          zeCommandListAppendLaunchKernel(command_list, launch.kernel, &launch.groups, nullptr, 0, nullptr),
          "zeCommandListAppendLaunchKernel");
      status < 0) {
    return failed(status, rgb_to_yuv_source_path, 121, rgb_launch_name);
  }
  // The barrier makes commands recorded after it wait until the kernel has finished.
  if (unit_run_status status = status_from_device_result(
          zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr), "zeCommandListAppendBarrier");
      status < 0) {
    return failed(status, rgb_to_yuv_source_path, 123, rgb_launch_name);
  }
  return 0;
}

// ---- NV12 to float planes ----

yuv_to_rgb_instance::~yuv_to_rgb_instance() { release_buffers(); }

// Can be called repeatedly, because each pointer is cleared after it is freed. Initialisation,
// teardown and the destructor all use it, so after a teardown the destructor finds nothing left to
// free.
void yuv_to_rgb_instance::release_buffers() {
  if (tone_table) (void)zeMemFree(ze_context(), tone_table);
  tone_table = nullptr;
  if (inverse_tone_lut) (void)zeMemFree(ze_context(), inverse_tone_lut);
  inverse_tone_lut = nullptr;
}

unit_run_status yuv_to_rgb_instance::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  bind_frame_slot(context, input_frame_slot, input.frame);
  // Outputs 0 and 1 come from their own slots and 2 to 4 from the float output slots. The same
  // indexes fix the order of the kernel arguments later.
  bind_frame_slot(context, output_frame_slot, outputs[0].frame);
  bind_frame_slot(context, gain_frame_slot, outputs[1].frame);
  for (std::size_t i = 0; i < 3; ++i) bind_frame_slot(context, float_output_slots[i], outputs[2 + i].frame);
  // The buffers hold one float more than their entries (the peak after the table, 1.0 after the
  // look-up table); a failed allocation fails the initialisation instead of a later write.
  release_buffers();
  if (unit_run_status status = allocate_shared_floats(*this, tone_table_bytes, tone_table); status < 0) {
    return failed(status, yuv_to_rgb_source_path, 75, yuv_initialise_name);
  }
  // If the second allocation fails, the first buffer is released too, so a failed initialisation
  // leaves both pointers null and run refuses to start.
  if (unit_run_status status = allocate_shared_floats(*this, inverse_tone_lut_bytes, inverse_tone_lut);
      status < 0) {
    release_buffers();
    return failed(status, yuv_to_rgb_source_path, 76, yuv_initialise_name);
  }
  // Sets the last table entry and the extra float behind it; the entries before them are still 0
  // from the allocation. The kernel receives this table even when the flag is off and run loads
  // nothing into it.
  tone_table[tone_table_entries - 1] = peak;
  tone_table[tone_table_entries] = peak;
  // The handle is kept because the table is read again on each run with the flag set, whereas the
  // offsets and the tone parameter below are read only here.
  assign_slot_handle(tone_table_slot_handle, read_slot_by_name(context, tone_table_slot));
  read_offsets_slot(read_slot_by_name(context, offsets_slot), offsets_slot, offsets);
  if (std::int32_t* value = slot_value_int(read_slot_by_name(context, tone_parameter_slot)))
    tone_parameter = *value;
  return 0;
}

unit_run_status yuv_to_rgb_instance::teardown(unit_context&) {
  // The buffers go first, while the base still holds the context that zeMemFree needs.
  release_buffers();
  return teardown_base();
}

// The first output's shape decides whether the kernel has still to be prepared, so the shapes of
// the outputs serve as the record of that step. The size checks below run each time, because the
// frames may have changed since the preparation.
unit_run_status yuv_to_rgb_instance::run(unit_context& context) {
  if (bool* value = slot_value_bool(read_slot_by_name(context, tone_flag_slot))) flag = *value;
  if (!input.frame) return make_error_status_9(missing_frame_text.data());
  for (const frame_binding& out : outputs) {
    if (!out.frame) return make_error_status_9(missing_frame_text.data());
  }
  if (input.frame->pixel_format() != pixel_format_nv12) return make_error_status_6(input_not_nv12_text);
  if (input.frame->shape().size() < 2) return make_error_status_6(too_few_extents_text);
  if (!tone_table || !inverse_tone_lut)
    return make_error_status_8("the unit's tone buffers were not allocated");
  // All five outputs take the input's shape and the float format. Once output 0 has two extents
  // the block is skipped, so the kernel and the matrix stay as prepared.
  if (outputs[0].frame->shape().size() != 2) {
    for (std::size_t i : {0u, 2u, 3u, 4u, 1u}) {
      (void)frame_set_shape(*outputs[i].frame, input.frame->shape());
      (void)frame_set_format_code(*outputs[i].frame, pixel_format_float32);
    }
    preparation_failure = 0;
    unit_run_status status =
        prepare_gpu_kernel(*this, launch, std::string(yuv_to_rgb_kernel_name), input, 0, 0);
    if (status < 0) {
      preparation_failure = failed(status, yuv_to_rgb_source_path, 114, yuv_prepare_name);
      return failed(status, yuv_to_rgb_source_path, 256, yuv_run_name);
    }
    read_matrix_slot(read_slot_by_name(context, to_rgb_matrix_slot), to_rgb_matrix_slot, matrix);
    // The divisor here is the matrix's first entry, not a sum as in the other direction.
    divide_matrix(matrix, matrix[0]);
  }
  if (launch.kernel == nullptr)
    return preparation_failure < 0 ? preparation_failure : make_error_status_8("no kernel");
  // The kernel covers its group counts times its tile in pixels: it reads that many pixels of the
  // NV12 input (luma, and the chroma rows of their pairs) and writes that many floats into every
  // output, so each memory must hold its part of the covered size, not of the group counts.
  const std::uint64_t covered_width = std::uint64_t{launch.groups.groupCountX} * launch.tile_width;
  const std::uint64_t covered_height = std::uint64_t{launch.groups.groupCountY} * launch.tile_height;
  const std::uint64_t covered_pixels = covered_width * covered_height;
  // Chroma has half the rows at the full width in bytes, so the 1088 rows of that example need 544
  // * 1920 = 1044480 bytes.
  const std::uint64_t covered_chroma_bytes = covered_height / 2 * covered_width;
  if (covered_pixels > pixels_of(*input.frame) ||
      covered_chroma_bytes > std::uint64_t{frame_height(*input.frame) / 2u} * frame_width(*input.frame) ||
      !frame_holds_bytes(*input.frame, nv12_bytes_of(*input.frame))) {
    return make_error_status_9(frame_too_small_text);
  }
  // The format is tested on each run because the outputs are given the float code only in the
  // preparation block; a frame that arrives with another code is refused here.
  for (const frame_binding& out : outputs) {
    if (out.frame->pixel_format() != pixel_format_float32 ||
        !frame_holds_bytes(*out.frame, covered_pixels * sizeof(float))) {
      return make_error_status_9(frame_too_small_text);
    }
  }
  (void)bind_device_frame(*this, input);
  std::shared_ptr<device_frame_wrapper> wrappers[5];
  // The wrappers are stored under the output's own index, so the completion loop after the launch
  // finds the matching one whatever order the loops use.
  for (std::size_t i : {0u, 2u, 3u, 4u, 1u}) wrappers[i] = bind_device_frame(*this, outputs[i]);
  // The order is fixed: the look-up table is computed from the tone table just loaded. Both are
  // written by the host straight into shared memory before the launch, so no copy command is
  // recorded. With the flag off, both keep their earlier contents.
  if (flag) {
    load_tone_table(slot_value_doubles(tone_table_slot_handle), tone_table, peak);
    build_inverse_tone_lut(tone_table, peak, tone_levels_k, inverse_tone_lut_entries, inverse_tone_lut);
  }
  (void)zeCommandListReset(command_list);
  const unit_run_status launched = launch_yuv_to_rgb_kernel();
  // The list is closed before the launch status is looked at, so a failed recording does not leave
  // it open.
  unit_run_status closed = status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
  if (closed < 0) return failed(closed, yuv_to_rgb_source_path, 306, yuv_run_name);
  if (launched < 0) return launched;
  // Reached only when the launch was recorded and the list closed; a failed run leaves the output
  // wrappers uncompleted.
  for (std::size_t i : {0u, 2u, 3u, 4u, 1u}) (void)port_wrapper_complete(wrappers[i]);
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

// Records the launch and a barrier in the same manner as the other direction, on a list that run
// has reset and will close. The tone table pointer goes in as argument 0 and has been tested for
// null in run.
unit_run_status yuv_to_rgb_instance::launch_yuv_to_rgb_kernel() {
  ze_result_t result = zeKernelSetArgumentValue(launch.kernel, 0, 8, &tone_table);
  if (result != ZE_RESULT_SUCCESS) {
    detail::log_failed_argument(0);
  } else {
    const std::uint8_t flag_byte = flag ? 1 : 0;
    // Arguments 1 to 13: the look-up table, the two NV12 planes, the five outputs in index order,
    // then offsets, matrix, peak, tone parameter and the flag byte. The order must match the
    // kernel's parameter list.
    result = set_kernel_args(launch.kernel, 1, inverse_tone_lut, input.plane0, input.plane1,
                             outputs[0].buffer, outputs[1].buffer, outputs[2].buffer, outputs[3].buffer,
                             outputs[4].buffer, offsets, matrix, peak, tone_parameter, flag_byte);
  }
  if (result != ZE_RESULT_SUCCESS) {
    return failed(status_from_device_result(result, "zeKernelSetArgumentValue"), yuv_to_rgb_source_path, 191,
                  yuv_launch_name);
  }
  if (unit_run_status status = status_from_device_result(
          zeCommandListAppendLaunchKernel(command_list, launch.kernel, &launch.groups, nullptr, 0, nullptr),
          "zeCommandListAppendLaunchKernel");
      status < 0) {
    return failed(status, yuv_to_rgb_source_path, 195, yuv_launch_name);
  }
  if (unit_run_status status = status_from_device_result(
          zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr), "zeCommandListAppendBarrier");
      status < 0) {
    return failed(status, yuv_to_rgb_source_path, 197, yuv_launch_name);
  }
  return 0;
}

}  // namespace inferium::units
