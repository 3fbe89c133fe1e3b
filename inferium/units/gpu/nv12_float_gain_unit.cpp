/*
 * Registers a kernel program image and a unit that runs one of its kernels over an NV12 input and
 * a float frame into an NV12 output. The instance binds its frame slots in initialise, so that
 * call has to come before run. A run checks the frames, gives an unshaped output the input's
 * format and shape, prepares the kernel when the size differs from the cached one, then records
 * the launch and hands the closed command list to the context. Launch state, pitches and cached
 * size carry over between runs.
 */
#include "inferium/units/gpu/nv12_float_gain_unit.hpp"

#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/gpu/colour_conversion_units.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view run_name = "nv12_float_gain_instance::run(ctx_in)";
// The asserted length ties the text to its count: an edit that changes the length stops the build
// until the number is changed too.
static_assert(run_name.size() == 37);
constexpr std::string_view size_update_name = "nv12_float_gain_instance::update_size(in)";
static_assert(size_update_name.size() == 41);
constexpr std::string_view missing_frame_text = "a frame is absent";
static_assert(missing_frame_text.size() == 17);
constexpr const char* extents_text = "the input and the float frame need two extents";
constexpr const char* codes_text = "the input must be NV12 and the float frame 32-bit float";
constexpr const char* output_text = "the output must be an NV12 frame of the input's shape";
constexpr const char* memory_text = "a frame's memory is smaller than its shape needs";

// The NV12 program: a host program image naming the radial-gain and tone-curve kernels.
constexpr std::string_view nv12_program_name = "nv12_gain";
static_assert(nv12_program_name.size() == 9);
constexpr std::string_view nv12_program_metadata =
    R"({"program":"nv12_gain","kernels":2,"device":"host GPU","note":"built-in tiled kernels"})";
static_assert(nv12_program_metadata.size() == 87);
constexpr std::size_t nv12_program_size = 519'352;
// The array is far longer than its text; the language fills the remainder with zero bytes, and the
// size given to the program entry counts them.
alignas(16) const char nv12_program_image[nv12_program_size] =
    "inferium program 1\n"
    "kernel nv12_radial_luma_gain_tile\n"
    "kernel nv12_tone_curve_in_rgb_domain_tiles\n"
    "end\n";

unit_registration nv12_program_registration = register_shared_unit_factory(
    nv12_program_name,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{nv12_program_name, nv12_program_metadata,
                                                      nv12_program_image, nv12_program_size});
    },
    "");

class nv12_float_gain_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, nv12_float_gain_description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) nv12_float_gain_instance());
  }
};

unit_registration nv12_float_gain_registration = register_unit_factory(
    nv12_float_gain_key,
    [] { return std::unique_ptr<processing_unit>(new (std::nothrow) nv12_float_gain_unit()); },
    nv12_float_gain_source_path);

// Adds h luma rows and h / 2 interleaved chroma rows of w bytes: 1920 x 1080 gives 2,073,600 +
// 1,036,800 = 3,110,400. Widening before each product keeps large sizes from wrapping in 32 bits.
std::uint64_t nv12_bytes(std::uint32_t w, std::uint32_t h) {
  return std::uint64_t(w) * h + std::uint64_t(h / 2) * w;
}

}  // namespace

unit_run_status nv12_float_gain_instance::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  bind_frame_slot(context, input_frame_slot, input.frame);
  bind_frame_slot(context, output_frame_slot, output.frame);
  bind_frame_slot(context, nv12_float_gain_float_slot, gain.frame);
  return 0;
}

unit_run_status nv12_float_gain_instance::run(unit_context& context) {
  if (!input.frame || !output.frame || !gain.frame) return make_error_status_9(missing_frame_text.data());
  if (input.frame->shape().size() != 2 || gain.frame->shape().size() != 2)
    return make_error_status_9(extents_text);
  if (input.frame->pixel_format() != pixel_format_nv12 ||
      gain.frame->pixel_format() != pixel_format_float32) {
    return make_error_status_9(codes_text);
  }
  // Fewer than two extents means the output has no usable shape yet, so it takes the input's. An
  // output that is already shaped is not altered: it must match the input exactly or the run is
  // refused.
  if (output.frame->shape().size() < 2) {
    if (unit_run_status status = frame_set_format_code(*output.frame, input.frame->pixel_format());
        status < 0) {
      return log_failure(status, nv12_float_gain_source_path, 122, run_name);
    }
    if (unit_run_status status = frame_set_shape(*output.frame, input.frame->shape()); status < 0) {
      return log_failure(status, nv12_float_gain_source_path, 123, run_name);
    }
  } else if (output.frame->pixel_format() != pixel_format_nv12 ||
             output.frame->shape() != input.frame->shape()) {
    return make_error_status_9(output_text);
  }
  // Input and output have the same shape from here on, so these two figures serve for both.
  const std::uint32_t w = frame_width(*output.frame);
  const std::uint32_t h = frame_height(*output.frame);
  // The cached size is written only after the preparation succeeds, so a failed preparation is
  // tried again by the next run.
  if (w != cached_width || h != cached_height) {
    unit_run_status status =
        prepare_gpu_kernel(*this, launch, std::string(nv12_float_gain_kernel_name), output, 0, 0);
    // One failure is logged twice, first under the size update and then under the run, and the
    // second call supplies the returned status.
    if (status < 0) {
      (void)log_failure(status, nv12_float_gain_source_path, 78, size_update_name);
      return log_failure(status, nv12_float_gain_source_path, 135, run_name);
    }
    cached_width = w;
    cached_height = h;
    // Step per pixel over a span of 2: a height of 1080 gives about 0.00185 and a width of 1920
    // about 0.00104. Both depend on the size alone, so they are renewed together with the kernel.
    pitch_y = nv12_float_gain_span / static_cast<float>(h);
    pitch_x = nv12_float_gain_span / static_cast<float>(w);
  }
  // The kernel reads both NV12 frames whole and the float frame's first value.
  if (!frame_holds_bytes(*input.frame, nv12_bytes(w, h)) ||
      !frame_holds_bytes(*output.frame, nv12_bytes(w, h)) || !frame_holds_bytes(*gain.frame, sizeof(float))) {
    return make_error_status_9(memory_text);
  }
  (void)bind_device_frame(*this, input);
  (void)bind_device_frame(*this, gain);
  // The output's wrapper is kept, unlike the other two, because it is completed after the list has
  // been closed.
  std::shared_ptr<device_frame_wrapper> output_wrapper = bind_device_frame(*this, output);
  // The list still holds the previous run's closed recording; it has to be reset before commands
  // can be appended again.
  if (unit_run_status status =
          status_from_device_result(zeCommandListReset(command_list), "zeCommandListReset");
      status < 0) {
    return log_failure(status, nv12_float_gain_source_path, 154, run_name);
  }
  (void)set_kernel_args(launch.kernel, 0, input.plane0, input.plane1, gain.buffer, output.plane0,
                        output.plane1, pitch_y, pitch_x);
  (void)zeCommandListAppendLaunchKernel(command_list, launch.kernel, &launch.groups, nullptr, 0, nullptr);
  // Level Zero executes closed lists only, so the close has to succeed before the hand-over.
  if (unit_run_status status =
          status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
      status < 0) {
    return log_failure(status, nv12_float_gain_source_path, 157, run_name);
  }
  (void)port_wrapper_complete(output_wrapper);
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

}  // namespace inferium::units
