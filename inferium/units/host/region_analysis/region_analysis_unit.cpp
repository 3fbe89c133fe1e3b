/*
 * Runs up to four stages of a separately loaded library over rectangles of a square image and
 * gathers the numbers in nine lists and a summary. initialise creates one library object per
 * stage; a later initialise, teardown or the destructor destroys them. run needs those objects. It
 * checks its inputs, maps the image, and for each rectangle converts shares to pixels, turns them
 * into the analysed frame, calls the stages whose mask bits are set, and turns the resulting box
 * back. Stages 2 to 4 take the record of stage 1 as input, so the order of the calls is fixed.
 */
#include "inferium/units/host/region_analysis/region_analysis_unit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <string>

#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/units/framework/port_dimensions.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

// The defaults written here matter to run: max_count starts at -1, which means no limit there.
constexpr std::string_view region_analysis_description =
    "unit region_analysis; about \"Analyses rectangle regions.\"; input image; input doubles "
    "rectangles; input doubles angle_set; input doubles score_input; doubles ratio; int32 "
    "max_count = -1; int32 stages_mask; int32 rotate_image; output doubles pix_count; output "
    "doubles max_levels; output doubles box_pixels; output doubles center_y; output doubles bbox; "
    "output doubles fractions; output doubles min_levels; output doubles mean_level; output "
    "doubles center_x; output doubles all_results;";

// Pins the lengths of the header's texts at compile time. A changed slot name needs its number
// changed here and its name changed in the description above.
static_assert(region_analysis_key.size() == 33);
static_assert(region_analysis_source_path.size() == 87);
static_assert(region_analysis_description.size() == 484);
static_assert(ra_image_slot.size() == 5 && ra_aspect_slot.size() == 5 && ra_rectangles_slot.size() == 10 &&
              ra_angles_slot.size() == 9 && ra_stage4_input_slot.size() == 11 &&
              ra_max_count_slot.size() == 9 && ra_mask_slot.size() == 11 && ra_rotation_slot.size() == 12 &&
              ra_summary_slot.size() == 11);
static_assert(ra_o1_slot.size() == 9 && ra_o2_slot.size() == 10 && ra_o3_slot.size() == 10 &&
              ra_o4_slot.size() == 8 && ra_o5_slot.size() == 4 && ra_o6_slot.size() == 9 &&
              ra_o7_slot.size() == 10 && ra_o8_slot.size() == 10 && ra_o9_slot.size() == 8);

// Fixed texts for the log locations, handed to logged together with the line of the caller.
constexpr std::string_view initialise_function_name = "region_analysis_instance::initialise(c)";
static_assert(initialise_function_name.size() == 39);
constexpr std::string_view run_function_name = "units::region_analysis_instance::run(ctx&)";
static_assert(run_function_name.size() == 42);

constexpr const char* unsupported_format = "unsupported ({})";
constexpr const char* refused_format = "analysis refused ({})";
constexpr const char* unknown_format = "unknown code ({})";
static_assert(std::string_view(unsupported_format).size() == 16);
static_assert(std::string_view(refused_format).size() == 21);
static_assert(std::string_view(unknown_format).size() == 17);

constexpr const char* few_dims_format = "the image port has {} dimensions, two are needed";
constexpr const char* not_square_format = "the image port is {} x {}, not square";
constexpr const char* missing_image_format = "slot {} holds no image port";
constexpr const char* missing_list_format = "result slot {} holds no list";
constexpr const char* short_list_format = "slot {} holds {} values, {} are needed";
constexpr const char* no_library_format = "the region-analysis library {} could not be loaded: {}";
constexpr const char* small_image_format = "the image needs {} bytes, its mapping holds {}";

