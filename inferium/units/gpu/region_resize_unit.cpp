/*
 * Samples a rectangle of one frame into another on the GPU, going through intermediate float
 * images when NV12 and RGBA have to be converted into each other. Initialisation fixes the filter,
 * border and region forms and makes the sampler. Each run reads sizes, mode and rectangles anew,
 * checks them, and then records one or two kernels for the context to execute. The sizes and codes
 * remembered from the last set-up decide what is reused: a new input size or code selects kernels
 * again, while a new output size alone adjusts group counts and images.
 */
#include "inferium/units/gpu/region_resize_unit.hpp"

#include <cmath>
#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view description_head =
    "unit region_resize; input frame_in; output frame_out; int32 filter = 1; bool clamp_to_border = false; "
    "bool trace_notice = false; bool notice = false; text src_region_form = \"ltrb\"; "
    "text dest_region_form = \"ltrb\"; bool alert_flag = false; doubles output_size; text mode = \"plain\"; "
    "doubles src_region; doubles dest_region; text output_format = \"\"; about \"";
constexpr std::string_view description_about =
    "Samples a rectangle of the input frame into the output frame on the GPU device, between NV12 and RGBA "
    "when asked; sizes and rectangles are read at every run; kernels are reused.";
constexpr std::string_view description_tail = "\";";
// Must equal the summed lengths of the three parts; the assertion below the struct stops the build
// when one part is edited without this number.
constexpr std::size_t description_size = 532;

// The description: head, about text and tail, in static storage.
struct description_text {
  // One char more than the text, left at zero, so the joined description is also null-terminated.
  char data[description_size + 1] = {};
  // Being constexpr, the joining happens during compilation; the describe call only hands out a
  // view of the finished text.
  constexpr description_text() {
    std::size_t at = 0;
    for (char c : description_head) data[at++] = c;
    for (char c : description_about) data[at++] = c;
    for (char c : description_tail) data[at++] = c;
  }
};
static_assert(description_head.size() + description_about.size() + description_tail.size() ==
              description_size);
constexpr description_text description{};

constexpr std::string_view initialise_name = "region_resize::initialise(ctx,s)";
static_assert(initialise_name.size() == 32);
constexpr std::string_view run_name = "region_resize_instance::run(ctx, o)";
static_assert(run_name.size() == 35);
constexpr std::string_view select_main_name = "region_resize_instance::select_main_kernel(s)";
static_assert(select_main_name.size() == 45);
constexpr std::string_view select_conversion_name = "region_resize::select_conversion_kernel(s)";
static_assert(select_conversion_name.size() == 42);

constexpr const char* bad_form_format = "bad region form '{}'";
static_assert(std::string_view(bad_form_format).size() == 20);
constexpr const char* missing_frame_text = "a frame is absent";
static_assert(std::string_view(missing_frame_text).size() == 17);
constexpr const char* too_few_extents_text = "the input frame needs two extents";
constexpr const char* output_size_format = "output size needs 2: {}";
static_assert(std::string_view(output_size_format).size() == 23);
constexpr const char* mode_format = "mode {} is not one of three";
static_assert(std::string_view(mode_format).size() == 27);
constexpr const char* no_main_kernel_format = "no resize kernel for {}";
static_assert(std::string_view(no_main_kernel_format).size() == 23);
constexpr const char* no_conversion_format = "no conversion from {} to {}";
static_assert(std::string_view(no_conversion_format).size() == 27);
constexpr const char* no_wrapper_text = "no device wrapper";
static_assert(std::string_view(no_wrapper_text).size() == 17);
constexpr const char* no_address_text = "the frame has no device memory";
constexpr const char* region_outside_text = "the first region does not lie inside the input frame";
constexpr const char* block_outside_text = "the second region's size does not fit the output frame";
constexpr const char* frame_too_small_text = "a frame's memory is smaller than its shape needs";
constexpr const char* trace_notice_text = "region resize: tracing of the region unit is on";
constexpr const char* notice_text = "region resize: the notice flag is set on this unit";
constexpr const char* alert_text = "region resize: the alert flag is set on this unit";

