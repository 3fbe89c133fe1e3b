/*
 * Merges a primary frame with a second and an optional third one by recording up to eight kernel
 * launches on a command list and handing the list to the context. initialise allocates the shared
 * buffers, binds slots, sets the plane shapes and prepares the kernels; run repeats the last two
 * steps when the size or scale factor changes. Gains and offsets come from slots in manual mode
 * and otherwise from the previous run's sums. The fit state therefore carries over between runs,
 * and run must adapt from the old sums before its launches clear them and add new reductions.
 */
#include "inferium/units/gpu/multi_frame_merge_unit.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view missing_frame_text = "a frame is absent";
static_assert(missing_frame_text.size() == 17);
constexpr std::string_view wrong_code_pattern = "primary frame has code {}";
// The length counts the two braces of the placeholder, so the assertion concerns the pattern and
// not the formatted message.
static_assert(wrong_code_pattern.size() == 25);
constexpr const char* too_few_extents_text = "the primary frame needs two extents";
constexpr const char* no_wrapper_pattern = "frame {} unwrapped";
constexpr const char* no_pointer_text = "a frame has no device memory";
constexpr const char* second_stride_pattern =
    "the second frame's row stride {} differs from the primary's {}";
constexpr const char* third_stride_pattern = "the third frame's row stride {} differs from the primary's {}";
constexpr const char* wrong_count_pattern = "value {} does not hold four numbers";
constexpr const char* wrong_slot_count_text = "a four-value slot of the merge does not hold four numbers";
constexpr const char* no_sums_text = "the reduction's fit has no shared sums buffer";
constexpr std::string_view no_sums_pattern = "no shared sums buffer ({} bytes)";
static_assert(no_sums_pattern.size() == 32);

constexpr std::string_view fit_file_text =
    "inferium/units/gpu/multi_frame_merge_unit.cpp (fit sums: shared mem)";
static_assert(fit_file_text.size() == 68);
constexpr std::string_view fit_allocate_name = "multi_frame_merge_unit::allocate_fit_sums(b)";
static_assert(fit_allocate_name.size() == 44);
constexpr std::string_view initialise_name = "multiframe_merge_unit::initialise()";
static_assert(initialise_name.size() == 35);
constexpr std::string_view run_name = "multi_frame_merge_unit::run(status, c)";
static_assert(run_name.size() == 38);
constexpr std::string_view prepare_name = "multi_frame_merge_unit::prepare_kernels(s)";
static_assert(prepare_name.size() == 42);

// The merge program: a host program image naming its six kernels, padded to its size. Its entry is
// the one registered under "dol_lite", a key that differs from the program's own name.
constexpr std::string_view merge_program_key = "dol_lite";
constexpr std::string_view merge_program_name = "mf_merge";
static_assert(merge_program_name.size() == 8);
constexpr std::string_view merge_program_metadata =
    R"({"program":"mf_merge","kernels":6,"device":"host GPU","note":"merging three captures"})";
static_assert(merge_program_metadata.size() == 86);
constexpr std::size_t merge_program_size = 2'771'888;
// The array is far longer than its text; the language fills everything after the literal with zero
// bytes, and the whole size is passed on to the program entry.
alignas(16) const char merge_program_image[merge_program_size] =
    "inferium program 1\n"
    "kernel merge_second_frame_tiles\n"
    "kernel merge_primary_frame_tiles\n"
    "kernel merge_third_frame_and_sums\n"
    "kernel merge_planes_blocks\n"
    "kernel merge_sums_row_total\n"
    "kernel merge_sums_all_total\n"
    "end\n";

// The registration is the initialiser of a namespace-scope object, so it happens when the program
// or library is loaded, without a call from the unit.
unit_registration merge_program_registration = register_shared_unit_factory(
    merge_program_key,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{merge_program_name, merge_program_metadata,
                                                      merge_program_image, merge_program_size});
    },
    "");

class multi_frame_merge_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, multi_frame_merge_description.view());
  }
  std::unique_ptr<unit_instance> create_instance() override {
    // The non-throwing new turns a failed allocation into an empty pointer, which the caller has
    // to test for. An exception from the constructor itself would still pass through.
    return std::unique_ptr<unit_instance>(new (std::nothrow) multi_frame_merge_unit());
  }
};

unit_registration multi_frame_merge_registration = register_unit_factory(
    multi_frame_merge_key,
    [] { return std::unique_ptr<processing_unit>(new (std::nothrow) multi_frame_merge_kind()); },
    multi_frame_merge_source_path);

// Tile sizes of the six kernels: the three frame kernels 32 x 8, the merge 16 x 4, the reductions 4 x 6.
constexpr std::array<kernel_tile_sizes, 6> merge_tiles{kernel_tile_sizes{32, 8}, kernel_tile_sizes{32, 8},
                                                       kernel_tile_sizes{32, 8}, kernel_tile_sizes{16, 4},
                                                       kernel_tile_sizes{4, 6},  kernel_tile_sizes{4, 6}};