// The library's entry points, loaded once from the engine library's folder.
struct library_calls {
  // A null library means that the entry points must not be called, whatever the pointers below
  // hold. The reason is then in failure.
  host::shared_library_handle library;
  std::string failure;
  // The results of defaults, the create calls and the stage calls go through map_library_result,
  // while those of the destroy calls are dropped. A create call writes the new object through its
  // void** argument.
  std::int32_t (*defaults)(void*) = nullptr;
  std::int32_t (*create4)(void**) = nullptr;
  std::int32_t (*create2)(const void*, void**) = nullptr;
  std::int32_t (*create3)(const void*, void**) = nullptr;
  std::int32_t (*create1)(const void*, void**) = nullptr;
  std::int32_t (*stage1)(void*, const ra_image_record*, const ra_pixel_rect*, std::int32_t,
                         ra_stage1_result*) = nullptr;
  std::int32_t (*stage2)(void*, const ra_image_record*, const ra_stage1_result*, const std::int32_t*,
                         ra_stage2_result*) = nullptr;
  std::int32_t (*stage3)(void*, const ra_image_record*, const ra_stage1_result*, const std::int32_t*,
                         ra_stage3_result*) = nullptr;
  std::int32_t (*stage4)(void*, const ra_image_record*, const ra_stage1_result*, const std::int32_t*, double,
                         ra_stage4_result*) = nullptr;
  std::int32_t (*destroy1)(void*) = nullptr;
  std::int32_t (*destroy2)(void*) = nullptr;
  std::int32_t (*destroy3)(void*) = nullptr;
  std::int32_t (*destroy4)(void*) = nullptr;
};

// F is deduced from the target, so the symbol is cast to whatever type library_calls declares.
// Nothing checks that type against the library, so a declaration must be changed together with the
// library's function.
template <class F>
void bind_symbol(const host::shared_library_handle& library, const char* name, F& target) {
  target = reinterpret_cast<F>(host::shared_library_symbol(library, name));
}

const library_calls& region_library() {
  static library_calls calls;
  static std::once_flag once;
  // The lambda catches std::exception itself, so call_once counts a failed load as done. It is not
  // tried again, and later callers in the process see the same failure text.
  std::call_once(once, []() {
    try {
      const std::string path =
          host::make_library_path(host::module_directory(), std::string(region_analysis_library_name));
      calls.library = host::load_shared_library_utf8(path.c_str());
      bind_symbol(calls.library, "region_analysis_configuration_defaults", calls.defaults);
      bind_symbol(calls.library, "region_analysis_stage4_create", calls.create4);
      bind_symbol(calls.library, "region_analysis_stage2_create", calls.create2);
      bind_symbol(calls.library, "region_analysis_stage3_create", calls.create3);
      bind_symbol(calls.library, "region_analysis_stage1_create", calls.create1);
      bind_symbol(calls.library, "region_analysis_stage1", calls.stage1);
      bind_symbol(calls.library, "region_analysis_stage2", calls.stage2);
      bind_symbol(calls.library, "region_analysis_stage3", calls.stage3);
      bind_symbol(calls.library, "region_analysis_stage4", calls.stage4);
      bind_symbol(calls.library, "region_analysis_stage1_destroy", calls.destroy1);
      bind_symbol(calls.library, "region_analysis_stage2_destroy", calls.destroy2);
      bind_symbol(calls.library, "region_analysis_stage3_destroy", calls.destroy3);
      bind_symbol(calls.library, "region_analysis_stage4_destroy", calls.destroy4);
    } catch (const std::exception& error) {
      // Dropping the handle makes a half-bound table count as not loaded, even if some pointers
      // were already set.
      calls.library.reset();
      calls.failure = error.what();
    }
  });
  return calls;
}

// Truncation toward zero into the int32 range (NaN gives 0), so that no conversion is undefined.
std::int32_t to_int32(double value) {
  // NaN has to be caught first, because it fails both comparisons below and would reach the cast.
  // An ordinary value such as -3.9 gives -3.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}
// Takes the 64-bit differences of the rotations: 100 - (-2147483648) is 2147483748 and becomes
// 2147483647.
std::int32_t to_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Passes the status through unchanged, so that a caller can log and return in one statement.
// Statuses of 0 or more are not logged.
unit_run_status logged(unit_run_status status, std::string_view function, std::int32_t line) {
  if (status < 0 && unit_log_min_level() <= 4) {
    log_status_at(4, {}, "region analysis failed: {} at {}", status,
                  source_location_record{region_analysis_source_path, line, function});
  }
  return status;
}

// Returns a copy, so emptying the result lists later cannot touch an input. A slot without a list
// reads as empty, which the size checks in run then judge.
std::vector<double> doubles_of(const slot_handle& slot) {
  const std::vector<double>* values = slot_value_doubles(slot);
  return values ? *values : std::vector<double>();
}
// A slot without a value reads as 0: no stages for the mask, no rectangles for the maximum count,
// no turn for the rotation.
std::int32_t int_of(const slot_handle& slot) {
  const std::int32_t* value = slot_value_int(slot);
  return value ? *value : 0;
}

// Gives a mapping back when it goes out of scope, on every path of the run.
struct mapping_guard {
  // Owns one mapping. Copying is deleted because two guards would give the same mapping back
  // twice.
  explicit mapping_guard(mapped_buffer mapping) : mapping(std::move(mapping)) {}
  ~mapping_guard() { (void)port_unmap_memory(mapping); }
  mapping_guard(const mapping_guard&) = delete;
  mapping_guard& operator=(const mapping_guard&) = delete;
  mapped_buffer mapping;
};

}  // namespace

