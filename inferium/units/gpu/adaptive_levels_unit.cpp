/*
 * Runs one GPU kernel per call over an input and an auxiliary frame and keeps the host state that
 * feeds it. Initialisation binds frames and slots, sizes the output planes, prepares the kernel
 * and connects the level engine; a run relies on all of these. A run either reloads its state from
 * the slots or advances it by one step: engine update, then gain and offset. Both paths then hand
 * the levels to the engine, build its tables and the reciprocals, check the frames, and record and
 * submit the command list. The levels, hold flags, gain, offset and smoothed level carry over from
 * run to run.
 */
#include "inferium/units/gpu/adaptive_levels_unit.hpp"

#include <algorithm>
#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"

namespace inferium::units {
namespace {

// Handed on through data() as a C string, which works because the view spans a whole literal with
// its terminator. A view cut from a longer text would not do here.
constexpr std::string_view missing_frame_text = "a frame is absent";
static_assert(missing_frame_text.size() == 17);
constexpr std::string_view wrong_code_text = "frame_in must have code 1";
static_assert(wrong_code_text.size() == 25);
constexpr const char* too_few_extents_text = "frame_in needs two extents";
constexpr const char* wrong_count_pattern = "level array {} does not hold 32 numbers; it is left as it was";
constexpr std::string_view prepare_name = "adaptive_levels_unit::prepare_kernel(state)";
static_assert(prepare_name.size() == 43);
constexpr std::string_view initialise_name = "adaptive_levels_unit::initialise(cx)";
static_assert(initialise_name.size() == 36);
constexpr std::string_view run_name = "adaptive_levels_unit::run(status, ctx&)";
static_assert(run_name.size() == 39);

class adaptive_levels_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, adaptive_levels_description.view());
  }
  // The non-throwing new turns a failed allocation into a null pointer, so the caller gets an
  // empty unique_ptr instead of an exception.
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) adaptive_levels_unit());
  }
};

// Registration happens while this namespace-scope object is initialised, at program start; no
// other code here calls it.
unit_registration adaptive_levels_registration = register_unit_factory(
    adaptive_levels_key,
    [] { return std::unique_ptr<processing_unit>(new (std::nothrow) adaptive_levels_kind()); },
    adaptive_levels_source_path);

// The first factor is widened before the multiplication, so the product is formed in 64 bits;
// 65536 by 65536 would wrap to 0 in 32.
std::uint64_t pixels_of(const unit_frame& frame) {
  return std::uint64_t{units::frame_width(frame)} * units::frame_height(frame);
}

// The kernel is prepared against the P frame, which has the plain height by width, not the output,
// which is larger by 2 rows and 16 columns. P gets its shape in set_up_full_size, so that must run
// first. Non-negative statuses are folded to 0.
unit_run_status prepare_levels_kernel(adaptive_levels_unit& unit) {
  unit_run_status status = prepare_gpu_kernel(unit, unit.kernel, std::string(adaptive_levels_kernel_name),
                                              unit.frames[levels_p], 0, 0);
  return status < 0 ? log_failure(status, adaptive_levels_source_path, 150, prepare_name) : 0;
}

}  // namespace

channel_levels_parameters adaptive_levels_engine_parameters() {
  channel_levels_parameters parameters{};
  // Responses from a quarter to a half of the measured step, slower for the higher channels.
  const std::uint8_t response[16] = {128, 120, 112, 104, 96, 96, 88, 88, 80, 80, 72, 72, 64, 64, 64, 64};
  // The engine picks response[i % 16], so channels 16 to 31 go through the same weights again:
  // channel 16 uses 128/256 like channel 0, channel 31 uses 64/256 like channel 15.
  std::copy(std::begin(response), std::end(response), parameters.response);
  // With a window of 20, a channel is held once its level is within 20 of the measurement and
  // released when a measurement lies more than 80 away. The gap between the two limits keeps a
  // noisy measurement from toggling the flag.
  parameters.window = 20;
  parameters.hold_settled = 1;
  parameters.monotonic = 1;
  // A slight lift of the curve between breakpoints in its lower half.
  const std::uint8_t lift[16] = {24, 24, 20, 20, 16, 16, 12, 12, 8, 8, 4, 4, 0, 0, 0, 0};
  // One byte serves 8 of the 128 curve entries: entries 0 to 15 are lifted by 24/256 of their
  // segment's rise, and entries 96 to 127 have 0 and stay straight.
  std::copy(std::begin(lift), std::end(lift), parameters.curve_lift);
  return parameters;
}

adaptive_levels_unit::adaptive_levels_unit()
    : engine(level_channel_count, adaptive_levels_engine_parameters()) {
  // The key is the same kernel name that prepare_levels_kernel passes on; the two must stay equal
  // for the sizes to belong to this kernel.
  kernel_tile_sizes.try_emplace(std::string(adaptive_levels_kernel_name), units::kernel_tile_sizes{16, 4});
}