// The region program: the host program image naming the kernels, padded to its size.
constexpr std::string_view region_program_key = "region";
static_assert(region_program_key.size() == 6);
// The count of 5 agrees with the five kernel lines in the image below, so adding a kernel means
// changing both, and the asserted length if the text grows.
constexpr std::string_view region_program_settings =
    R"({"program":"region","kernels":5,"device":"host GPU","note":"resize and conversions"})";
static_assert(region_program_settings.size() == 84);
constexpr std::size_t region_program_size = 525'600;
alignas(16) char region_program_image[region_program_size] =
    "inferium program 1\n"
    "kernel nv12_region_sampler\n"
    "kernel rgba_region_sample\n"
    "kernel f32_region_scale\n"
    "kernel nv12_planes_to_rgba_img\n"
    "kernel rgba_image_to_nv12_pair\n"
    "end\n";

// The entry receives the image by address and size, which works because the array has static
// storage.
unit_registration region_program_registration = register_shared_unit_factory(
    region_program_key,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{region_program_key, region_program_settings,
                                                      region_program_image, region_program_size});
    },
    "");

// Supplies the source path that the failures in this unit share. The line figure is a literal
// chosen by the caller and just labels the log entry.
unit_run_status failed(unit_run_status status, std::int32_t line, std::string_view function) {
  return log_failure(status, region_resize_source_path, line, function);
}

// Intermediate images hold one 32-bit float a pixel.
constexpr ze_image_format_t float_image_format{ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT,
                                               ZE_IMAGE_FORMAT_SWIZZLE_R, ZE_IMAGE_FORMAT_SWIZZLE_0,
                                               ZE_IMAGE_FORMAT_SWIZZLE_0, ZE_IMAGE_FORMAT_SWIZZLE_1};

// Bytes a frame of the code and size occupies; 0 for a code the unit does not resample.
std::uint64_t frame_bytes_for(std::int32_t code, std::uint64_t width, std::uint64_t height) {
  // NV12 takes one and a half bytes a pixel, the other two codes four: 640 x 480 gives 460,800 or
  // 1,228,800 bytes. The parameters are 64 bits wide, so the products do not wrap for 32-bit
  // extents. The codes that fall to 0 are the ones select_main_kernel turns down.
  switch (code) {
    case pixel_format_nv12:
      return width * height + (height / 2) * width;
    case pixel_format_rgba:
    case pixel_format_float32:
      return width * height * 4;
    default:
      return 0;
  }
}

// Form 0 or 1 of a region-form text; -1 for another text.
std::int32_t region_form_of(std::string_view text) {
  // Form 0 reads four numbers as left, top, right, bottom; form 1 reads them as left, top, width,
  // height. The comparison is exact, so other spelling or case ends in -1, which initialise
  // reports as an error.
  if (text == region_form_corners) return 0;
  if (text == region_form_sizes) return 1;
  return -1;
}

std::string slot_text(unit_context& context, std::string_view name) {
  // A slot without text and a slot with an empty text look the same to the caller.
  const std::string* text = slot_value_text(read_slot_by_name(context, name));
  return text ? *text : std::string();
}

bool slot_flag(unit_context& context, std::string_view name) {
  // A slot that holds no flag counts as false.
  const bool* value = slot_value_bool(read_slot_by_name(context, name));
  return value && *value;
}