// -2 becomes -6, the codes -1 and -3 to -9 become -3, and everything else, positive codes
// included, becomes -1. The library's own code stays visible in the message.
unit_run_status map_library_result(std::int32_t code) {
  if (code == 0) return 0;
  if (code == -2) return make_error_status_with(-6, unsupported_format, code);
  if (code == -1 || (code <= -3 && code >= -9)) return make_error_status_with(-3, refused_format, code);
  return make_error_status_with(-1, unknown_format, code);
}

// Rotation 1 sends a point (x, y) to (w - y, x), rotation 2 to (w - x, w - y) and rotation 3 to
// (y, w - x); other values leave it alone. The corners are chosen so that left stays below right:
// with w = 100, {10, 20, 30, 40} becomes {60, 10, 80, 30} under rotation 1. Differences are taken
// in 64 bits and clamped, so extreme corners do not overflow.
ra_pixel_rect rotate_pixel_rect(const ra_pixel_rect& r, std::int32_t rotation, std::int32_t width) {
  const std::int64_t w = width;
  switch (rotation) {
    case 1:
      return {to_int32(w - r.bottom), r.left, to_int32(w - r.top), r.right};
    case 2:
      return {to_int32(w - r.right), to_int32(w - r.bottom), to_int32(w - r.left), to_int32(w - r.top)};
    case 3:
      return {r.top, to_int32(w - r.right), r.bottom, to_int32(w - r.left)};
    default:
      return r;
  }
}

// Inverts the point mapping of rotate_pixel_rect. With w = 100 and rotation 1, the box {60, 10,
// 80, 30} comes back as {10, 40, 30, 20}: each corner is mapped by itself, so the larger y now
// stands first. With rotation 3 it is the larger x that stands first. r4 is passed on unchanged.
ra_stage1_result turn_back_stage1(const ra_stage1_result& r, std::int32_t rotation, std::int32_t width) {
  const std::int64_t w = width;
  switch (rotation) {
    // The quarter turns are undone corner by corner.
    case 1:
      return {r.r1, to_int32(w - r.r0), r.r3, to_int32(w - r.r2), r.r4};
    case 3:
      return {to_int32(w - r.r1), r.r0, to_int32(w - r.r3), r.r2, r.r4};
    // The half turn is its own inverse: applied to the box once more it gives the caller's box,
    // corners in the same order as the rectangle had.
    case 2:
      return {to_int32(w - r.r2), to_int32(w - r.r3), to_int32(w - r.r0), to_int32(w - r.r1), r.r4};
    default:
      return r;
  }
}

unit_run_status region_analysis_unit::describe(unit_description& description) {
  return description.declare_unit_interface(region_analysis_description);
}

std::unique_ptr<unit_instance> region_analysis_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) region_analysis_instance());
}

region_analysis_instance::~region_analysis_instance() { destroy_stages(); }

// Can be called repeatedly: the block is reset to empty at the end, so a destructor that runs
// after teardown finds nothing left to destroy.
void region_analysis_instance::destroy_stages() {
  if (!handles_) return;
  const library_calls& calls = region_library();
  if (calls.library) {
    if (handles_->stage1) (void)calls.destroy1(handles_->stage1);
    if (handles_->stage2) (void)calls.destroy2(handles_->stage2);
    if (handles_->stage3) (void)calls.destroy3(handles_->stage3);
    if (handles_->stage4) (void)calls.destroy4(handles_->stage4);
  }
  *handles_ = handle_block{};
}

