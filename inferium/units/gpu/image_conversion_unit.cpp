#include "inferium/units/gpu/image_conversion_unit.hpp"

#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view description_head =
    "unit image_convert; input source_img; output convert_out; output tensor_plane_a; output tensor_plane_b; "
    "output extra_one; output extra_two; int32 mem_layout = 0; bool keep_uv = true; int32 block_size = 256; "
    "doubles colour_matrix; int32 num_column = 0; int32 num_of_rows = 0; about \"";
constexpr std::string_view description_about =
    "Converts an NV12 or I420 frame into an output frame of the same format on the GPU device: the chroma "
    "pairs "
    "are kept or swapped (keep_uv), or an NV12 frame passes through the colour matrix when it is not all "
    "zero. "
    "While the matrix is zero two float planes of num_column x num_of_rows pixels receive the luma and the "
    "first chroma value over 255, resampled linearly. mem_layout 0 reads an input image, 1 the input planes, "
    "2 reads and writes images. One launch a run goes into the unit's command list, for each run.";
constexpr std::string_view description_tail = "\";";
constexpr std::size_t description_size = 795;
static_assert(description_head.size() + description_about.size() + description_tail.size() ==
              description_size);

struct description_text {
  char data[description_size + 1] = {};
  constexpr description_text() {
    std::size_t at = 0;
    for (char c : description_head) data[at++] = c;
    for (char c : description_about) data[at++] = c;
    for (char c : description_tail) data[at++] = c;
  }
};
constexpr description_text description{};

constexpr std::string_view initialise_name = "image_convert::initialise(st)";
static_assert(initialise_name.size() == 29);
constexpr std::string_view run_name = "image_convert::run(status, cntx)";
static_assert(run_name.size() == 32);
constexpr std::string_view prepare_name = "image_convert::prepare_mode_kernel()";
static_assert(prepare_name.size() == 36);
constexpr std::string_view reshape_name = "image_convert::reshape_ports(status)";
static_assert(reshape_name.size() == 36);

constexpr const char* missing_input_text = "the input is absent";
static_assert(std::string_view(missing_input_text).size() == 19);
constexpr const char* missing_output_text = "the output is absent";
constexpr const char* unsupported_format_text = "input format is not NV12 or I420";
static_assert(std::string_view(unsupported_format_text).size() == 32);
constexpr const char* no_wrapper_text = "no device wrapper";
static_assert(std::string_view(no_wrapper_text).size() == 17);
constexpr const char* no_image_text = "the frame has no device image";
constexpr const char* no_kernel_format = "no kernel prepared for colour mode {} in memory mode {}";
constexpr const char* frame_too_small_text = "a frame's memory is smaller than its shape needs";
constexpr const char* matrix_count_format = "slot {} does not hold nine values; the previous matrix stays";

// The image conversion program: its kernels named in a host program image.
constexpr std::string_view convert_program_key = "cvt";
static_assert(convert_program_key.size() == 3);
constexpr std::string_view convert_program_settings =
    R"({"program":"cvt","kernels":8,"device":"host GPU","note":"NV12 and I420 copying."})";
static_assert(convert_program_settings.size() == 81);
constexpr std::size_t convert_program_size = 4'110'432;
alignas(16) char convert_program_image[convert_program_size] =
    "inferium program 1\n"
    "kernel nv12_copy_keep_tile\n"
    "kernel nv12_copy_swap_tiles\n"
    "kernel i420_copy_keep_tile\n"
    "kernel i420_copy_swap_tiles\n"
    "kernel nv12_buffer_copy_swap_tiles\n"
    "kernel nv12_image_keep_tile\n"
    "kernel nv12_image_swap_tile\n"
    "kernel nv12_colour_matrix_planes\n"
    "end\n";

unit_registration convert_program_registration = register_shared_unit_factory(
    convert_program_key,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{convert_program_key, convert_program_settings,
                                                      convert_program_image, convert_program_size});
    },
    "");

unit_run_status failed(unit_run_status status, std::int32_t line, std::string_view function) {
  return log_failure(status, image_convert_source_path, line, function);
}

// Sets a frame's extents when they differ: a host frame given new extents gets new, zeroed memory,
// which must not happen to a frame whose extents are already the wanted ones (the input above all).
unit_run_status set_dims_if_different(unit_frame& frame, const std::vector<std::int64_t>& dims) {
  if (frame.shape() == dims) return 0;
  return frame_set_shape(frame, dims);
}