unit_run_status adaptive_levels_unit::teardown(unit_context&) { return teardown_base(); }

unit_run_status adaptive_levels_unit::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  // The frame pointer is tested because a slot may have no frame yet. That is no error here: run
  // refuses an absent input or auxiliary frame, and check_kernel_frames an absent output.
  for (std::size_t i = 0; i < levels_frame_count; ++i) {
    bind_frame_slot(context, levels_frame_slots[i], frames[i].frame);
    if (frames[i].frame) (void)frame_set_format_code(*frames[i].frame, levels_frame_codes[i]);
  }
  // Sizing comes before kernel preparation because the preparation takes the P frame with the
  // shape set here.
  if (unit_run_status status = set_up_full_size(); status < 0) {
    return log_failure(status, adaptive_levels_source_path, 117, initialise_name);
  }
  if (unit_run_status status = prepare_levels_kernel(*this); status < 0) {
    return log_failure(status, adaptive_levels_source_path, 118, initialise_name);
  }
  if (!engine.ready()) {
    return log_failure(make_error_status_8("the channel level engine library is not available"),
                       adaptive_levels_source_path, 118, initialise_name);
  }
  // The engine's interface takes plain 64-bit integers, so the four handles are converted through
  // uintptr_t.
  std::array<std::uint64_t, 4> engine_handles{};
  for (std::size_t i = 0; i < 4; ++i) engine_handles[i] = reinterpret_cast<std::uintptr_t>(handles[i]);
  (void)engine.bind(engine_handles);
  // These five handles are kept because runs read or write them repeatedly. The remaining
  // parameter slots are looked up by name, and only when a reload asks for them.
  assign_slot_handle(manual_offset, read_slot_by_name(context, levels_manual_offset_slot));
  assign_slot_handle(manual_gain, read_slot_by_name(context, levels_manual_gain_slot));
  assign_slot_handle(offset_output, read_slot_by_name(context, levels_offset_output_slot));
  assign_slot_handle(gain_output, read_slot_by_name(context, levels_gain_output_slot));
  assign_slot_handle(reload, read_slot_by_name(context, levels_reload_slot));
  return 0;
}

// Takes the size from the input if it has exactly two non-zero extents and otherwise keeps the
// previous one, at first 482 by 272. It then shapes and binds the three outputs. Shapes are height
// first: the default size gives P and Q 272 by 482 and the output 274 by 498.
unit_run_status adaptive_levels_unit::set_up_full_size() {
  const std::shared_ptr<unit_frame>& input = frames[levels_input].frame;
  if (input && input->shape().size() == 2 && units::frame_height(*input) > 0 &&
      units::frame_width(*input) != 0) {
    frame_width = units::frame_width(*input);
    frame_height = units::frame_height(*input);
  }
  const std::vector<std::int64_t> plane_shape{frame_height, frame_width};
  for (levels_frame which : {levels_p, levels_q}) {
    if (frames[which].frame) (void)frame_set_shape(*frames[which].frame, plane_shape);
  }
  if (frames[levels_output].frame) {
    (void)frame_set_shape(*frames[levels_output].frame,
                          {std::int64_t{frame_height} + 2, std::int64_t{frame_width} + 16});
  }
  // Binding follows the shaping, so the buffers belong to frames of the new size. The two input
  // frames are bound in run instead.
  for (levels_frame which : {levels_p, levels_q, levels_output}) bind_frame_buffer(*this, frames[which]);
  return 0;
}

// Replaces the array as a whole or not at all: a slot with, say, 31 numbers is logged and leaves
// all 32 old values in place. The caller gets no error, so a reload carries on with the old array.
void adaptive_levels_unit::read_level_array(unit_context& context, std::string_view name,
                                            channel_levels& destination) {
  std::vector<std::int32_t> values;
  config_ints_from_doubles(read_slot_by_name(context, name), values);
  if (values.size() == destination.size()) {
    std::copy(values.begin(), values.end(), destination.begin());
  } else if (unit_log_min_level() <= 4) {
    log_with_text_view(4, {}, wrong_count_pattern, name);
  }
}

// The integers are published as doubles because the two output slots are declared as doubles. A
// slot without a value is skipped.
void adaptive_levels_unit::publish_control_values() {
  if (double* value = slot_value_double(gain_output)) *value = static_cast<double>(gain);
  if (double* value = slot_value_double(offset_output)) *value = static_cast<double>(offset);
}