unit_run_status region_analysis_instance::initialise(unit_context& context) {
  const library_calls& calls = region_library();
  if (!calls.library) {
    return logged(make_error_status_7(no_library_format, region_analysis_library_name, calls.failure),
                  initialise_function_name, __LINE__);
  }
  // One block of defaults, filled by the library and shared by the create calls of stages 2, 3 and
  // 1. Stage 4 is created without it. If the defaults fail, the objects of an earlier initialise
  // are still in place.
  alignas(8) unsigned char configuration[72] = {};
  if (unit_run_status status = map_library_result(calls.defaults(configuration)); status < 0) {
    return logged(status, initialise_function_name, __LINE__);
  }
  // The objects of an earlier initialise are destroyed before the new block replaces them.
  destroy_stages();
  handles_ = std::make_unique<handle_block>();
  // The object is written straight into handles_. When a later create call fails, those already
  // made stay recorded there, and the next destroy_stages gives them back.
  if (unit_run_status status = map_library_result(calls.create4(&handles_->stage4)); status < 0) {
    return logged(status, initialise_function_name, __LINE__);
  }
  if (unit_run_status status = map_library_result(calls.create2(configuration, &handles_->stage2));
      status < 0) {
    return logged(status, initialise_function_name, __LINE__);
  }
  if (unit_run_status status = map_library_result(calls.create3(configuration, &handles_->stage3));
      status < 0) {
    return logged(status, initialise_function_name, __LINE__);
  }
  if (unit_run_status status = map_library_result(calls.create1(configuration, &handles_->stage1));
      status < 0) {
    return logged(status, initialise_function_name, __LINE__);
  }
  // This handle is kept between runs. The other slots are looked up by name in each run.
  assign_slot_handle(summary_slot_, read_slot_by_name(context, ra_summary_slot));
  return 0;
}

unit_run_status region_analysis_instance::teardown(unit_context&) {
  destroy_stages();
  return 0;
}