// Bytes of a frame of the format and size.
std::uint64_t frame_bytes_for(std::int32_t format, std::uint64_t width, std::uint64_t height) {
  if (format == pixel_format_nv12) return width * height + (height / 2) * width;
  return width * height + 2 * (width / 2) * (height / 2);
}

class image_convert_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& out) override {
    return declare_unit_interface(out, std::string_view(description.data, description_size));
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) image_convert_instance());
  }
};

unit_registration image_convert_registration = register_unit_factory(
    image_convert_key,
    [] { return std::unique_ptr<processing_unit>(new (std::nothrow) image_convert_unit()); },
    image_convert_source_path);

// Rows of the kernel table: kernel, memory mode, record, whether the last size is the work size.
struct kernel_row {
  std::size_t kernel;
  std::uint32_t memory_mode;
  std::size_t record;
  bool last_size;
  std::int32_t line;
};
constexpr kernel_row kernel_rows[] = {
    {0, 0, 0, false, 174}, {1, 0, 1, false, 176}, {2, 0, 3, true, 179},  {3, 0, 4, true, 182},
    {7, 0, 2, false, 185}, {4, 1, 1, false, 189}, {5, 2, 0, false, 193}, {6, 2, 1, true, 195},
};

}  // namespace

image_convert_instance::image_convert_instance() {
  for (std::string_view name : image_convert_kernels) {
    kernel_tile_sizes.emplace(std::string(name), units::kernel_tile_sizes{16, 2});
  }
}

image_convert_instance::~image_convert_instance() {
  if (sampler) (void)zeSamplerDestroy(sampler);
}

unit_run_status image_convert_instance::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) {
    return failed(status, 104, initialise_name);
  }
  if (const std::int32_t* value =
          slot_value_int(read_slot_by_name(context, image_convert_memory_mode_slot))) {
    memory_mode = static_cast<std::uint32_t>(*value);
  }
  if (const bool* value = slot_value_bool(read_slot_by_name(context, image_convert_keep_uv_slot)))
    keep_uv = *value;
  if (const std::int32_t* value = slot_value_int(read_slot_by_name(context, image_convert_block_slot))) {
    block = static_cast<std::uint32_t>(*value);
  }
  bind_frame_slot(context, image_convert_port_slots[0], ports[0].frame);
  if (ports[0].frame) input_format = ports[0].frame->pixel_format();
  for (std::size_t i = 1; i < ports.size(); ++i) {
    bind_frame_slot(context, image_convert_port_slots[i], ports[i].frame);
    if (ports[i].frame)
      (void)frame_set_format_code(*ports[i].frame, i == 1 ? input_format : pixel_format_float32);
  }
  if (sampler) {
    (void)zeSamplerDestroy(sampler);
    sampler = nullptr;
  }
  const ze_sampler_desc_t desc{ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr, ZE_SAMPLER_ADDRESS_MODE_NONE,
                               ZE_SAMPLER_FILTER_MODE_LINEAR, true};
  if (const ze_result_t created = zeSamplerCreate(ze_context(), ze_device(), &desc, &sampler);
      created != ZE_RESULT_SUCCESS) {
    sampler = nullptr;
    return failed(status_from_device_result(created, "zeSamplerCreate"), 133, initialise_name);
  }
  return 0;
}

unit_run_status image_convert_instance::teardown(unit_context&) {
  if (sampler) (void)zeSamplerDestroy(sampler);
  sampler = nullptr;
  return teardown_base();
}

unit_run_status image_convert_instance::bind_port_image(port_slot& slot) {
  if (!slot.frame) return make_unit_status(-7, no_wrapper_text);
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(slot.frame));
  if (!wrapper) return make_unit_status(-7, no_wrapper_text);
  unit_result_value<void*> handle = port_device_pointer(wrapper);
  slot.image = handle.status >= 0 && handle.value ? *handle.value : nullptr;
  if (!slot.image) return make_error_status_7(no_image_text);
  return 0;
}

std::shared_ptr<device_frame_wrapper> image_convert_instance::bind_port_planes(port_slot& slot) {
  if (!slot.frame) return nullptr;
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(slot.frame));
  if (!wrapper) return nullptr;
  unit_result_value<void*> handle = port_device_pointer(wrapper);
  slot.device_handle = handle.status >= 0 && handle.value ? *handle.value : nullptr;
  unit_result_value<void*> plane0 = port_plane_pointer(wrapper, 0);
  unit_result_value<void*> plane1 = port_plane_pointer(wrapper, 1);
  slot.plane0 = plane0.status >= 0 && plane0.value ? *plane0.value : nullptr;
  slot.plane1 = plane1.status >= 0 && plane1.value ? *plane1.value : nullptr;
  return wrapper;
}

