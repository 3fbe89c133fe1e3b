/*
 * Records three dependent GPU kernel launches into one command list and hands that list to the
 * context for execution. Setup binds the frame and parameter slots, derives the half size from the
 * reference frame, shapes the half-size frames and then prepares the kernels, in that order,
 * because the kernels are prepared against those frames. A run takes the frame addresses again,
 * reloads the parameters, repeats the half-size setup when the halved reference size has changed,
 * and checks the frames before it records anything. The half size, output stride and
 * alternate-frame choice pass between these steps through members.
 */
#include "inferium/units/gpu/three_stage_frame_unit.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/gpu/three_stage_parameters.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view missing_frame_text = "a frame is absent";
static_assert(missing_frame_text.size() == 17);
constexpr std::string_view wrong_code_text = "frame_in must have code 1";
static_assert(wrong_code_text.size() == 25);
constexpr std::string_view initialise_name = "three_stage_frame_unit::initialise";
static_assert(initialise_name.size() == 34);
constexpr std::string_view run_name = "three_stage_frame_unit::run(out, ctx)";
static_assert(run_name.size() == 37);
constexpr std::string_view prepare_name = "three_stage_frame_unit::prepare_kernels()";
static_assert(prepare_name.size() == 41);

// The stages program: a host program image naming the three kernels of this unit and the kernel of
// the adaptive-levels unit, which feeds this unit its gains; padded to its size.
constexpr std::string_view stages_program_name = "stage_and_levels_v1";
static_assert(stages_program_name.size() == 19);
constexpr std::string_view stages_program_metadata =
    R"({"program":"stage_and_levels_v1","kernels":4,"device":"host GPU","note":"three stages and levels"})";
static_assert(stages_program_metadata.size() == 98);
constexpr std::size_t stages_program_size = 933'472;
// The literal is far shorter than the array, so the language fills the remaining bytes with zeros;
// the size passed to make_program_entry includes them.
alignas(16) const char stages_program_image[stages_program_size] =
    "inferium program 1\n"
    "kernel three_stage_half_size_tiles\n"
    "kernel three_stage_updates\n"
    "kernel three_stage_out_tiles\n"
    "kernel levels_curve_map_tiles\n"
    "end\n";

unit_registration stages_program_registration = register_shared_unit_factory(
    stages_program_name,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{stages_program_name, stages_program_metadata,
                                                      stages_program_image, stages_program_size});
    },
    "");

// Holds no state, so instances share nothing through it. Objects are created with nothrow new: a
// failed allocation gives an empty pointer that the caller has to test.
class three_stage_frame_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, three_stage_description.view());
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) three_stage_frame_unit());
  }
};

unit_registration three_stage_registration = register_unit_factory(
    three_stage_key,
    [] { return std::unique_ptr<processing_unit>(new (std::nothrow) three_stage_frame_kind()); },
    three_stage_source_path);

// Converts towards zero and saturates: -2.7 gives -2 and 3e9 gives 2147483647. NaN and infinities
// give 0. The clamp comes before the cast because casting an out-of-range double to an integer is
// undefined.
std::int32_t truncated_int32(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Entries the slot does not supply stay 0, so {5.9, -1.2} becomes {5, -1, 0, 0} and a slot without
// doubles gives four zeros. Entries after the fourth are ignored.
std::array<std::int32_t, 4> first_four(const slot_handle& slot) {
  std::array<std::int32_t, 4> out{};
  if (const std::vector<double>* values = slot_value_doubles(slot)) {
    for (std::size_t k = 0; k < 4 && k < values->size(); ++k) out[k] = truncated_int32((*values)[k]);
  }
  return out;
}

// Also serves as the null check: an absent frame gives false, so callers may dereference the frame
// after a true result.
bool two_extents(const std::shared_ptr<unit_frame>& frame) { return frame && frame->shape().size() == 2; }

// The width is widened before the multiplication, so the product is formed in 64 bits.
std::uint64_t pixels_of(const unit_frame& frame) {
  return std::uint64_t{frame_width(frame)} * frame_height(frame);
}

}  // namespace

// Tile sizes are paired with kernel names by index, so the two lists must be reordered together.
three_stage_frame_unit::three_stage_frame_unit() {
  const units::kernel_tile_sizes tiles[3] = {{8, 6}, {16, 4}, {8, 2}};
  for (std::size_t i = 0; i < 3; ++i)
    kernel_tile_sizes.try_emplace(std::string(three_stage_kernel_names[i]), tiles[i]);
}

unit_run_status three_stage_frame_unit::teardown(unit_context&) { return teardown_base(); }