// Rounds the quotient up, so 540 rows in tiles of 4 give 135 and 541 give 136. A zero a gives 0; b
// must not be 0, and a + b - 1 must not wrap.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// Fractions are cut toward zero, so -2.9 becomes -2. The clamp comes before the cast because
// converting an out-of-range double to an integer is undefined; NaN and the infinities give 0.
std::int32_t truncated_int32(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// A null value means that the slot holds no number of this type, and the caller's current value is
// kept. Larger numbers saturate at UINT32_MAX instead of losing their upper bits.
std::uint32_t uint32_of(const std::uint64_t* value, std::uint32_t otherwise) {
  return value ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, UINT32_MAX)) : otherwise;
}

// The fit's debug lines: per fitted channel its sums and line (level 1), then the adapted values
// (level 0).
void log_fitted_channels(const channel_fit_block& block, const channel_fit_result& result) {
  // The level test spares the loop when the lines would not be shown. The buffer test is needed
  // because the sum views are null in a detached block.
  if (unit_log_min_level() > 1 || block.sums_buffer == nullptr) return;
  for (std::size_t c = 0; c < fit_channel_count; ++c) {
    if (!result[c]) continue;
    log_at(1, {}, "fit channel {}: sums {} {} {} {} {} {}, gain {}, offset {}", c, block.sum_views[0][c],
           block.sum_views[1][c], block.sum_views[2][c], block.sum_views[3][c], block.sum_views[4][c],
           block.sum_views[5][c], result[c]->gain, result[c]->offset);
  }
}

}  // namespace

void multi_frame_merge_unit::log_adaptation(const fit_adaptation_report& report) const {
  // With fitting off adapt_channel_fits returns an empty report, so there is nothing to print.
  if (unit_log_min_level() > 1 || fit.fit_enabled == 0) return;
  log_fitted_channels(fit.fit1, report.second_frame);
  if (report.third_frame) log_fitted_channels(fit.fit2, *report.third_frame);
  // The lines above need level 1 or lower, the adapted values below only appear at level 0.
  if (unit_log_min_level() > 0) return;
  log_at(0, {}, "second frame offsets {}", fmt::join(fit.offset1, " "));
  log_at(0, {}, "second frame gains {}", fmt::join(fit.gain1, " "));
  if (report.third_frame) {
    log_at(0, {}, "third frame offsets {}", fmt::join(fit.offset2, " "));
    log_at(0, {}, "third frame gains {}", fmt::join(fit.gain2, " "));
  }
}

multi_frame_merge_unit::multi_frame_merge_unit() {
  // Tile sizes are matched to kernel names by index, so merge_tiles and merge_kernel_names must
  // keep the same order.
  for (std::size_t i = 0; i < merge_kernel_names.size(); ++i) {
    kernel_tile_sizes.try_emplace(std::string(merge_kernel_names[i]), merge_tiles[i]);
  }
  // A scale factor of 1 keeps the full size, 2 halves it and 3 quarters it. set_merge_shapes
  // recomputes these from the primary frame when that has a usable shape.
  scaled_height = frame_height >> (scale_factor - 1);
  scaled_width = frame_width >> (scale_factor - 1);
}

multi_frame_merge_unit::~multi_frame_merge_unit() { release_device_buffers(); }

// Each pointer is cleared right after its memory is freed, so a second call finds nothing to free.
// The blocks only point at their sums; this unit owns the memory.
void multi_frame_merge_unit::release_device_buffers() {
  for (channel_fit_block* block : {&fit.fit2, &fit.fit1}) {
    if (block->sums_buffer) (void)zeMemFree(ze_context(), block->sums_buffer);
    block->map_sums(nullptr);
  }
  for (merge_statistics_buffer& buffer : statistics) {
    if (buffer.data) (void)zeMemFree(ze_context(), buffer.data);
    buffer = merge_statistics_buffer{};
  }
}

// Passes on to the base's teardown only. The call to release_device_buffers stands in the
// destructor.
unit_run_status multi_frame_merge_unit::teardown(unit_context&) { return teardown_base(); }