// Converting an out-of-range double to an integer is undefined in C++, so the range is sorted out
// first and the results saturate.
std::uint64_t double_to_uint64(double value) {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // up as 0.
  if (!(value > 0.0)) return 0;
  // The bound is 2 to the power 64; values from there on, infinity included, become the largest
  // 64-bit number.
  if (value >= 18446744073709551616.0) return ~std::uint64_t{0};
  // The upper half of the range is converted in two parts: for 2^63 + 2048, the 2048 is converted
  // alone and 2^63 is added back as an integer.
  if (value >= 9223372036854775808.0) {
    return static_cast<std::uint64_t>(value - 9223372036854775808.0) + (std::uint64_t{1} << 63);
  }
  return static_cast<std::uint64_t>(value);
}

// Cuts toward zero, so -1.5 becomes -1, and limits the result to the 32-bit range before the cast.
// The finiteness test comes first because clamping would let NaN through to the cast.
std::int32_t truncated(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

class region_resize_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& out) override {
    return declare_unit_interface(out, std::string_view(description.data, description_size));
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) region_resize_instance());
  }
};

unit_registration region_resize_registration = register_unit_factory(
    region_resize_key,
    [] { return std::unique_ptr<processing_unit>(new (std::nothrow) region_resize_unit()); },
    region_resize_source_path);

}  // namespace

// Turns slot values into a whole-pixel rectangle without checking it against a frame; run does
// that. A list of fewer than four numbers is overwritten in the caller's vector with the whole
// default frame.
region_rect region_from_values(std::vector<double>& values, std::int32_t form, std::uint32_t default_width,
                               std::uint32_t default_height) {
  if (values.size() < 4) {
    // Starting at 0, 0 makes this default valid in both forms, since right minus left is then the
    // width itself.
    values.assign({0.0, 0.0, static_cast<double>(default_width), static_cast<double>(default_height)});
  }
  region_rect rect;
  rect.x = truncated(values[0]);
  rect.y = truncated(values[1]);
  // Corners are subtracted before truncation: a left edge of 10.6 and a right edge of 20.4 give x
  // = 10 and a width of 9, cut from 9.8. Corners 10, 20, 110, 70 give a rectangle 100 wide and 50
  // high.
  rect.width = truncated(form == 1 ? values[2] : values[2] - values[0]);
  rect.height = truncated(form == 1 ? values[3] : values[3] - values[1]);
  return rect;
}

region_resize_instance::region_resize_instance() {
  // The three sampling kernels get tile sizes by name; the two conversion kernels have no entry
  // here.
  kernel_tile_sizes.emplace(std::string(region_nv12_kernel), units::kernel_tile_sizes{16, 1});
  kernel_tile_sizes.emplace(std::string(region_rgba_kernel), units::kernel_tile_sizes{8, 2});
  kernel_tile_sizes.emplace(std::string(region_float_kernel), units::kernel_tile_sizes{8, 2});
}

// After a teardown the handles are already null and this does nothing.
region_resize_instance::~region_resize_instance() {
  // An instance destroyed without teardown still gives its device objects back.
  destroy_images();
  if (sampler) (void)zeSamplerDestroy(sampler);
  sampler = nullptr;
}

