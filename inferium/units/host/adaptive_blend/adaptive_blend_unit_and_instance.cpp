/*
 * Smooths a table across runs by using the output port's own memory as the earlier table. The
 * instance locks its two ports and reads width, factor and threshold in initialise, which must
 * come before run, since run takes them from the members. A run then chooses by the output's rank:
 * any rank but 2 is set up as 16 x 256 and receives a plain copy of the input, while rank 2 is
 * blended in place. Both ports are mapped for the work and unmapped by hand on the returns that
 * follow.
 */
#include "inferium/units/host/adaptive_blend/adaptive_blend_unit_and_instance.hpp"

#include <cmath>
#include <cstring>
#include <new>

#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

// The lengths pin these strings, so editing a text stops the build until its number is changed
// too.
static_assert(adaptive_blend_key.size() == 28);
static_assert(adaptive_blend_source_path.size() == 71);
static_assert(adaptive_blend_description.size() == 233);

constexpr std::string_view run_name = "adaptive_blend_instance::run(context)";
static_assert(run_name.size() == 37);

constexpr std::string_view no_port_message = "port not attached";
static_assert(no_port_message.size() == 17);
constexpr std::string_view bad_input_message = "input must be a rank-5 table of 32-bit floats";
constexpr std::string_view bad_count_message = "input must hold 4096 elements";
constexpr std::string_view bad_size_message = "input size does not match row_width x 8192 bytes";
constexpr std::string_view small_output_message = "output mapping is smaller than the blended table";
constexpr std::string_view wrapper_message = "port memory cannot be wrapped";

// A missing entry and a port that no longer exists both come back as null, which run later reports
// as a port that is not attached.
std::shared_ptr<unit_port> locked_port(unit_context& context, std::string_view name) {
  std::shared_ptr<unit_entry> entry = context.entry(name);
  return entry ? entry->port().lock() : nullptr;
}

// Logs a failed support-library call at level 4 with where it was detected and returns its status.
unit_run_status failed_call(unit_run_status status, std::int32_t line) {
  return failed_support_call(status, {adaptive_blend_source_path, line, run_name});
}

}  // namespace

unit_run_status adaptive_blend_unit::describe(unit_description& description) {
  return description.declare_unit_interface(adaptive_blend_description);
}

// When memory runs out the caller gets an empty pointer instead of std::bad_alloc.
std::unique_ptr<unit_instance> adaptive_blend_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) adaptive_blend_instance());
}

// Returns 0 even when slots are missing; the gaps surface in run. A missing row_width becomes 0,
// which matches only an empty input mapping.
unit_run_status adaptive_blend_instance::initialise(unit_context& context) {
  input = locked_port(context, blend_input_slot);
  output = locked_port(context, blend_output_slot);
  std::shared_ptr<unit_entry> width = context.entry(blend_row_width_slot);
  std::shared_ptr<unit_entry> factor = context.entry(blend_distance_slot);
  std::shared_ptr<unit_entry> threshold = context.entry(blend_threshold_slot);
  row_width = width ? width->as_int32() : 0;
  distance_factor = factor ? factor->as_double() : 0.0;
  // The threshold is scaled by the same factor as the row distances it is compared with: a factor
  // of 2 turns 0.001 into 0.002. A missing factor gives 0, which leaves the table unchanged in
  // blend mode and the flag unset.
  change_threshold = (threshold ? threshold->as_double() : 0.0) * distance_factor;
  return 0;
}