unit_run_status multi_frame_merge_unit::allocate_fit_sums(channel_fit_block& block) {
  // An earlier buffer is freed first, so initialising again does not leak it. Detaching the block
  // before the new allocation means that a failure leaves it without a buffer instead of pointing
  // at freed memory.
  if (block.sums_buffer) (void)zeMemFree(ze_context(), block.sums_buffer);
  block.map_sums(nullptr);
  ze_device_mem_alloc_desc_t device_desc{ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
  ze_host_mem_alloc_desc_t host_desc{ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* pointer = nullptr;
  const ze_result_t result =
      zeMemAllocShared(ze_context(), &device_desc, &host_desc, fit_sums_byte_size, 16, ze_device(), &pointer);
  if (result == ZE_RESULT_SUCCESS && pointer != nullptr) {
    // Zeroed sums mean a sample count of 0, so a fit made before the first reduction skips every
    // channel and changes nothing.
    std::memset(pointer, 0, fit_sums_byte_size);
    block.map_sums(static_cast<std::uint64_t*>(pointer));
    return 0;
  }
  // Covers a call that reports an error although it has set the pointer.
  if (pointer != nullptr) (void)zeMemFree(ze_context(), pointer);
  const unit_run_status status = make_error_status_with(-7, no_sums_pattern, fit_sums_byte_size);
  return log_failure(status, fit_file_text, 426, fit_allocate_name);
}

// The order matters: the shapes need the bound frames, and the kernels need both the shapes and
// the size of the statistics buffers that set_merge_shapes allocates. A failure returns at once
// and leaves the earlier steps in place.
unit_run_status multi_frame_merge_unit::initialise(unit_context& context) {
  if (unit_run_status status = initialise_base(context); status < 0) return status;
  if (unit_run_status status = allocate_fit_sums(fit.fit1); status < 0) {
    return log_failure(status, multi_frame_merge_source_path, 141, initialise_name);
  }
  if (unit_run_status status = allocate_fit_sums(fit.fit2); status < 0) {
    return log_failure(status, multi_frame_merge_source_path, 142, initialise_name);
  }
  for (std::size_t i = 0; i < merge_frame_count; ++i) {
    bind_frame_slot(context, merge_frame_slots[i], frames[i].frame);
    // Every bound frame is marked with the format that run later demands of the primary frame.
    if (frames[i].frame) (void)frame_set_format_code(*frames[i].frame, pixel_format_yuv420);
  }
  for (std::size_t i = 0; i < merge_parameter_count; ++i) {
    assign_slot_handle(parameters[i], read_slot_by_name(context, merge_parameter_slots[i]));
    // The parameters up to and including merge_offset_report are the four-value slots; resizing
    // gives their lists the length that the copying functions require.
    if (i <= merge_offset_report) {
      if (std::vector<double>* values = slot_value_doubles(parameters[i])) values->resize(fit_channel_count);
    }
  }
  // The flag becomes true only after both steps below succeed, so a failed set-up is repeated by
  // the next run even if the sizes have already been stored.
  sizes_prepared = false;
  if (unit_run_status status = set_merge_shapes(); status < 0) return status;
  if (unit_run_status status = prepare_merge_kernels(); status < 0) {
    return log_failure(status, multi_frame_merge_source_path, 190, initialise_name);
  }
  sizes_prepared = true;
  return 0;
}

unit_run_status multi_frame_merge_unit::set_merge_shapes() {
  if (const std::shared_ptr<unit_frame>& primary = frames[merge_primary_input].frame) {
    const std::vector<std::int64_t> shape = primary->shape();
    // Without a two-dimensional primary frame of non-zero size the earlier dimensions stay in
    // force, and the planes are still shaped from them.
    if (shape.size() == 2 && units::frame_height(*primary) != 0 && units::frame_width(*primary) > 0) {
      frame_height = units::frame_height(*primary);
      frame_width = units::frame_width(*primary);
      scaled_height =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(frame_height) >> (scale_factor - 1));
      scaled_width = static_cast<std::int32_t>(static_cast<std::uint32_t>(frame_width) >> (scale_factor - 1));
    }
  }
  const std::int64_t H = frame_height, W = frame_width, h = scaled_height, w = scaled_width;
  // Each tile row of 4 scaled lines takes 6 rows of sums, and the total is raised to the next
  // multiple of 64 above it. A height of 540 gives 6 * 135 = 810 and so 832; a total of 192,
  // already a multiple, becomes 256.
  const std::uint32_t rows = ((6 * ceil_div(static_cast<std::uint32_t>(h), 4) + 64) / 64) * 64;
  // One column per scaled pixel, rounded up to whole blocks of 16: a width of 970 gives 976.
  const std::uint32_t columns = 16 * ceil_div(static_cast<std::uint32_t>(w), 16);
  const std::pair<merge_frame, std::vector<std::int64_t>> shapes[] = {{merge_output, {h / 2, w / 2}},
                                                                      {merge_padded_plane, {H + 4, W + 4}},
                                                                      {merge_primary_scaled, {h, w}},
                                                                      {merge_second_full, {H, W}},
                                                                      {merge_third_full, {H, W}},
                                                                      {merge_third_scaled, {h, w}},
                                                                      {merge_quarter_plane, {H / 4, W / 4}},
                                                                      {merge_second_scaled_a, {h, w}},
                                                                      {merge_second_scaled_b, {h, w}}};
  for (const auto& [which, shape] : shapes) {
    // Frames that are not bound are passed over here; check_kernel_frames later refuses the run if
    // one that it needs is absent.
    if (frames[which].frame) (void)frame_set_shape(*frames[which].frame, shape);
  }
  // The statistics buffers live in shared memory of the unit's own: rows x columns unsigned 64-bit
  // sums (see the merge program's kernels).
  const std::uint64_t bytes = std::uint64_t{rows} * columns * sizeof(std::uint64_t);
  for (merge_statistics_buffer& buffer : statistics) {
    if (buffer.data && buffer.bytes == bytes) continue;
    if (buffer.data) (void)zeMemFree(ze_context(), buffer.data);
    // The entry is emptied before allocating, so a failure below leaves a null pointer, which
    // check_kernel_frames reports, and no dangling one.
    buffer = merge_statistics_buffer{};
    ze_device_mem_alloc_desc_t device_desc{ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
    ze_host_mem_alloc_desc_t host_desc{ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
    void* pointer = nullptr;
    const ze_result_t result =
        zeMemAllocShared(ze_context(), &device_desc, &host_desc, bytes, 16, ze_device(), &pointer);
    if (result != ZE_RESULT_SUCCESS || pointer == nullptr) {
      // A success code with a null pointer is turned into an out-of-memory error; passing the code
      // on as it is would report a failed set-up as done.
      return status_from_device_result(
          result == ZE_RESULT_SUCCESS ? ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY : result, "zeMemAllocShared");
    }
    std::memset(pointer, 0, bytes);
    buffer = merge_statistics_buffer{pointer, bytes, rows, columns};
  }
  // Has to follow the shaping, so that the addresses recorded are those the frames have
  // afterwards.
  record_output_pointers();
  return 0;
}

void multi_frame_merge_unit::record_output_pointers() {
  for (merge_frame which :
       {merge_output, merge_padded_plane, merge_primary_scaled, merge_second_full, merge_quarter_plane,
        merge_second_scaled_a, merge_second_scaled_b, merge_third_full, merge_third_scaled}) {
    bind_frame_buffer(*this, frames[which]);
  }
}

unit_run_status multi_frame_merge_unit::prepare_merge_kernels() {
  constexpr std::int32_t lines[6] = {209, 211, 213, 214, 216, 217};
  // These frames give the first four kernels their extent, in the order of the kernel indices.
  // That is not the launch order: index 0 is the second frame's kernel and index 1 the primary's,
  // yet run launches the primary's first.
  const merge_frame sources[4] = {merge_second_full, merge_padded_plane, merge_padded_plane,
                                  merge_primary_scaled};
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    unit_run_status status = 0;
    if (i < 4) {
      status =
          prepare_gpu_kernel(*this, kernels[i], std::string(merge_kernel_names[i]), frames[sources[i]], 0, 0);
    } else {
      // The reductions cover the statistics buffer, which is no frame: its size is given instead
      // (their group counts are set again at each launch).
      const merge_statistics_buffer& buffer = statistics[0];
      status = prepare_gpu_kernel(*this, kernels[i], std::string(merge_kernel_names[i]),
                                  frames[merge_primary_scaled], static_cast<std::int32_t>(buffer.columns),
                                  static_cast<std::int32_t>(buffer.rows));
    }
    if (status < 0) return log_failure(status, multi_frame_merge_source_path, lines[i], prepare_name);
  }
  return 0;
}

unit_run_status multi_frame_merge_unit::measure_input_frame(merge_frame which, std::uint32_t fallback_width,
                                                            std::uint32_t& stride) {
  frame_binding& binding = frames[which];
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(binding.frame));
  if (!wrapper) return make_error_status_with(-7, no_wrapper_pattern, merge_frame_slots[which]);
  unit_result_value<void*> address = port_device_pointer(wrapper);
  // A failed query and an empty answer both end as null, so an address from an earlier run cannot
  // survive a failed measurement.
  binding.plane0 = address.status >= 0 && address.value ? *address.value : nullptr;
  if (binding.plane0 == nullptr) return make_error_status_7(no_pointer_text);
  const unit_result_value<std::int64_t> pitch = port_row_pitch(wrapper);
  const std::int64_t element = frame_element_size(*binding.frame);
  const std::uint64_t bytes = pitch.status >= 0 && pitch.value && *pitch.value > 0 ? *pitch.value : 0;
  // The pitch is in bytes but the kernels receive the stride in elements: 3840 bytes of 2-byte
  // values give 1920.
  const std::uint64_t elements = element > 0 ? bytes / static_cast<std::uint64_t>(element) : 0;
  stride = static_cast<std::uint32_t>(std::min<std::uint64_t>(elements, UINT32_MAX));
  // An unknown pitch or element size ends up as 0, and the rows are then taken to be packed at the
  // frame's width.
  if (stride == 0) stride = fallback_width;
  return 0;
}

void multi_frame_merge_unit::read_int4_parameter(unit_context& context, std::string_view name,
                                                 channel_values& out) {
  std::vector<std::int32_t> values;
  config_ints_from_doubles(read_slot_by_name(context, name), values);
  // Only a list of exactly four values is taken over. With any other count the earlier values
  // stay, and a line is logged when the level allows it.
  if (values.size() == fit_channel_count) {
    std::copy(values.begin(), values.end(), out.begin());
  } else if (unit_log_min_level() <= 4) {
    log_with_text_view(4, {}, wrong_count_pattern, name);
  }
}

void multi_frame_merge_unit::copy_int4_from_slot(merge_parameter which, channel_values& out) {
  const std::vector<double>* values = slot_value_doubles(parameters[which]);
  if (values && values->size() == fit_channel_count) {
    // The slot holds doubles, and truncated_int32 brings each one into the 32-bit range by cutting
    // its fraction.
    for (std::size_t c = 0; c < fit_channel_count; ++c) out[c] = truncated_int32((*values)[c]);
  } else if (unit_log_min_level() <= 4) {
    log_text(4, {}, "a four-value slot of the merge does not hold four numbers");
    (void)wrong_slot_count_text;
  }
}

// Works in two phases, first checking and then storing. Slots without a value leave their member
// as it was, so a manual run may supply only some of them; the third-frame flags are the exception
// and fall back to false.
unit_run_status multi_frame_merge_unit::read_manual_values(unit_context& context) {
  const std::int32_t* settled = slot_value_int(read_slot_by_name(context, merge_settled_value));
  const std::uint64_t* depth = slot_value_uint64(read_slot_by_name(context, merge_bit_depth_value));
  const std::uint64_t* factor = slot_value_uint64(read_slot_by_name(context, merge_scale_factor_value));
  // A bit depth whose levels cannot be formed (outside 0 to 14) or a scale factor whose shift has
  // no meaning (outside 1 to 16) refuses the run before anything is taken over, so that the
  // depth, its levels, the scale factor and the shift that follows from both always agree.
  merge_levels new_levels = levels;
  // The 64-bit value is compared before the cast, since a huge depth could otherwise narrow to one
  // that looks valid. The levels go into a local copy, because the scale factor can still refuse
  // the run.
  if (depth && (*depth > static_cast<std::uint64_t>(max_merge_bit_depth) ||
                merge_levels_for_bit_depth(static_cast<std::int32_t>(*depth), new_levels) < 0)) {
    return make_error_status_3("bit depth {} lies outside 0 to 14", *depth);
  }
  if (factor &&
      check_merge_scale_factor(static_cast<std::int64_t>(std::min<std::uint64_t>(*factor, INT32_MAX))) < 0) {
    return make_error_status_3("scale factor {} lies outside 1 to 16", *factor);
  }
  if (settled) fit.fit_settled = *settled;
  if (depth) {
    bit_depth = static_cast<std::int32_t>(*depth);
    levels = new_levels;
  }
  if (factor) scale_factor = static_cast<std::int32_t>(*factor);
  // Twelve bits at scale factor 2 give 4 and ten bits at factor 1 give 0. The result can be
  // negative: eight bits at factor 1 give -2.
  level_shift = bit_depth - 12 + 2 * scale_factor;
  read_int4_parameter(context, merge_gain1_value, fit.gain1);
  read_int4_parameter(context, merge_offset1_value, fit.offset1);
  read_int4_parameter(context, merge_gain2_value, fit.gain2);
  read_int4_parameter(context, merge_offset2_value, fit.offset2);
  read_int4_parameter(context, merge_reference_prev_value, fit.reference_prev);
  if (std::int32_t* value = slot_value_int(read_slot_by_name(context, merge_smoothing_value))) {
    fit.smoothing_base = *value;
  }
  bool enabled = false;
  if (bool* value = slot_value_bool(read_slot_by_name(context, merge_third_enable_value))) enabled = *value;
  // The switch alone is not enough; a two-dimensional third input must be bound as well. Automatic
  // runs do not pass here and keep the choice of the last manual run.
  fit.third_frame_enabled =
      enabled && frames[merge_third_input].frame && frames[merge_third_input].frame->shape().size() == 2;
  third_frame_select = false;
  if (fit.third_frame_enabled) {
    if (bool* value = slot_value_bool(read_slot_by_name(context, merge_third_select_value))) {
      third_frame_select = *value;
    }
  }
  // Makes the next automatic run take over the third frame's fitted values without blending.
  fit.was_manual = true;
  return 0;
}

// What the host kernels need besides the unit's own checks: every plane of the merge holds at
// least one pixel (the scaled planes bin the frame by 2^(scale factor - 1), the quarter plane by 4
// and the merged output the scaled planes by 2), and they read and write 16-bit frames whose
// memory holds what their shapes say. The kernels stop at the planes' last rows and columns, so
// neither the frame's size nor the scale factor has to fit their tiles.
unit_run_status multi_frame_merge_unit::check_kernel_frames() const {
  // These minimums come from the derived planes: a height of 4 still leaves one row in the quarter
  // plane, and a scaled height of 2 leaves one row in the output.
  if (frame_height < 4 || frame_width < 4 || scaled_height < 2 || scaled_width < 2) {
    return make_error_status_3(
        "a {} x {} frame at scale factor {} leaves a plane of the merge without pixels", frame_height,
        frame_width, scale_factor);
  }
  // The last row needs only its width and not a full stride: 1080 rows of 1920 values at stride
  // 2048 need 2048 * 1079 + 1920 = 2211712 elements.
  const std::uint64_t input_elements =
      std::uint64_t{row_stride} * static_cast<std::uint64_t>(frame_height - 1) +
      static_cast<std::uint64_t>(frame_width);
  for (merge_frame which : {merge_primary_input, merge_second_input, merge_third_input}) {
    if (which == merge_third_input && !fit.third_frame_enabled) continue;
    // Dereferenced without a test because run has already established that the primary and second
    // frames exist, and the third one when it is enabled.
    const unit_frame& frame = *frames[which].frame;
    if (frame_element_size(frame) != 2 || !frame_holds_bytes(frame, 2 * input_elements)) {
      return make_error_status_9("input {} does not hold {} x {} 16-bit values at row stride {}",
                                 merge_frame_slots[which], frame_height, frame_width, row_stride);
    }
  }
  // Relies on the enumeration listing the inputs before merge_output and every written plane from
  // there on. The third frame's planes may be unbound while it is disabled.
  for (std::size_t i = merge_output; i < merge_frame_count; ++i) {
    if (!fit.third_frame_enabled && (i == merge_third_full || i == merge_third_scaled)) continue;
    const frame_binding& binding = frames[i];
    if (!binding.frame) return make_error_status_7("output frame {} is missing", merge_frame_slots[i]);
    const std::vector<std::int64_t> shape = binding.frame->shape();
    const std::uint64_t count = shape.size() == 2 && shape[0] >= 0 && shape[1] >= 0
                                    ? std::uint64_t(shape[0]) * std::uint64_t(shape[1])
                                    : 0;
    if (shape.size() != 2 || frame_element_size(*binding.frame) != 2 ||
        !frame_holds_bytes(*binding.frame, 2 * count) || binding.buffer == nullptr) {
      return make_error_status_7("output frame {} cannot hold its 16-bit plane", merge_frame_slots[i]);
    }
  }
  for (const merge_statistics_buffer& buffer : statistics) {
    if (!buffer.data) return make_error_status_7("the merge's statistics buffers were not allocated");
  }
  return 0;
}

// Nothing is recorded before the frames, values and shapes have been checked. Values already taken
// over stay in the members when a later check refuses the run.
unit_run_status multi_frame_merge_unit::run(unit_context& context) {
  if (!frames[merge_primary_input].frame || !frames[merge_second_input].frame ||
      !frames[merge_output].frame) {
    // The view is built from a literal, so its data ends with a zero byte and can be passed as a C
    // string.
    return make_error_status_9(missing_frame_text.data());
  }
  const unit_frame& primary = *frames[merge_primary_input].frame;
  if (primary.shape().size() < 2) return make_error_status_9(too_few_extents_text);
  if (primary.pixel_format() != pixel_format_yuv420) {
    return make_error_status_with(-6, wrong_code_pattern, pixel_format_code{primary.pixel_format()});
  }
  const std::uint32_t width = units::frame_width(primary);
  const std::uint32_t height = units::frame_height(primary);
  if (unit_run_status status = measure_input_frame(merge_primary_input, width, row_stride); status < 0) {
    return log_failure(status, multi_frame_merge_source_path, 717, run_name);
  }
  if (unit_run_status status = measure_input_frame(merge_second_input, width, stride2); status < 0) {
    return log_failure(status, multi_frame_merge_source_path, 718, run_name);
  }
  // Every frame kernel is given row_stride, so the inputs must share one stride in elements;
  // otherwise rows after the first would be read at wrong positions.
  if (stride2 != row_stride) return make_error_status_with(-6, second_stride_pattern, stride2, row_stride);
  // Without a value in the slot the mode of the previous run continues.
  if (std::int32_t* value = slot_value_int(parameters[merge_manual_switch])) manual_mode = *value;
  if (manual_mode != 0) {
    if (unit_run_status status = read_manual_values(context); status < 0) return status;
  } else {
    // The fit reads the sums that the previous run's reductions left.
    const fit_adaptation_report report = adapt_channel_fits(fit);
    log_adaptation(report);
    // Cleared only after the adaptation, which reads the flag to decide whether to blend the third
    // frame's values.
    fit.was_manual = false;
    // Has to come before reference_now is read again below. The rescaling then uses the ratio of
    // this run's reference to the last one's. A manual run takes reference_prev from its slot
    // instead.
    fit.reference_prev = fit.reference_now;
  }
  copy_int4_from_slot(merge_reference_values, fit.reference_now);
  copy_int4_from_slot(merge_secondary_values, secondary_values);
  fit.black_level = uint32_of(slot_value_uint64(parameters[merge_black_level]), fit.black_level);
  fit.fit_enabled = uint32_of(slot_value_uint64(parameters[merge_fit_switch]), fit.fit_enabled);
  if (fit.third_frame_enabled) {
    if (!frames[merge_third_input].frame) return make_error_status_9(missing_frame_text.data());
    if (unit_run_status status = measure_input_frame(merge_third_input, width, stride3); status < 0) {
      return log_failure(status, multi_frame_merge_source_path, 765, run_name);
    }
    if (stride3 != row_stride) return make_error_status_with(-6, third_stride_pattern, stride3, row_stride);
  }
  // Repeats the scaling of set_merge_shapes, so a new scale factor triggers the set-up even when
  // the frame size is unchanged.
  const auto shifted = [&](std::uint32_t v) { return static_cast<std::int32_t>(v >> (scale_factor - 1)); };
  // A set-up that failed half way (the sizes taken over, but buffers or group counts not) is
  // repeated, even when the size is the one that it stored.
  if (!sizes_prepared || static_cast<std::int32_t>(width) != frame_width ||
      static_cast<std::int32_t>(height) != frame_height || shifted(height) != scaled_height ||
      shifted(width) != scaled_width) {
    sizes_prepared = false;
    if (unit_run_status status = set_merge_shapes(); status < 0) return status;
    if (unit_run_status status = prepare_merge_kernels(); status < 0) {
      return log_failure(status, multi_frame_merge_source_path, 782, run_name);
    }
    sizes_prepared = true;
  }
  // Frames may have moved their memory since the set-up: their addresses are taken again.
  record_output_pointers();
  // Placed after the set-up and the renewed addresses because it judges the shapes and pointers
  // that the launches will use.
  if (unit_run_status status = check_kernel_frames(); status < 0) return status;
  for (const kernel_launch_state& state : kernels) {
    if (state.kernel == nullptr) return make_error_status_8("a merge kernel was never obtained");
  }
  (void)zeCommandListReset(command_list);
  // The order follows the data. The third-frame and merge kernels receive the scaled primary
  // plane, the third frame's limits use the second frame's updated fit, and the reductions read
  // the statistics buffers handed to the kernels before them.
  launch_primary_kernel();
  launch_second_frame_kernel();
  launch_third_frame_kernel();
  launch_merge_kernel();
  // Statistics buffer 1 belongs to the third frame and fills fit2; buffer 0 belongs to the merge
  // and fills fit1.
  if (fit.third_frame_enabled) launch_statistics_reduction(statistics[1], fit.fit2);
  if (fit.fit_enabled != 0) launch_statistics_reduction(statistics[0], fit.fit1);
  // A command list must be closed before it can be executed, and an error at this point keeps it
  // from being submitted.
  const unit_run_status closed =
      status_from_device_result(zeCommandListClose(command_list), "zeCommandListClose");
  if (closed < 0) return log_failure(closed, multi_frame_merge_source_path, 797, run_name);
  std::shared_ptr<device_frame_wrapper> output =
      wrap_unit_port<device_frame_wrapper>(device, std::weak_ptr<unit_frame>(frames[merge_output].frame));
  (void)port_wrapper_complete(output);
  return context_execute(context, make_command_list_work(handles[3], command_list));
}

// The barrier after each launch makes its memory writes visible to the next kernel, which the
// launches rely on since they use no events. Without it the device could overlap kernels that
// share planes.
void multi_frame_merge_unit::launch(kernel_launch_state& state) {
  (void)zeCommandListAppendLaunchKernel(command_list, state.kernel, &state.groups, nullptr, 0, nullptr);
  (void)zeCommandListAppendBarrier(command_list, nullptr, 0, nullptr);
}

void multi_frame_merge_unit::launch_primary_kernel() {
  kernel_launch_state& state = kernels[1];
  (void)set_kernel_args(state.kernel, 0, frames[merge_primary_input].plane0,
                        frames[merge_padded_plane].buffer, frames[merge_primary_scaled].buffer,
                        fit.reference_now, secondary_values, frame_width, row_stride);
  launch(state);
}

void multi_frame_merge_unit::update_fit_parameters(channel_fit_block& block, channel_values& gains,
                                                   channel_values& offsets, merge_parameter fixed_gains,
                                                   merge_parameter fixed_offsets) {
  if (fit.fit_enabled != 0) {
    // The widths 17 and 19 equal the block's default gain and offset bits, so what goes to the
    // kernels and what the block stores are clamped alike.
    rescale_fit_parameters(fit, block, gains, offsets, 17, 19);
    return;
  }
  std::vector<std::int32_t> fixed_g, fixed_o;
  config_ints_from_doubles(parameters[fixed_gains], fixed_g);
  config_ints_from_doubles(parameters[fixed_offsets], fixed_o);
  // With fitting off the slots decide: both lists must hold four values, or the gains and offsets
  // from before stay in use.
  apply_fixed_fit_parameters(fixed_g, fixed_o, gains, offsets);
}

void multi_frame_merge_unit::launch_second_frame_kernel() {
  update_fit_parameters(fit.fit1, fit.gain1, fit.offset1, merge_second_fixed_gains,
                        merge_second_fixed_offsets);
  // Taken after the update, so it belongs to the gains that this run uses. The next adaptation
  // measures its deviation against this reciprocal.
  fit.reciprocal_gain = reciprocal_gains(fit.gain1);
  const std::pair<merge_parameter, const channel_values*> reports[] = {
      {merge_gain_report, &fit.gain1},
      {merge_reciprocal_report, &fit.reciprocal_gain},
      {merge_offset_report, &fit.offset1}};
  for (const auto& [which, values] : reports) {
    std::vector<double>* out = slot_value_doubles(parameters[which]);
    if (!out) continue;
    // Short lists are lengthened before writing. A longer list keeps its extra values, as only the
    // first four are replaced.
    if (out->size() < fit_channel_count) out->resize(fit_channel_count);
    for (std::size_t c = 0; c < fit_channel_count; ++c) (*out)[c] = static_cast<double>((*values)[c]);
  }
  kernel_launch_state& state = kernels[0];
  (void)set_kernel_args(state.kernel, 0, frames[merge_second_input].plane0, frames[merge_second_full].buffer,
                        frames[merge_second_scaled_a].buffer, frames[merge_quarter_plane].buffer,
                        frames[merge_second_scaled_b].buffer, fit.gain1, fit.offset1, level_shift,
                        frame_width, row_stride);
  launch(state);
}

void multi_frame_merge_unit::launch_third_frame_kernel() {
  if (!fit.third_frame_enabled) return;
  update_fit_parameters(fit.fit2, fit.gain2, fit.offset2, merge_third_fixed_gains, merge_third_fixed_offsets);
  // Uses fit1 as the second frame's update left it, so this launch must stay after
  // launch_second_frame_kernel.
  limit = third_frame_limits(bit_depth, fit.fit1, fit.black_level);
  // The flag goes to the kernel as a one-byte integer, which fixes the argument's size
  // independently of how bool is stored.
  const std::uint8_t select = third_frame_select ? 1 : 0;
  kernel_launch_state& state = kernels[2];
  (void)set_kernel_args(state.kernel, 0, frames[merge_third_input].plane0,
                        frames[merge_primary_scaled].buffer, frames[merge_third_full].buffer,
                        frames[merge_third_scaled].buffer, statistics[1].data, fit.gain2, fit.offset2, limit,
                        scaled_width, scaled_height, fit.black_level, select, frame_width, row_stride);
  launch(state);
}

void multi_frame_merge_unit::launch_merge_kernel() {
  // The scaled primary plane stands in when the third frame is not selected, so the kernel
  // argument is a bound plane in both cases.
  void* last_plane =
      third_frame_select ? frames[merge_third_scaled].buffer : frames[merge_primary_scaled].buffer;
  const std::uint8_t select = third_frame_select ? 1 : 0;
  kernel_launch_state& state = kernels[3];
  (void)set_kernel_args(state.kernel, 0, frames[merge_second_scaled_b].buffer,
                        frames[merge_second_scaled_a].buffer, frames[merge_primary_scaled].buffer, last_plane,
                        frames[merge_output].buffer, statistics[0].data, levels.high, levels.low,
                        scaled_width, scaled_height, manual_mode, fit.fit_settled, fit.black_level,
                        fit.fit_enabled, select);
  launch(state);
}

// Reduces in two stages: one group per tile row first, then a single group that receives the row
// count and the block's sums buffer. For 540 x 960 scaled pixels there are 135 tile rows, a pitch
// of 1920 and 810 rows of sums.
void multi_frame_merge_unit::launch_statistics_reduction(const merge_statistics_buffer& buffer,
                                                         channel_fit_block& block) {
  const std::uint32_t tile_rows = ceil_div(static_cast<std::uint32_t>(scaled_height), 4);
  // This is twice the column count chosen in set_merge_shapes. For 960 columns of 8-byte sums it
  // equals the row's length in 4-byte units, 7680 / 4 = 1920.
  const std::uint32_t pitch = 32 * ceil_div(static_cast<std::uint32_t>(scaled_width), 16);
  const std::uint32_t rows = 6 * tile_rows;
  kernel_launch_state& row_total = kernels[4];
  // The argument is the buffer's address, so the call gets a pointer to the variable holding it
  // and the size of that pointer, 8 bytes.
  if (zeKernelSetArgumentValue(row_total.kernel, 0, 8, &buffer.data) == ZE_RESULT_SUCCESS) {
    (void)zeKernelSetArgumentValue(row_total.kernel, 1, 4, &pitch);
  } else {
    detail::log_failed_argument(0);
  }
  row_total.groups.groupCountX = 1;
  // Set at each launch, since the group count follows the current scaled height and not the size
  // given when the kernel was prepared.
  row_total.groups.groupCountY = tile_rows;
  launch(row_total);
  if (block.sums_buffer == nullptr && unit_log_min_level() <= 4) {
    log_text(4, {}, "the reduction's fit has no shared sums buffer");
    (void)no_sums_text;
  }
  kernel_launch_state& all_total = kernels[5];
  (void)set_kernel_args(all_total.kernel, 0, buffer.data, static_cast<void*>(block.sums_buffer), rows);
  // One group covers all row totals and leaves a single set of sums, which the next automatic run
  // reads through the block's views.
  all_total.groups.groupCountX = 1;
  all_total.groups.groupCountY = 1;
  launch(all_total);
}

}  // namespace inferium::units