unit_run_status region_analysis_instance::run(unit_context& context) {
  // The lock holds the image port for the whole run. A port that is gone gives a null pointer,
  // which is refused below once the mask asks for work.
  std::shared_ptr<unit_port> image = slot_value_object(read_slot_by_name(context, ra_image_slot)).lock();
  const std::vector<double> aspect = doubles_of(read_slot_by_name(context, ra_aspect_slot));
  const std::vector<double> rects = doubles_of(read_slot_by_name(context, ra_rectangles_slot));
  const std::vector<double> angles = doubles_of(read_slot_by_name(context, ra_angles_slot));
  const std::vector<double> stage4_input = doubles_of(read_slot_by_name(context, ra_stage4_input_slot));
  const std::int32_t max_count = int_of(read_slot_by_name(context, ra_max_count_slot));
  const std::int32_t mask = int_of(read_slot_by_name(context, ra_mask_slot));
  const std::int32_t rotation = int_of(read_slot_by_name(context, ra_rotation_slot));

  // The index is the link between a slot and its values: the push_back calls further down use the
  // same numbers, so the order must not change. Index 4 is the box, which the summary leaves out.
  constexpr std::string_view list_names[9] = {ra_o1_slot, ra_o2_slot, ra_o3_slot, ra_o4_slot, ra_o5_slot,
                                              ra_o6_slot, ra_o7_slot, ra_o8_slot, ra_o9_slot};
  std::vector<double>* lists[9];
  for (int i = 0; i < 9; ++i) lists[i] = slot_value_doubles(read_slot_by_name(context, list_names[i]));

  if (unit_log_min_level() <= 1) log_with_int(1, {}, "stage mask {}", mask);
  // Without a stage to run the unit succeeds before any other check, and the result lists keep
  // what they held.
  if (mask == 0) return 0;

  const library_calls& calls = region_library();
  if (!handles_ || !calls.library) return make_unit_status(-7, "the region analysis unit is not initialised");
  if (!image) return make_error_status_9(missing_image_format, ra_image_slot);
  const std::vector<std::int64_t> dims = port_shape(*image);
  if (dims.size() < 2) return make_error_status_9(few_dims_format, dims.size());
  // The rotations work with the width alone, for x and y alike. A quarter turn swaps the axes, so
  // this is right for equal sides only.
  if (dims[0] != dims[1]) return make_error_status_9(not_square_format, dims[0], dims[1]);
  const std::uint16_t height = static_cast<std::uint16_t>(dims[0]);
  const std::uint16_t width = static_cast<std::uint16_t>(dims[1]);
  // The lists are tested together, before the first one is emptied, so a missing list does not
  // leave the others half changed.
  for (int i = 0; i < 9; ++i) {
    if (!lists[i]) return make_error_status_9(missing_list_format, list_names[i]);
  }
  std::vector<double>* summary = slot_value_doubles(summary_slot_);
  if (!summary) return make_error_status_9(missing_list_format, ra_summary_slot);

  // Four values make a rectangle and a remainder is ignored: 10 values give 2 rectangles.
  const std::uint32_t listed = static_cast<std::uint32_t>(rects.size() / 4);
  // A negative maximum turns into a huge unsigned number, -1 into 4294967295, so the number of
  // listed rectangles wins. A maximum of 0 gives no rectangles.
  const std::uint32_t count = std::min(listed, static_cast<std::uint32_t>(max_count));
  // Every list the rectangles read is checked before anything is emptied or read.
  const bool paired_angles = angles.size() == 2 * static_cast<std::size_t>(listed);
  if (aspect.size() < 2) return make_error_status_8(short_list_format, ra_aspect_slot, aspect.size(), 2);
  if ((mask & 1) && !paired_angles && angles.size() < 3 * static_cast<std::size_t>(count)) {
    return make_error_status_8(short_list_format, ra_angles_slot, angles.size(),
                               3 * static_cast<std::size_t>(count));
  }
  // Stage 4 takes one input value per rectangle, so the list matters when its bit is set and may
  // be short or empty otherwise.
  if ((mask & 8) && stage4_input.size() < count) {
    return make_error_status_8(short_list_format, ra_stage4_input_slot, stage4_input.size(), count);
  }

  // From here on a failure leaves its mark: the summary stays empty, and the lists hold the
  // rectangles finished before it.
  for (std::vector<double>* list : lists) list->clear();
  summary->clear();
  count_ = count;
  if (unit_log_min_level() <= 1) log_with_values(1, {}, "{} rectangles", count);
  // Resizing keeps the records already there and adds zeroed ones. A stage whose bit is clear
  // leaves its record alone, so the values listed for it are those of an earlier run, or zeros.
  stage4_results_.resize(count);
  stage2_results_.resize(count);
  stage3_results_.resize(count);
  stage1_results_.resize(count);

  std::shared_ptr<host_port_wrapper> wrapper = wrap_unit_port<host_port_wrapper>(context.device(), image);
  unit_result_value<mapped_buffer> mapped = port_map_memory(wrapper, 0);
  // A status that is no failure but brings no mapping is an error too, because the guard below
  // moves the value out.
  if (mapped.status < 0 || !mapped.value) {
    return logged(mapped.status < 0 ? mapped.status : make_unit_status(-7, "no mapping"), run_function_name,
                  __LINE__);
  }
  // Declared after the wrapper and so destroyed before it: the memory is given back while the
  // wrapper still exists.
  const mapping_guard guard(std::move(*mapped.value));
  const double image_bytes = static_cast<double>(width) * static_cast<double>(height) * ra_bytes_per_pixel;
  const ra_image_record record{
      guard.mapping.data, static_cast<std::uint32_t>(image_bytes), width, height, 0, width, 0};
  // The library reads through a bare pointer and trusts the size in the record, so the size is
  // held against the mapping before the first stage runs.
  if (!unit_check_condition(record.byte_size <= guard.mapping.byte_size, "image size within its mapping",
                            {region_analysis_source_path, __LINE__, run_function_name})) {
    return make_error_status_8(small_image_format, record.byte_size, guard.mapping.byte_size);
  }

  const double vertical_scale_numerator = aspect[0];
  const double vertical_scale_denominator = aspect[1];
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 4 * static_cast<std::size_t>(i);
    // Rectangles arrive as shares of the image. At a width of 640, a left edge of 0.25 becomes
    // pixel 160; a top of 0.5 with an aspect of 3 and 4 becomes 640 * 0.5 * 3 / 4 = 240. A zero
    // denominator gives an infinity or NaN, which to_int32 turns into a defined number.
    const ra_pixel_rect pixels{
        to_int32(width * rects[at]),
        to_int32(height * rects[at + 1] * vertical_scale_numerator / vertical_scale_denominator),
        to_int32(width * rects[at + 2]),
        to_int32(height * rects[at + 3] * vertical_scale_numerator / vertical_scale_denominator)};
    current_ = rotate_pixel_rect(pixels, rotation, width);

    ra_stage1_result& s1 = stage1_results_[i];
    // The mask has one bit per stage: 1, 2, 4 and 8 for stages 1 to 4. A mask of 5 runs stages 1
    // and 3.
    if (mask & 1) {
      // Of each pair or triple only the first value is used, with its sign turned. A value from a
      // pair goes in as it is, one from a triple is multiplied by ra_angle_scale and divided by
      // pi. Both are then truncated: 12.7 from a pair arrives as -12.
      const double angle =
          paired_angles ? -angles[2 * static_cast<std::size_t>(i)]
                        : (-angles[3 * static_cast<std::size_t>(i)] * ra_angle_scale) / std::numbers::pi;
      if (unit_run_status status =
              map_library_result(calls.stage1(handles_->stage1, &record, &current_, to_int32(angle), &s1));
          status < 0) {
        return logged(status, run_function_name, __LINE__);
      }
    }
    // Reads s1 as the library wrote it. The fourth argument points into the same record, at r2, so
    // s1 must stay where it is during the call; the vector is not resized inside the loop.
    if (mask & 2) {
      if (unit_run_status status =
              map_library_result(calls.stage2(handles_->stage2, &record, &s1, &s1.r2, &stage2_results_[i]));
          status < 0) {
        return logged(status, run_function_name, __LINE__);
      }
    }
    if (mask & 4) {
      if (unit_run_status status =
              map_library_result(calls.stage3(handles_->stage3, &record, &s1, &s1.r2, &stage3_results_[i]));
          status < 0) {
        return logged(status, run_function_name, __LINE__);
      }
    }
    if (mask & 8) {
      if (unit_run_status status = map_library_result(
              calls.stage4(handles_->stage4, &record, &s1, &s1.r2, stage4_input[i], &stage4_results_[i]));
          status < 0) {
        return logged(status, run_function_name, __LINE__);
      }
    }
    // The stored record stays in the analysed frame (later stages read it); the lists get it in
    // the caller's frame.
    const ra_stage1_result back = turn_back_stage1(s1, rotation, width);
    // The values are listed whether or not their stage ran, so entry i of a list belongs to
    // rectangle i under any mask.
    const ra_stage2_result& s2 = stage2_results_[i];
    const ra_stage3_result& s3 = stage3_results_[i];
    const ra_stage4_result& s4 = stage4_results_[i];
    lists[0]->push_back(s4.u0);
    lists[1]->push_back(s2.s1);
    lists[2]->push_back(s2.s3);
    lists[3]->push_back(s3.t1);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Pixels become shares of the image again: 160 at a width of 640 gives 0.25. The box takes
    // four entries per rectangle, so rectangle i starts at 4 * i.
    lists[4]->push_back(static_cast<float>(back.r0) / w);
    lists[4]->push_back(static_cast<float>(back.r1) / h);
    lists[4]->push_back(static_cast<float>(back.r2) / w);
    lists[4]->push_back(static_cast<float>(back.r3) / h);
    // This list gets two entries per rectangle, so rectangle i starts at 2 * i.
    lists[5]->push_back(s4.u1);
    lists[5]->push_back(s4.u2);
    lists[6]->push_back(s2.s0);
    lists[7]->push_back(s2.s2);
    lists[8]->push_back(s3.t0);
    if (unit_log_min_level() <= 1) {
      log_with_values(1, {}, "rectangle {}: {} {} {} {}", i, s4.u0, s2.s1, s2.s3, s3.t1);
      log_with_values(1, {}, "box {} {} {} {}", back.r0, back.r1, back.r2, back.r3);
      log_with_values(1, {}, "shares {} {}, levels {} {}, centre x {}", s4.u1, s4.u2, s2.s0, s2.s2, s3.t0);
    }
  }

  // One place for the count, then nine values per rectangle: seven lists with one entry each and
  // one with two. Two rectangles make 19.
  std::size_t total = 1;
  for (int i = 0; i < 9; ++i) {
    if (i != 4) total += lists[i]->size();
  }
  summary->reserve(total);
  // The count comes first because a reader needs it to find the parts. The lists follow whole, one
  // after the other, not grouped by rectangle: with a count of 2, places 1 and 2 hold list 0 and
  // places 3 and 4 hold list 1.
  summary->push_back(count);
  for (int i = 0; i < 9; ++i) {
    if (i != 4) summary->insert(summary->end(), lists[i]->begin(), lists[i]->end());
  }
  return 0;
}

// Gives a null pointer when there is no memory, so the caller has to test the result.
std::unique_ptr<processing_unit> make_region_analysis_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) region_analysis_unit());
}

}  // namespace inferium::units