// Stops at the first failing step. Absent frames are tolerated here and rejected by run, which
// lets the unit be initialised before its frames are connected.
unit_run_status three_stage_frame_unit::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  for (std::size_t i = 0; i < stage_frame_count; ++i) {
    bind_frame_slot(context, three_stage_frame_slots[i], frames[i].frame);
    if (frames[i].frame) (void)frame_set_format_code(*frames[i].frame, three_stage_frame_codes[i]);
  }
  for (std::size_t i = 0; i < stage_parameter_count; ++i) {
    assign_slot_handle(parameters[i], read_slot_by_name(context, three_stage_parameter_slots[i]));
    // Relies on the three vector parameters being first in the enum. The slot's own vector is
    // resized in place: shorter ones gain zeros and longer ones lose their tail.
    if (i <= stage_vector_c) {
      if (std::vector<double>* values = slot_value_doubles(parameters[i])) values->resize(4);
    }
  }
  if (unit_run_status status = set_up_half_size(); status < 0) {
    return log_failure(status, three_stage_source_path, 158, initialise_name);
  }
  if (unit_run_status status = prepare_three_kernels(); status < 0) {
    return log_failure(status, three_stage_source_path, 159, initialise_name);
  }
  return 0;
}

// Called by initialise, and again by run when the reference's halved size differs from the stored
// one. It has to precede prepare_three_kernels, which uses the bindings refreshed here.
unit_run_status three_stage_frame_unit::set_up_half_size() {
  const std::shared_ptr<unit_frame>& reference = frames[stage_reference].frame;
  // Without a usable reference the previous half size stays, at first the member defaults. Odd
  // extents round down: a reference of 1081 x 1921 (height x width) gives 540 x 960.
  if (two_extents(reference) && frame_height(*reference) > 0 && frame_width(*reference) != 0) {
    half_width = frame_width(*reference) / 2u;
    half_height = frame_height(*reference) / 2u;
  }
  // Shapes list the height first, then the width.
  const std::vector<std::int64_t> half_shape{half_height, half_width};
  for (three_stage_frame which : {stage_half, stage_preview, stage_motion, stage_level}) {
    if (frames[which].frame) (void)frame_set_shape(*frames[which].frame, half_shape);
  }
  // Binding follows the reshaping, because an address taken earlier could refer to memory the
  // frame no longer uses.
  for (three_stage_frame which : {stage_half, stage_preview, stage_motion, stage_level}) {
    bind_frame_buffer(*this, frames[which]);
  }
  return 0;
}

// The three frames given here are half-size ones, so this must be repeated whenever the half size
// changes. A failure leaves the later kernels unprepared, which is why run tests the kernel
// handles.
unit_run_status three_stage_frame_unit::prepare_three_kernels() {
  constexpr std::int32_t lines[3] = {180, 181, 183};
  const three_stage_frame sources[3] = {stage_half, stage_preview, stage_motion};
  for (std::size_t i = 0; i < 3; ++i) {
    unit_run_status status = prepare_gpu_kernel(*this, kernels[i], std::string(three_stage_kernel_names[i]),
                                                frames[sources[i]], 0, 0);
    if (status < 0) return log_failure(status, three_stage_source_path, lines[i], prepare_name);
  }
  return 0;
}

// Appends copies that execute later with the list, so the host planes are members: they must stay
// allocated and unchanged until the device has read them. Call it between the reset and the close
// of the list.
unit_run_status three_stage_frame_unit::reset_state_frames() {
  // One byte per pixel: the default 482 x 272 gives 131104 bytes for each plane.
  const std::size_t n = std::size_t{half_width} * half_height;
  // The planes follow the half size: a larger size would make the copies read past them.
  if (zero_plane.size() != n) zero_plane.assign(n, 0);
  if (mid_plane.size() != n) mid_plane.assign(n, 128);
  // The host device reaches the state frames as device memory, not as images: the planes are
  // copied into that memory (the whole frame, as an image copy without region would).
  (void)zeCommandListAppendMemoryCopy(command_list, frames[stage_motion].buffer, zero_plane.data(), n,
                                      nullptr, 0, nullptr);
  (void)zeCommandListAppendMemoryCopy(command_list, frames[stage_level].buffer, mid_plane.data(), n, nullptr,
                                      0, nullptr);
  (void)zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr);
  return 0;
}