// Reads the settings that hold for the instance's whole working life, then makes the sampler from
// them. Sizes, mode and rectangles are left to run.
unit_run_status region_resize_instance::initialise(unit_context& context) {
  // A command list that cannot be made is logged by the base; the unit goes on, and a run fails at
  // the list's reset.
  (void)initialise_base(context);
  // Without an integer in the slot, the filter keeps its present value.
  if (const std::int32_t* value = slot_value_int(read_slot_by_name(context, region_filter_slot)))
    filter = *value;
  border = slot_flag(context, region_border_slot);
  const bool trace_notice = slot_flag(context, region_trace_notice_slot);
  const bool notice = slot_flag(context, region_notice_slot);
  const bool alert = slot_flag(context, region_alert_slot);
  const std::string first_text = slot_text(context, region_source_form_slot);
  const std::string second_text = slot_text(context, region_target_form_slot);
  // Both forms are checked before the sampler is touched, so a bad text ends the initialisation
  // without creating a device object.
  first_form = region_form_of(first_text);
  if (first_form < 0) return failed(make_error_status_3(bad_form_format, first_text), 118, initialise_name);
  second_form = region_form_of(second_text);
  if (second_form < 0) return failed(make_error_status_3(bad_form_format, second_text), 119, initialise_name);
  const std::string_view tag = unit_source_base_name(region_resize_source_path);
  if (trace_notice && unit_log_min_level() <= 1) log_text(1, tag, trace_notice_text);
  if (notice && unit_log_min_level() <= 4) log_text(4, tag, notice_text);
  if (alert && unit_log_min_level() <= 4) log_text(4, tag, alert_text);
  // A repeated initialisation replaces the sampler, so the earlier one is destroyed first to avoid
  // a leak.
  if (sampler) {
    (void)zeSamplerDestroy(sampler);
    sampler = nullptr;
  }
  // The border flag chooses between the border colour and the edge pixel for reads outside the
  // image. A non-zero filter interpolates linearly, and the closing true asks for normalised
  // coordinates.
  const ze_sampler_desc_t desc{
      ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr,
      border ? ZE_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER : ZE_SAMPLER_ADDRESS_MODE_CLAMP,
      filter != 0 ? ZE_SAMPLER_FILTER_MODE_LINEAR : ZE_SAMPLER_FILTER_MODE_NEAREST, true};
  const ze_result_t created = zeSamplerCreate(ze_context(), ze_device(), &desc, &sampler);
  if (created != ZE_RESULT_SUCCESS) {
    // Cleared so that teardown and the destructor do not destroy a handle that was not created.
    sampler = nullptr;
    return failed(status_from_device_result(created, "zeSamplerCreate"), 144, initialise_name);
  }
  bind_frame_slot(context, region_input_slot, input.frame);
  bind_frame_slot(context, region_output_slot, output.frame);
  return 0;
}

// Leaves the sampler and image handles null, so a later destructor finds nothing to release. The
// base is taken down last, after the objects made here.
unit_run_status region_resize_instance::teardown(unit_context&) {
  if (sampler) (void)zeSamplerDestroy(sampler);
  sampler = nullptr;
  destroy_images();
  return teardown_base();
}

void region_resize_instance::destroy_images() {
  // A, C and B, as they were made.
  for (std::size_t i : {0u, 2u, 1u}) {
    // Null entries are skipped and destroyed ones cleared, which lets create_images call this on a
    // partly filled set and makes repeated calls harmless.
    if (images[i]) (void)zeImageDestroy(images[i]);
    images[i] = nullptr;
  }
}

// Makes the three images together or leaves none. They take the recorded output size, so
// output_width and output_height have to be up to date before the call.
unit_run_status region_resize_instance::create_images() {
  // Images of an earlier set-up are given back before the new ones are made.
  destroy_images();
  const ze_image_desc_t desc{ZE_STRUCTURE_TYPE_IMAGE_DESC,
                             nullptr,
                             0,
                             ZE_IMAGE_TYPE_2D,
                             float_image_format,
                             output_width,
                             output_height,
                             1,
                             0,
                             0};
  for (ze_image_handle_t& image : images) {
    const ze_result_t created = zeImageCreate(ze_context(), ze_device(), &desc, &image);
    if (created != ZE_RESULT_SUCCESS) {
      // The failed entry is cleared before the clean-up, and the entries after it are still null
      // from the call at the top, so just the images really made are destroyed.
      image = nullptr;
      destroy_images();
      return status_from_device_result(created, "zeImageCreate");
    }
  }
  return 0;
}