// With auto_mode 0 the manual slots are copied as they are, and a slot without a value keeps the
// last gain or offset. Otherwise one step of the control loop runs on the current levels, so the
// levels must be updated before this call.
unit_run_status adaptive_levels_unit::update_control_values() {
  if (auto_mode == 0) {
    if (std::int32_t* value = slot_value_int(manual_gain)) gain = *value;
    if (std::int32_t* value = slot_value_int(manual_offset)) offset = *value;
  } else {
    // The initialiser is positional and must follow the member order of levels_control_state. All
    // six are 32-bit integers, so a swapped pair would still compile.
    levels_control_state state{scale_shift, update_b, headroom_factor, smoothed_level, gain, offset};
    // The scale shift was checked when it was read: the loop cannot refuse it here.
    (void)units::update_control_values(state, levels);
    // Only the three values that the step moves are copied back; the scale shift, update_b and the
    // headroom factor are inputs to it.
    smoothed_level = state.smoothed_level;
    gain = state.gain;
    offset = state.offset;
  }
  publish_control_values();
  return 0;
}

// Guards the launch, because the kernel gets bare buffer addresses without sizes. The inputs must
// have exactly the stored height by width with 2-byte elements; the outputs are compared by total
// bytes. At 482 by 272 the output needs 2 * 498 * 274 = 272904 bytes, and P and Q need 131104
// each.
unit_run_status adaptive_levels_unit::check_kernel_frames() const {
  const std::uint64_t pixels = std::uint64_t{frame_width} * frame_height;
  for (levels_frame which : {levels_input, levels_aux}) {
    // Dereferenced without a test because run has already refused a missing input or auxiliary
    // frame. The outputs have had no such test, so the loop below starts with one.
    const unit_frame& frame = *frames[which].frame;
    if (frame.shape() != std::vector<std::int64_t>{frame_height, frame_width} ||
        frame_element_size(frame) != 2 || !frame_holds_bytes(frame, 2 * pixels) ||
        frames[which].buffer == nullptr) {
      return make_error_status_9("frame {} needs frame_in's 16-bit shape", levels_frame_slots[which]);
    }
  }
  const std::uint64_t out_pixels = (std::uint64_t{frame_width} + 16) * (std::uint64_t{frame_height} + 2);
  const std::pair<levels_frame, std::uint64_t> outputs[] = {
      {levels_output, 2 * out_pixels}, {levels_p, pixels}, {levels_q, pixels}};
  for (const auto& [which, bytes] : outputs) {
    const frame_binding& binding = frames[which];
    const std::int64_t element = which == levels_output ? 2 : 1;
    if (!binding.frame || frame_element_size(*binding.frame) != element ||
        pixels_of(*binding.frame) * static_cast<std::uint64_t>(element) != bytes ||
        !frame_holds_bytes(*binding.frame, bytes) || binding.buffer == nullptr) {
      return make_error_status_7("output frame {} cannot hold its plane", levels_frame_slots[which]);
    }
  }
  // The kernel arguments for both tables are sized from this count, and 32 entries of 4 bytes make
  // the 128 bytes required here.
  if (engine.count() * 4 != 128)
    return make_error_status_8("the level engine's tables do not have 32 entries");
  return 0;
}