// The kernel's arguments must be set before this call, since the append captures them. The barrier
// makes later launches wait for this one: the second kernel reads the first one's preview frame,
// and the third reads the state frames.
void three_stage_frame_unit::record(kernel_launch_state& state) {
  (void)zeCommandListAppendLaunchKernel(command_list, state.kernel, &state.groups, nullptr, 0, nullptr);
  (void)zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr);
}

// What the host kernels read and write must exist: 16-bit full-size frames of D's shape, 16-bit
// and 8-bit half-size frames of the half size and an output that holds J's rows at its stride. The
// kernels cover the frames in whole tiles and stop at the frames' last rows and columns, so any
// size of D with a half size of at least 1 x 1 is served.
unit_run_status three_stage_frame_unit::check_kernel_frames() const {
  // A reference one pixel wide or high halves to 0. The message may dereference the reference
  // because run has already required it to have two extents.
  if (half_width == 0 || half_height == 0) {
    return make_error_status_3(
        "frame {} of {} x {} has no half-size pixel", three_stage_frame_slots[stage_reference],
        frame_height(*frames[stage_reference].frame), frame_width(*frames[stage_reference].frame));
  }
  const std::vector<std::int64_t> full_shape = frames[stage_reference].frame->shape();
  // Catches a reference with a zero extent, for which set_up_half_size kept the old size: a height
  // of 0 against a stored half height of 272 is refused here.
  if (full_shape[0] / 2 != std::int64_t{half_height} || full_shape[1] / 2 != std::int64_t{half_width}) {
    return make_error_status_3("the host kernels need frame_refer of twice the half size, {} x {}",
                               2 * half_height, 2 * half_width);
  }
  for (three_stage_frame which : {stage_source, stage_recent, stage_detail, stage_guide, stage_alternate}) {
    // An alternate frame that is not in use may have any shape or be absent, since its buffer is
    // not passed to a kernel.
    if (which == stage_alternate && !use_alternative) continue;
    const std::shared_ptr<unit_frame>& frame = frames[which].frame;
    // The null test comes first so that the later operands can dereference the frame. At 1080 x
    // 1920 the frame must hold 4147200 bytes.
    if (!frame || frame->shape() != full_shape || frame_element_size(*frame) != 2 ||
        !frame_holds_bytes(*frame, 2 * pixels_of(*frame)) || frames[which].buffer == nullptr) {
      return make_error_status_9("frame {} needs frame_refer's 16-bit shape", three_stage_frame_slots[which]);
    }
  }
  // The reference supplies the shape the others are compared with, so it needs just the storage,
  // element-size and buffer tests.
  if (!frame_holds_bytes(*frames[stage_reference].frame, 2 * pixels_of(*frames[stage_reference].frame)) ||
      frame_element_size(*frames[stage_reference].frame) != 2 || frames[stage_reference].buffer == nullptr) {
    return make_error_status_9("frame {} needs frame_refer's 16-bit shape",
                               three_stage_frame_slots[stage_reference]);
  }
  const std::uint64_t half_pixels = std::uint64_t{half_width} * half_height;
  for (three_stage_frame which : {stage_half, stage_preview, stage_motion, stage_level}) {
    const std::shared_ptr<unit_frame>& frame = frames[which].frame;
    // The half frame has two bytes per element, the preview and both state frames one.
    const std::int64_t element = which == stage_half ? 2 : 1;
    if (!frame || frame_element_size(*frame) != element || pixels_of(*frame) != half_pixels ||
        !frame_holds_bytes(*frame, half_pixels * static_cast<std::uint64_t>(element)) ||
        frames[which].buffer == nullptr) {
      return make_error_status_7("frame {} cannot hold the half-size plane", three_stage_frame_slots[which]);
    }
  }
  const unit_frame& output = *frames[stage_output].frame;
  const std::uint64_t rows = frame_height(*frames[stage_guide].frame);
  // The last row needs its width but not the full stride. With 1080 rows, width 1920 and stride
  // 2048 that is 2 * (1079 * 2048 + 1920) = 4423424 bytes. The test for zero rows must precede the
  // size, because rows - 1 would wrap.
  if (frame_element_size(output) != 2 || output_row_stride < output_width || rows == 0 ||
      !frame_holds_bytes(output, 2 * ((rows - 1) * static_cast<std::uint64_t>(output_row_stride) +
                                      static_cast<std::uint64_t>(output_width))) ||
      frames[stage_output].buffer == nullptr) {
    return make_error_status_7("output frame {} cannot hold the output",
                               three_stage_frame_slots[stage_output]);
  }
  return 0;
}