// Works in a fixed order: read and check the slots, renew the set-up where the figures changed,
// fetch the addresses, then record, close and hand over the list. The checks come first so that a
// refused rectangle does not disturb the prepared kernels.
unit_run_status region_resize_instance::run(unit_context& context) {
  // Bound again on each run, so a frame put into a slot since initialise is picked up.
  bind_frame_slot(context, region_input_slot, input.frame);
  bind_frame_slot(context, region_output_slot, output.frame);
  if (!input.frame || !output.frame) return make_error_status_9(missing_frame_text);
  if (input.frame->shape().size() < 2) return make_error_status_9(too_few_extents_text);

  std::vector<double> size_values;
  if (const std::vector<double>* values =
          slot_value_doubles(read_slot_by_name(context, region_output_size_slot))) {
    size_values = *values;
  }
  // The count is tested before the output frame is reshaped, so a malformed size leaves the frame
  // as it was.
  if (size_values.size() != 2) return make_error_status_8(output_size_format, join_values(size_values, ","));
  std::vector<std::int64_t> dims;
  // Fractions are cut off, so 719.9 becomes 719. A negative or NaN size becomes 0, and the test of
  // the second region then refuses the run.
  for (double value : size_values) dims.push_back(static_cast<std::int64_t>(double_to_uint64(value)));
  // New extents give a host frame new, zeroed memory: the same extents are left as they are.
  if (output.frame->shape() != dims) (void)frame_set_shape(*output.frame, dims);

  const std::string mode_text = slot_text(context, region_mode_slot);
  // The number chosen here goes to the conversion kernels; the sampling kernels do not receive it.
  if (mode_text == region_mode_cover) {
    mode = 1;
  } else if (mode_text == region_mode_centre) {
    mode = 2;
  } else if (mode_text == region_mode_plain) {
    mode = 0;
  } else {
    return make_error_status_9(mode_format, mode_text);
  }

  // Copies are taken because region_from_values may replace the list with its default.
  std::vector<double> first_values, second_values;
  if (const std::vector<double>* v = slot_value_doubles(read_slot_by_name(context, region_source_slot))) {
    first_values = *v;
  }
  if (const std::vector<double>* v = slot_value_doubles(read_slot_by_name(context, region_target_slot))) {
    second_values = *v;
  }
  const std::string output_name = slot_text(context, region_output_format_slot);

  const std::uint32_t in_width = frame_width(*input.frame), in_height = frame_height(*input.frame);
  const std::uint32_t out_width = frame_width(*output.frame), out_height = frame_height(*output.frame);
  const std::int32_t in_code = input.frame->pixel_format();
  std::int32_t out_code = lookup_code_by_name(output_name);
  // An unrecognised format name means no conversion: the output takes the input's code.
  if (out_code == pixel_format_unknown_name) out_code = in_code;

  // The output has its new shape by now, so the default second region spans the resized frame.
  first_region = region_from_values(first_values, first_form, in_width, in_height);
  second_region = region_from_values(second_values, second_form, out_width, out_height);

  // The kernels read the first region of the input and write a block of the second region's size
  // with rows of that width: both must lie inside their frames.
  if (first_region.x < 0 || first_region.y < 0 || first_region.width <= 0 || first_region.height <= 0 ||
      std::int64_t{first_region.x} + first_region.width > in_width ||
      std::int64_t{first_region.y} + first_region.height > in_height) {
    // The sums in this test are 64 bits wide, so a huge offset plus a huge width cannot wrap into
    // range. For an input 640 wide, x = 600 with a width of 100 ends at 700 and is refused.
    return make_error_status_9(region_outside_text);
  }
  // Zero and negative sizes are sorted out first, which makes the casts to unsigned below them
  // meaningful.
  if (second_region.width <= 0 || second_region.height <= 0 ||
      static_cast<std::uint32_t>(second_region.width) > out_width ||
      static_cast<std::uint32_t>(second_region.height) > out_height) {
    return make_error_status_9(block_outside_text);
  }

  if (in_width != input_width || in_height != input_height || in_code != input_code ||
      out_code != output_code) {
    // The new figures are recorded only once the set-up has succeeded, so that a failed set-up is
    // tried again by the next run.
    input_width = in_width;
    input_height = in_height;
    output_width = out_width;
    output_height = out_height;
    input_code = in_code;
    output_code = out_code;
    std::int32_t line = 0;
    // These calls read the members just assigned, which is why the figures are stored ahead of
    // them. If one fails, both codes are set to -1, so a supported input code differs on the next
    // run and the whole set-up is repeated.
    unit_run_status status = select_main_kernel();
    if (status < 0) {
      line = 419;
    } else if (status = select_conversion_kernel(); status < 0) {
      line = 420;
    } else if (in_code != out_code) {
      // Equal codes write straight to the output and need no images; those of an earlier
      // conversion stay until they are replaced or torn down.
      if (status = create_images(); status < 0) line = 421;
    }
    if (status < 0) {
      input_code = output_code = -1;
      return failed(status, line, run_name);
    }
  }
  // A change of the output size alone keeps the prepared kernels; their group counts follow the
  // output, and the intermediate images are made again at its size.
  if (out_width != output_width || out_height != output_height) {
    // Not reached right after a full set-up, which has already stored this output size.
    output_width = out_width;
    output_height = out_height;
    for (kernel_launch_state* state : {&main_kernel, &conversion_kernel}) {
      // The conversion kernel is empty while both codes are equal.
      if (state->kernel == nullptr) continue;
      // Rounds up so that a partly filled tile still gets a group: with a tile 16 wide, 1910
      // pixels give (1910 + 15) / 16 = 120 groups, the same as 1920 pixels.
      state->groups.groupCountX = (out_width + state->tile_width - 1) / state->tile_width;
      state->groups.groupCountY = (out_height + state->tile_height - 1) / state->tile_height;
    }
    if (input_code != output_code) {
      if (unit_run_status status = create_images(); status < 0) {
        // Marks the set-up as invalid, so the next run selects the kernels and makes the images
        // again.
        input_code = output_code = -1;
        return failed(status, 421, run_name);
      }
    }
  }

  // The addresses are fetched after any reshaping, because new extents can bring new memory.
  if (unit_run_status status = bind_port_device_memory(input, input_code); status < 0) {
    return failed(status, 450, run_name);
  }
  if (unit_run_status status = bind_port_device_memory(output, output_code); status < 0) {
    return failed(status, 451, run_name);
  }
  // Measured against the full frames, not the rectangles, and after the code selection, since the
  // bytes per pixel depend on the code.
  if (!frame_holds_bytes(*input.frame, frame_bytes_for(input_code, in_width, in_height)) ||
      !frame_holds_bytes(*output.frame, frame_bytes_for(output_code, out_width, out_height))) {
    return make_error_status_9(frame_too_small_text);
  }
  // A missing list is turned into an ordinary device error here and is not passed to the driver.
  // Otherwise the reset clears the previous recording.
  if (unit_run_status status = status_from_device_result(
          command_list ? zeCommandListReset(command_list) : ZE_RESULT_ERROR_INVALID_NULL_HANDLE,
          "zeCommandListReset");
      status < 0) {
    return failed(status, 454, run_name);
  }
  (void)append_region_kernels();
  if (unit_run_status status =
          status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
      status < 0) {
    return failed(status, 458, run_name);
  }
  (void)port_wrapper_complete(
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(output.frame)));
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