void image_convert_instance::bind_port_buffer(port_slot& slot) {
  slot.device_handle = nullptr;
  if (!slot.frame) return;
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(slot.frame));
  if (!wrapper) return;
  unit_result_value<void*> handle = port_device_pointer(wrapper);
  slot.device_handle = handle.status >= 0 && handle.value ? *handle.value : nullptr;
}

unit_run_status image_convert_instance::reshape_ports() {
  const std::vector<std::int64_t> dims{last_height, last_width};
  if (unit_run_status status = set_dims_if_different(*ports[0].frame, dims); status < 0) {
    return failed(status, 154, reshape_name);
  }
  if (unit_run_status status = set_dims_if_different(*ports[1].frame, dims); status < 0) {
    return failed(status, 155, reshape_name);
  }
  bind_port_buffer(ports[0]);
  bind_port_buffer(ports[1]);
  return 0;
}

unit_run_status image_convert_instance::prepare_mode_kernels(std::uint32_t mode) {
  const std::shared_ptr<unit_frame>& size_frame = mode == 2 ? ports[0].frame : ports[1].frame;
  frame_binding size_port;
  size_port.frame = size_frame;
  for (const kernel_row& row : kernel_rows) {
    if (row.memory_mode != mode) continue;
    const std::int32_t width = row.last_size ? static_cast<std::int32_t>(last_width) : 0;
    const std::int32_t height = row.last_size ? static_cast<std::int32_t>(last_height) : 0;
    if (unit_run_status status =
            prepare_gpu_kernel(*this, records[row.record], std::string(image_convert_kernels[row.kernel]),
                               size_port, width, height);
        status < 0) {
      return failed(status, row.line, prepare_name);
    }
  }
  return 0;
}