// Every early return up to the kernel-handle test happens before the command list is reset, so a
// rejected run leaves the recorded list as it was. Bindings and parameter fields may already have
// changed by then.
unit_run_status three_stage_frame_unit::run(unit_context& context) {
  // Passing data() works because the view covers a whole string literal, which ends in a null
  // character.
  if (!frames[stage_source].frame || !frames[stage_preview].frame)
    return make_error_status_9(missing_frame_text.data());
  if (frames[stage_source].frame->pixel_format() != pixel_format_yuv420) {
    return make_unit_status(-6, wrong_code_text);
  }
  // Frames the kernels take extents of must have two (the remainders and the half size use them).
  for (three_stage_frame which : {stage_half, stage_reference, stage_detail, stage_guide, stage_output}) {
    // The output just has to exist at this point: if it lacks two extents, it takes the guide
    // frame's shape below.
    if (which == stage_output) {
      if (!frames[which].frame) return make_error_status_9(missing_frame_text.data());
      continue;
    }
    if (!two_extents(frames[which].frame)) {
      return make_error_status_9("frame {} needs two extents", three_stage_frame_slots[which]);
    }
  }
  // These need no more than to exist here; check_kernel_frames tests their sizes once they are
  // bound.
  for (three_stage_frame which : {stage_recent, stage_motion, stage_level}) {
    if (!frames[which].frame) return make_error_status_9(missing_frame_text.data());
  }
  // Frame memory may move between runs (a reshaped frame): the addresses are taken at every run.
  for (three_stage_frame which : {stage_source, stage_recent, stage_reference, stage_detail, stage_guide}) {
    bind_frame_buffer(*this, frames[which]);
  }
  const bool* requested = slot_value_bool(parameters[stage_alternate_request]);
  // A request without a two-extent alternate frame is not an error: the run falls back to the
  // detail frame. An empty request slot counts as false.
  use_alternative = requested && *requested && two_extents(frames[stage_alternate].frame);
  if (use_alternative) bind_frame_buffer(*this, frames[stage_alternate]);
  unit_frame& output = *frames[stage_output].frame;
  if (output.shape().size() != 2) {
    (void)frame_set_kind_code(output, 1);
    (void)frame_set_shape(output, frames[stage_guide].frame->shape());
  }
  // Must follow the possible reshape above, so that the address belongs to the output's final
  // memory.
  bind_frame_buffer(*this, frames[stage_output]);
  std::shared_ptr<device_frame_wrapper> output_wrapper =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(frames[stage_output].frame));
  const std::int64_t element = frame_element_size(output);
  const unit_result_value<std::int64_t> pitch = port_row_pitch(output_wrapper);
  // A failed, missing or zero pitch becomes 0, which selects the fallback to the output width
  // below.
  const std::uint64_t pitch_bytes = pitch.status >= 0 && pitch.value && *pitch.value > 0 ? *pitch.value : 0;
  // Converts the pitch from bytes to elements: 4096 bytes at 2 bytes per element give 2048. An
  // element size of 0 avoids the division and gives 0.
  output_row_stride = static_cast<std::int32_t>(std::min<std::uint64_t>(
      element > 0 ? pitch_bytes / static_cast<std::uint64_t>(element) : 0, INT32_MAX));
  output_width = frame_width(*frames[stage_guide].frame);
  if (output_row_stride == 0) output_row_stride = output_width;
  const std::pair<three_stage_parameter, std::int32_t*> integers[] = {
      {stage_gain_a, &gain_a},
      {stage_gain_b, &gain_b},
      {stage_first_value_1, &first_kernel_value_1},
      {stage_first_value_2, &first_kernel_value_2},
      {stage_second_value_3, &second_kernel_value_3},
      {stage_second_value_1, &second_kernel_value_1},
      {stage_second_value_2, &second_kernel_value_2}};
  // A slot without an integer leaves its field alone, so the value of the previous run, or the
  // initial 0, stays in force.
  for (const auto& [which, field] : integers) {
    if (std::int32_t* value = slot_value_int(parameters[which])) *field = *value;
  }
  const unit_frame& reference = *frames[stage_reference].frame;
  // Compares halved sizes, so a width going from 1920 to 1921 causes no new setup, while 1920 to
  // 1280 changes the half width from 960 to 640 and does. The frames are reshaped before the
  // kernels are prepared again.
  if (frame_width(reference) / 2u != half_width || frame_height(reference) / 2u != half_height) {
    if (unit_run_status status = set_up_half_size(); status < 0) {
      return log_failure(status, three_stage_source_path, 484, run_name);
    }
    if (unit_run_status status = prepare_three_kernels(); status < 0) {
      return log_failure(status, three_stage_source_path, 485, run_name);
    }
  }
  for (three_stage_frame which : {stage_half, stage_preview, stage_motion, stage_level}) {
    bind_frame_buffer(*this, frames[which]);
  }
  // Placed after the bindings, the stride and the alternate choice are final, because the check
  // reads all of them.
  if (unit_run_status status = check_kernel_frames(); status < 0) return status;
  for (const kernel_launch_state& state : kernels) {
    if (state.kernel == nullptr) return make_error_status_8("a three-stage kernel was never obtained");
  }
  (void)zeCommandListReset(command_list);
  {
    const frame_binding& half = frames[stage_half];
    const std::int32_t tile_w = static_cast<std::int32_t>(kernels[0].tile_width);
    const std::int32_t tile_h = static_cast<std::int32_t>(kernels[0].tile_height);
    const std::int32_t h = frame_height(*half.frame), w = frame_width(*half.frame);
    // Size of the last tile plus 1, where an exact fit counts as a full tile instead of 0. For a
    // tile height of 8, h = 270 gives 6 + 1 = 7 and h = 272 gives 8 + 1 = 9.
    const std::int32_t remainder_y = (h % tile_h == 0 ? tile_h : h % tile_h) + 1;
    const std::int32_t remainder_x = (w % tile_w == 0 ? tile_w : w % tile_w) + 1;
    (void)set_kernel_args(kernels[0].kernel, 0, frames[stage_source].buffer, half.buffer,
                          frames[stage_preview].buffer, first_kernel_value_1, first_kernel_value_2,
                          remainder_y, remainder_x);
    record(kernels[0]);
  }
  const bool* reset = slot_value_bool(parameters[stage_reset]);
  // A reset replaces the second kernel for this run, so the third kernel reads the constant
  // planes. An empty reset slot means no reset.
  if (reset && *reset) {
    (void)reset_state_frames();
  } else {
    const second_kernel_vectors vectors = make_second_kernel_vectors(
        gain_a, gain_b, first_four(parameters[stage_vector_a]), first_four(parameters[stage_vector_b]),
        first_four(parameters[stage_vector_c]));
    (void)set_kernel_args(kernels[1].kernel, 0, frames[stage_recent].buffer, frames[stage_reference].buffer,
                          frames[stage_preview].buffer, frames[stage_motion].buffer,
                          frames[stage_level].buffer, vectors.p, vectors.q, gain_a, gain_b,
                          second_kernel_value_1, second_kernel_value_2, second_kernel_value_3);
    record(kernels[1]);
  }
  {
    const std::int32_t n = 1 << block_shift;
    // A block spans n tiles per side, which is 4 with the default shift of 2.
    const std::int32_t block_w = static_cast<std::int32_t>(kernels[2].tile_width) * n;
    const std::int32_t block_h = static_cast<std::int32_t>(kernels[2].tile_height) * n;
    // The height comes from the guide and the width from the detail frame; check_kernel_frames has
    // established that both have the reference's shape.
    const std::int32_t jh = frame_height(*frames[stage_guide].frame);
    const std::int32_t hw = frame_width(*frames[stage_detail].frame);
    // Same scheme as for the first kernel, but counted in blocks and with 2 added: for a block
    // height of 32, jh = 1080 gives 24 + 2 = 26 and jh = 1088 gives 32 + 2 = 34.
    const std::int32_t remainder_y = (jh % block_h == 0 ? block_h : jh % block_h) + 2;
    const std::int32_t remainder_x = (hw % block_w == 0 ? block_w : hw % block_w) + 2;
    // Without an alternate the detail buffer is passed twice, so the argument is still a checked
    // address; the flag tells the kernel which case applies.
    void* alternative = use_alternative ? frames[stage_alternate].buffer : frames[stage_detail].buffer;
    const std::uint8_t alternative_flag = use_alternative ? 1 : 0;
    (void)set_kernel_args(kernels[2].kernel, 0, frames[stage_detail].buffer, alternative,
                          frames[stage_guide].buffer, frames[stage_motion].buffer, frames[stage_level].buffer,
                          frames[stage_output].buffer, remainder_y, remainder_x, alternative_flag,
                          output_width, output_row_stride);
    record(kernels[2]);
  }
  // A list must be closed before it can be executed, so a failed close ends the run without
  // handing the list over.
  const unit_run_status closed =
      status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
  if (closed < 0) return log_failure(closed, three_stage_source_path, 499, run_name);
  (void)port_wrapper_complete(output_wrapper);
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

}  // namespace inferium::units