// Picks the sampling kernel by the input code alone; the output code matters only to the
// conversion step. Entries 0 to 2 of the cache belong to these kernels, 3 and 4 to the
// conversions.
unit_run_status region_resize_instance::select_main_kernel() {
  std::size_t index = 0;
  std::string_view name;
  std::int32_t line = 0;
  switch (input_code) {
    case pixel_format_nv12:
      index = 0, name = region_nv12_kernel, line = 177;
      break;
    case pixel_format_rgba:
      index = 1, name = region_rgba_kernel, line = 181;
      break;
    case pixel_format_float32:
      index = 2, name = region_float_kernel, line = 185;
      break;
    default:
      return make_error_status_with(-6, no_main_kernel_format, pixel_format_code{input_code});
  }
  if (unit_run_status status = prepare_gpu_kernel(*this, cached[index], std::string(name), output, 0, 0);
      status < 0) {
    return failed(status, line, select_main_name);
  }
  // A copy, so the group counts that run adjusts for a new output size belong to main_kernel and
  // not to the cache entry.
  main_kernel = cached[index];
  return 0;
}

unit_run_status region_resize_instance::select_conversion_kernel() {
  // Cleared first, so equal codes or a refused pair do not leave the kernel of an earlier
  // conversion in place.
  conversion_kernel = kernel_launch_state{};
  if (input_code == output_code) return 0;
  std::size_t index = 0;
  std::string_view name;
  std::int32_t line = 0;
  // Conversion exists in two directions, RGBA to NV12 and back. A 32-bit float input can therefore
  // only go to a float output.
  if (input_code == pixel_format_rgba && output_code == pixel_format_nv12) {
    index = 4, name = region_rgba_to_nv12_kernel, line = 197;
  } else if (input_code == pixel_format_nv12 && output_code == pixel_format_rgba) {
    index = 3, name = region_nv12_to_rgba_kernel, line = 200;
  } else {
    return make_error_status_with(-6, no_conversion_format, pixel_format_code{input_code},
                                  pixel_format_code{output_code});
  }
  if (unit_run_status status = prepare_gpu_kernel(*this, cached[index], std::string(name), output, 0, 0);
      status < 0) {
    return failed(status, line, select_conversion_name);
  }
  conversion_kernel = cached[index];
  return 0;
}