unit_run_status adaptive_blend_instance::run(unit_context& context) {
  // The flag is optional: without it the blending still runs, and just the settled report is left
  // out.
  std::shared_ptr<unit_entry> flag_entry = context.entry(blend_flag_slot);
  std::uint8_t* flag = flag_entry ? flag_entry->state_byte() : nullptr;

  if (!input || !output) return make_error_status(-9, "{}", no_port_message);
  if (input->shape().size() != 5 || input->data_type() != port_data_f32) {
    return make_error_status(-9, "{}", bad_input_message);
  }

  const bool blend_mode = output->shape().size() == 2;
  if (!blend_mode) {
    if (unit_run_status status = output->set_data_type(input->data_type()); status < 0) {
      return failed_call(status, __LINE__);
    }
    if (unit_run_status status = output->set_up(0); status < 0) return failed_call(status, __LINE__);
    // 4096 is 16 x 256 and also 2048 rows of 2 floats, so the copy path goes with a row_width of
    // 2; another width is refused by the size check below.
    if (input->element_count() != 4096) return make_error_status(-9, "{}", bad_count_message);
    if (unit_run_status status = output->set_shape({16, 256}); status < 0) {
      return failed_call(status, __LINE__);
    }
  }

  auto input_wrapper = wrap_unit_port<host_port_wrapper>(context.device(), input);
  auto output_wrapper = wrap_unit_port<host_port_wrapper>(context.device(), output);
  // A port whose memory cannot be wrapped is reported instead of being mapped through nothing.
  if (!input_wrapper || !output_wrapper) return make_error_status(-9, "{}", wrapper_message);

  auto input_result = unit_result<port_mapping>::from(map_port_wrapper(input_wrapper, 0));
  port_mapping& in = unwrap_result_or_throw(input_result);
  auto output_result = unit_result<port_mapping>::from(map_port_wrapper(output_wrapper, 1));
  // The unwrap below throws on a failed output mapping and would skip the unmapping further down,
  // so the input is given back first.
  if (!output_result.ok()) unmap_port_wrapper(in);
  port_mapping& out = unwrap_result_or_throw(output_result);

  // The table holds row_width x 2048 floats; the product is taken in 64 bits, so a width whose
  // 32-bit product would wrap round cannot pass the check and index past the mapping.
  const std::int64_t table_bytes = static_cast<std::int64_t>(row_width) * blend_rows * 4;
  // A negative width is tested by itself, because its product cast to unsigned would be a huge
  // number. For a width of 2 the input must have exactly 2 x 2048 x 4 = 16384 bytes.
  if (row_width < 0 || static_cast<std::uint64_t>(in.byte_size) != static_cast<std::uint64_t>(table_bytes)) {
    unmap_port_wrapper(in);
    unmap_port_wrapper(out);
    return make_error_status(-9, "{}", bad_size_message);
  }
  // The output must hold the whole table: the input's bytes in copy mode, the earlier table in
  // blend mode. Nothing is read or written past either mapping.
  if (out.byte_size < in.byte_size) {
    unmap_port_wrapper(in);
    unmap_port_wrapper(out);
    return make_error_status(-9, "{}", small_output_message);
  }

  if (!blend_mode) {
    // The size test keeps memcpy from being called with null pointers, which it does not allow
    // even for zero bytes.
    if (in.byte_size > 0) std::memcpy(out.data, in.data, in.byte_size);
  } else {
    const float* a = static_cast<const float*>(in.data);
    float* b = static_cast<float*>(out.data);
    float total = 0.0f;
    for (std::int32_t j = 0; j < blend_rows; ++j) {
      const std::int64_t row = static_cast<std::int64_t>(j) * row_width;
      float distance = 0.0f;
      for (std::int32_t k = 0; k < row_width; ++k) {
        const std::int64_t idx = row + k;
        // The sum is formed in double but rounded back to float at each step, so a double
        // accumulator would give slightly different weights.
        distance = static_cast<float>(static_cast<double>(std::fabs(a[idx] - b[idx])) * distance_factor +
                                      static_cast<double>(distance));
      }
      // The row's weight is its scaled distance capped at 1. With factor 1, an old row {0.1, 0.5}
      // and a new row {0.3, 0.5} give 0.2, and the first value becomes 0.2 x 0.3 + 0.8 x 0.1 =
      // 0.14.
      const float h = 1.0f < distance ? 1.0f : distance;
      total += h;
      // This needs its own loop, since the weight depends on the old values of the whole row,
      // which are overwritten here.
      for (std::int32_t k = 0; k < row_width; ++k) {
        const std::int64_t idx = row + k;
        b[idx] = h * a[idx] + (1.0f - h) * b[idx];
      }
    }
    // The total adds up 2048 row weights, so a threshold of 0.001 asks for an average weight below
    // about 0.0000005. Testing the byte for 1 keeps later runs from reporting again while it stays
    // set.
    if (change_threshold > static_cast<double>(total) && flag && *flag != 1) {
      if (unit_log_min_level() <= 1) {
        log_text(1, source_base_name(adaptive_blend_source_path),
                 "table has settled below the change threshold");
      }
      *flag = 1;
    }
  }

  unmap_port_wrapper(in);
  unmap_port_wrapper(out);
  return 0;
}

namespace {
// Registration happens as this object is initialised, so no other code here has to call it.
unit_registration adaptive_blend_registration = register_unit_factory(
    adaptive_blend_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) adaptive_blend_unit()); },
    adaptive_blend_source_path);
}  // namespace

}  // namespace inferium::units