unit_run_status adaptive_levels_unit::run(unit_context& context) {
  if (!frames[levels_input].frame || !frames[levels_aux].frame)
    return make_error_status_9(missing_frame_text.data());
  const unit_frame& input = *frames[levels_input].frame;
  if (input.shape().size() < 2) return make_error_status_9(too_few_extents_text);
  if (input.pixel_format() != pixel_format_yuv420) return make_unit_status(-6, wrong_code_text);
  if (!engine.ready()) return make_error_status_8("the channel level engine library is not available");
  for (levels_frame which : {levels_input, levels_aux}) bind_frame_buffer(*this, frames[which]);
  const std::int32_t* reload_value = slot_value_int(reload);
  // A non-zero request makes this run a reload: the state comes from the slots and neither the
  // engine update nor the control step runs. The kernel is still launched, with the reloaded
  // levels.
  if (reload_value && *reload_value != 0) {
    const std::uint64_t* shift = slot_value_uint64(read_slot_by_name(context, levels_scale_shift_slot));
    // The loop shifts by 17 - s and s - 5: a scale shift outside 0 to 31 would shift past the word.
    if (shift &&
        check_scale_shift(static_cast<std::int64_t>(std::min<std::uint64_t>(*shift, INT32_MAX))) != 0) {
      return make_error_status_3("scale shift {} lies outside 0 to 31", *shift);
    }
    read_level_array(context, levels_array_slot, levels);
    read_level_array(context, levels_flags_slot, channel_flags);
    if (shift) scale_shift = static_cast<std::int32_t>(*shift);
    const std::pair<std::string_view, std::int32_t*> integers[] = {
        {levels_update_a_slot, &update_a}, {levels_update_b_slot, &update_b}, {levels_auto_slot, &auto_mode}};
    for (const auto& [name, field] : integers) {
      if (std::int32_t* value = slot_value_int(read_slot_by_name(context, name))) *field = *value;
    }
    // The manual values are loaded in automatic mode too, where they are the gain and offset from
    // which the loop continues on the next run.
    if (std::int32_t* value = slot_value_int(manual_gain)) gain = *value;
    if (std::int32_t* value = slot_value_int(manual_offset)) offset = *value;
    if (std::int32_t* value = slot_value_int(read_slot_by_name(context, levels_headroom_slot))) {
      headroom_factor = *value;
    }
    if (std::int32_t* value = slot_value_int(read_slot_by_name(context, levels_smoothed_slot))) {
      smoothed_level = *value;
    }
    publish_control_values();
  } else {
    // An update_b of 0 or less freezes the levels and flags, yet the control step below still runs
    // on the frozen levels.
    if (update_b > 0) {
      for (std::int32_t i = 0; i < level_channel_count; ++i) {
        // Any non-zero reloaded flag is reduced to 1 before the engine sees it. The value is
        // stored again after the call, so that a held channel is still held in the next run.
        std::int32_t flag = channel_flags[static_cast<std::size_t>(i)] != 0 ? 1 : 0;
        (void)engine.update_channel(i, update_a, update_b, flag);
        levels[static_cast<std::size_t>(i)] = level_from_engine_result(engine.result(i));
        channel_flags[static_cast<std::size_t>(i)] = flag;
      }
    }
    (void)update_control_values();
    if (unit_log_min_level() <= 0) log_text(0, {}, "adaptive levels: levels and flags updated");
  }
  (void)engine.set_levels(levels);
  (void)engine.execute(0);
  // Computed from the same levels as the tables, so both kernel inputs agree. A level of 1024
  // gives 1048576 / 1024 = 1024, 4095 gives 256, and 256 gives 4096, which is clamped to 4095.
  reciprocals = level_reciprocals(levels);
  // A changed input size needs new output shapes first and then a newly prepared kernel. An input
  // with more than two extents leaves the stored size alone and is refused by check_kernel_frames.
  if (units::frame_width(input) != frame_width || units::frame_height(input) != frame_height) {
    if (unit_run_status status = set_up_full_size(); status < 0) {
      return log_failure(status, adaptive_levels_source_path, 443, run_name);
    }
    if (unit_run_status status = prepare_levels_kernel(*this); status < 0) {
      return log_failure(status, adaptive_levels_source_path, 444, run_name);
    }
  }
  for (levels_frame which : {levels_p, levels_q, levels_output}) bind_frame_buffer(*this, frames[which]);
  // Placed before the command list is reset, so a refused frame ends the run with nothing
  // recorded.
  if (unit_run_status status = check_kernel_frames(); status < 0) return status;
  if (kernel.kernel == nullptr) return make_error_status_8("the levels kernel was never obtained");
  (void)zeCommandListReset(command_list);
  const std::int32_t count = engine.count();
  const std::size_t table_bytes = static_cast<std::size_t>(std::max(count, 0)) * 4;
  // Six values starting at index 0 take arguments 0 to 5; the tables follow at 6 and 7, and the
  // last three values take 8 to 10. Inserting an argument shifts all later indexes.
  ze_result_t result = set_kernel_args(kernel.kernel, 0, frames[levels_input].buffer,
                                       frames[levels_output].buffer, frames[levels_aux].buffer,
                                       frames[levels_p].buffer, frames[levels_q].buffer, reciprocals);
  if (result == ZE_RESULT_SUCCESS) {
    // Tables are passed by value, table_bytes long, with the engine's second array before its
    // first. Each step runs only if the one before succeeded, so the logged index is the first
    // that failed.
    result = zeKernelSetArgumentValue(kernel.kernel, 6, table_bytes, engine.second_array());
    if (result != ZE_RESULT_SUCCESS) detail::log_failed_argument(6);
  }
  if (result == ZE_RESULT_SUCCESS) {
    result = zeKernelSetArgumentValue(kernel.kernel, 7, table_bytes, engine.first_array());
    if (result != ZE_RESULT_SUCCESS) detail::log_failed_argument(7);
  }
  if (result == ZE_RESULT_SUCCESS) {
    (void)set_kernel_args(kernel.kernel, 8, engine.table_value(), frame_width, frame_height);
  }
  (void)zeCommandListAppendLaunchKernel(command_list, kernel.kernel, &kernel.groups, nullptr, 0, nullptr);
  (void)zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr);
  // Level Zero accepts a command list for execution only after it is closed, so a failed close
  // ends the run before submission.
  const unit_run_status closed =
      status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
  if (closed < 0) return log_failure(closed, adaptive_levels_source_path, 449, run_name);
  std::shared_ptr<device_frame_wrapper> output =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(frames[levels_output].frame));
  (void)port_wrapper_complete(output);
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

}  // namespace inferium::units