// Stamps the code on the frame, then stores its device addresses in the binding. The frame must
// not be null, which run has checked. The wrapper is local and is released on return, while the
// addresses stay in the binding.
unit_run_status region_resize_instance::bind_port_device_memory(frame_binding& binding, std::int32_t code) {
  (void)frame_set_format_code(*binding.frame, code);
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(binding.frame));
  if (!wrapper) return make_unit_status(-7, no_wrapper_text);
  unit_result_value<void*> address = port_device_pointer(wrapper);
  // A failed query stores null over the address of an earlier run, so the test below catches it.
  binding.buffer = address.status >= 0 && address.value ? *address.value : nullptr;
  if (!binding.buffer) return make_error_status_7(no_address_text);
  // The planes are filled for NV12 only; RGBA and float frames are reached through the buffer
  // address.
  if (binding.frame->pixel_format() == pixel_format_nv12) {
    unit_result_value<void*> luma = port_plane_pointer(wrapper, 0);
    unit_result_value<void*> chroma = port_plane_pointer(wrapper, 1);
    binding.plane0 = luma.status >= 0 && luma.value ? *luma.value : nullptr;
    binding.plane1 = chroma.status >= 0 && chroma.value ? *chroma.value : nullptr;
  }
  return 0;
}

// Records one kernel when the codes are equal and two when they differ, the first sampling into
// images and the second converting those into the output. The list must be reset and the kernels
// selected beforehand.
unit_run_status region_resize_instance::append_region_kernels() {
  // The same choice as the sampler's filter mode, handed to the kernel as a flag: 1 when the
  // filter is 0.
  const std::uint8_t nearest = filter == 0 ? 1 : 0;
  const region_rect& r = first_region;
  const std::int32_t in_w = static_cast<std::int32_t>(input_width),
                     in_h = static_cast<std::int32_t>(input_height);
  const std::int32_t out_w = static_cast<std::int32_t>(output_width);
  const std::int32_t out_h = static_cast<std::int32_t>(output_height);
  auto launch = [&](const kernel_launch_state& state) {
    (void)zeCommandListAppendLaunchKernel(command_list, state.kernel, &state.groups, nullptr, 0, nullptr);
  };
  // Without a conversion the sampling kernel writes directly to the output's memory, through two
  // plane addresses for NV12 and one buffer address otherwise.
  if (input_code == output_code) {
    if (input_code == pixel_format_nv12) {
      (void)set_kernel_args(main_kernel.kernel, 0, sampler, input.buffer, output.plane0, output.plane1, r.x,
                            r.y, r.width, r.height, in_w, in_h, second_region.width, second_region.height,
                            nearest);
    } else {
      (void)set_kernel_args(main_kernel.kernel, 0, sampler, input.buffer, output.buffer, r.x, r.y, r.width,
                            r.height, in_w, in_h, second_region.width, second_region.height, nearest);
    }
    launch(main_kernel);
    return 0;
  }
  // The sampled NV12 picture goes into images[1] and images[2], and the conversion kernel combines
  // them into the RGBA buffer.
  if (input_code == pixel_format_nv12 && output_code == pixel_format_rgba) {
    (void)set_kernel_args(main_kernel.kernel, 0, sampler, input.buffer, images[1], images[2], r.x, r.y,
                          r.width, r.height, in_w, in_h, second_region.width, second_region.height, nearest);
    launch(main_kernel);
    const std::uint32_t bw = conversion_kernel.tile_width, bh = conversion_kernel.tile_height;
    // The remainder tells how much of the last tile is filled. The subtraction is unsigned: with a
    // tile of 16, a width of 100 and x = 104 give 12, as -4 modulo 16 does.
    std::uint32_t rx =
        (static_cast<std::uint32_t>(second_region.width) - static_cast<std::uint32_t>(r.x)) % bw;
    // A remainder of 0 means the last tile is full, so it counts as a whole tile.
    if (rx == 0) rx = bw;
    std::uint32_t ry =
        (static_cast<std::uint32_t>(second_region.height) - static_cast<std::uint32_t>(r.y)) % bh;
    if (ry == 0) ry = bh;
    // Half of the unfilled part plus one: with a tile of 16, a width of 1910 and x = 0 leave rx =
    // 6 and a pad of (10 >> 1) + 1 = 6, while 1920 fills the tile and gives 1.
    const std::int32_t pad_x = static_cast<std::int32_t>(((bw - rx) >> 1) + 1);
    const std::int32_t pad_y = static_cast<std::int32_t>(((bh - ry) >> 1) + 1);
    // The first argument is set by itself so that its failure is logged under index 0; the others
    // follow from index 1.
    if (zeKernelSetArgumentValue(conversion_kernel.kernel, 0, sizeof(images[1]), &images[1]) !=
        ZE_RESULT_SUCCESS) {
      detail::log_failed_argument(0);
    } else {
      (void)set_kernel_args(conversion_kernel.kernel, 1, images[2], output.buffer, mode, r.x, r.y, out_w,
                            out_h, pad_x, pad_y);
    }
    launch(conversion_kernel);
    return 0;
  }
  // In this direction a single image, images[0], carries the sampled picture, and the sampling
  // kernel is given the full output size where the other paths pass the second region's. The
  // conversion kernel then writes the two output planes.
  if (input_code == pixel_format_rgba && output_code == pixel_format_nv12) {
    (void)set_kernel_args(main_kernel.kernel, 0, sampler, input.buffer, images[0], r.x, r.y, r.width,
                          r.height, in_w, in_h, out_w, out_h, nearest);
    launch(main_kernel);
    if (zeKernelSetArgumentValue(conversion_kernel.kernel, 0, sizeof(images[0]), &images[0]) !=
        ZE_RESULT_SUCCESS) {
      detail::log_failed_argument(0);
    } else {
      (void)set_kernel_args(conversion_kernel.kernel, 1, output.plane0, output.plane1, mode, r.x, r.y);
    }
    launch(conversion_kernel);
  }
  // Another pair of codes would record nothing, but select_conversion_kernel has already refused
  // it during the set-up.
  return 0;
}

}  // namespace inferium::units