unit_run_status image_convert_instance::run(unit_context& context) {
  if (!ports[0].frame) return make_unit_status(-9, missing_input_text);
  port_slot& input = ports[0];
  port_slot& output = ports[1];
  const std::uint32_t width = frame_width(*input.frame);
  const std::uint32_t height = frame_height(*input.frame);

  std::vector<float> values;
  config_floats_from_doubles(read_slot_by_name(context, image_convert_matrix_slot), values);
  if (values.size() == matrix.size()) {
    std::copy(values.begin(), values.end(), matrix.begin());
  } else if (unit_log_min_level() <= 4) {
    log_with_text_view(4, {}, matrix_count_format, image_convert_matrix_slot);
  }
  if (width != last_width || height != last_height) {
    matrix_is_zero = std::all_of(matrix.begin(), matrix.end(), [](float v) { return v == 0.0f; });
  }
  if (input_format == pixel_format_i420) {
    colour_mode = keep_uv ? 3 : 4;
  } else if (input_format == pixel_format_nv12) {
    colour_mode = matrix_is_zero ? (keep_uv ? 0 : 1) : 2;
  } else {
    return make_unit_status(-6, unsupported_format_text);
  }
  if (!output.frame) return make_unit_status(-9, missing_output_text);
  if (output.frame->shape().size() != 2) {
    if (unit_run_status status = frame_set_shape(*output.frame, {height, width}); status < 0) {
      return failed(status, 365, run_name);
    }
    if (unit_run_status status = frame_set_format_code(*output.frame, input_format); status < 0) {
      return failed(status, 366, run_name);
    }
  }
  // The set-up comes before the binding: new extents give a frame new memory, whose addresses the
  // binding then takes.
  if (width != last_width || height != last_height) {
    // The size is recorded once the set-up has succeeded: a failed one is tried again next run.
    const std::uint32_t previous_width = last_width, previous_height = last_height;
    last_width = width;
    last_height = height;
    unit_run_status status = reshape_ports();
    std::int32_t line = 392;
    if (status >= 0) {
      status = prepare_mode_kernels(memory_mode);
      line = 393;
    }
    if (status < 0) {
      last_width = previous_width;
      last_height = previous_height;
      return failed(status, line, run_name);
    }
    half_width = width >> 1;
    pixel_count = width * height;
  }
  switch (memory_mode) {
    case 0:
      if (unit_run_status status = bind_port_image(input); status < 0) return failed(status, 371, run_name);
      output_wrapper = bind_port_planes(output);
      break;
    case 1:
      (void)bind_port_planes(input);
      output_wrapper = bind_port_planes(output);
      break;
    case 2:
      if (unit_run_status status = bind_port_image(input); status < 0) return failed(status, 375, run_name);
      if (unit_run_status status = frame_set_kind_code(*output.frame, 1); status < 0) {
        return failed(status, 376, run_name);
      }
      if (unit_run_status status = bind_port_image(output); status < 0) return failed(status, 377, run_name);
      output_wrapper = wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(output.frame));
      break;
    default:
      break;
  }
  // The kernels read and write whole frames: their memory must hold them.
  if (!frame_holds_bytes(*input.frame, frame_bytes_for(input_format, width, height)) ||
      !frame_holds_bytes(*output.frame, frame_bytes_for(input_format, width, height))) {
    return make_unit_status(-9, frame_too_small_text);
  }
  if (matrix_is_zero) {
    std::uint32_t w2 = aux_width, h2 = aux_height;
    if (const std::int32_t* v = slot_value_int(read_slot_by_name(context, image_convert_aux_width_slot))) {
      w2 = static_cast<std::uint32_t>(*v);
    }
    if (const std::int32_t* v = slot_value_int(read_slot_by_name(context, image_convert_aux_height_slot))) {
      h2 = static_cast<std::uint32_t>(*v);
    }
    if (w2 != aux_width || h2 != aux_height) {
      aux_width = w2;
      aux_height = h2;
      for (std::size_t i : {2u, 3u}) {
        if (!ports[i].frame) continue;
        if (unit_run_status status = set_dims_if_different(*ports[i].frame, {aux_height, aux_width});
            status < 0) {
          return failed(status, i == 2 ? 407 : 408, run_name);
        }
      }
      const float fw = static_cast<float>(aux_width), fh = static_cast<float>(aux_height);
      factors = {static_cast<float>(aux_width - 1u) / fw, static_cast<float>(aux_height - 1u) / fh,
                 image_convert_factor_constant / fw, image_convert_factor_constant / fh};
    }
    bind_port_buffer(ports[2]);
    bind_port_buffer(ports[3]);
    // A float plane whose memory cannot hold the set size is left out.
    for (std::size_t i : {2u, 3u}) {
      if (ports[i].frame &&
          !frame_holds_bytes(*ports[i].frame, std::uint64_t{aux_width} * aux_height * sizeof(float))) {
        ports[i].device_handle = nullptr;
      }
    }
  }
  const kernel_launch_state record = records[static_cast<std::size_t>(colour_mode)];
  // A colour mode whose kernel this memory mode does not prepare has nothing to launch.
  if (record.kernel == nullptr) {
    return make_error_status_with(-6, no_kernel_format, colour_mode, memory_mode);
  }
  if (unit_run_status status =
          status_from_device_result(zeCommandListReset(command_list), "zeCommandListReset");
      status < 0) {
    return failed(status, 424, run_name);
  }
  if (unit_run_status status = set_args_and_launch(record, memory_mode); status < 0) {
    return failed(status, 425, run_name);
  }
  if (unit_run_status status =
          status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
      status < 0) {
    return failed(status, 428, run_name);
  }
  if (unit_run_status status = port_wrapper_complete(output_wrapper); status < 0) {
    return failed(status, 429, run_name);
  }
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

unit_run_status image_convert_instance::set_args_and_launch(const kernel_launch_state& record,
                                                            std::uint32_t mode) {
  const port_slot& input = ports[0];
  const port_slot& output = ports[1];
  void* aux_a = ports[2].device_handle;
  void* aux_b = ports[3].device_handle;
  if (mode == 0 && colour_mode == 2) {
    (void)set_kernel_args(record.kernel, 0, sampler, input.image, output.plane0, output.plane1, matrix,
                          last_width, last_height, half_width, pixel_count);
  } else if (mode == 0 || mode == 1) {
    (void)set_kernel_args(record.kernel, 0, sampler, mode == 0 ? input.image : input.device_handle,
                          output.plane0, output.plane1, aux_a, aux_b, last_width, last_height, half_width,
                          pixel_count, factors[0], factors[1], factors[2], factors[3], block);
  } else if (mode == 2) {
    (void)set_kernel_args(record.kernel, 0, sampler, input.image, output.image, aux_a, aux_b, last_width,
                          last_height, half_width, pixel_count, factors[0], factors[1], factors[2],
                          factors[3], block);
  }
  (void)zeCommandListAppendLaunchKernel(command_list, record.kernel, &record.groups, nullptr, 0, nullptr);
  (void)zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr);
  return 0;
}

}  // namespace inferium::units
