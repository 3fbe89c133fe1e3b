#include "inferium/units/detect/heatmap_peak_decoder/heatmap_peak_decoder_unit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <optional>
#include <vector>

#include "inferium/units/detect/heatmap_peaks.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/port_dimensions.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(heatmap_peak_decoder_key.size() == 33);
static_assert(heatmap_peak_decoder_source_path.size() == 96);
static_assert(heatmap_peak_decoder_description.size() == 395);
static_assert(heatmap_peak_decoder_slot_names.size() == 125);

constexpr std::string_view missing_map_message = "heat map missing";
static_assert(missing_map_message.size() == 16);
constexpr std::string_view bad_channels_format = "heat map needs 5 or 8 channels, dims: [{}]";
static_assert(bad_channels_format.size() == 42);
constexpr std::string_view candidate_format = "peak at row {} column {}: dx {} dy {} b {} a {} score {}";
static_assert(candidate_format.size() == 56);
constexpr std::string_view missing_output_message = "an output array slot of the heat-map decoder is missing";
// The attributes are angles in radians; the debug line shows them in degrees.
constexpr double attribute_display_factor = 180.0 / std::numbers::pi;

bool in_unit_range(float value) { return value >= 0.0f && value <= 1.0f; }

}  // namespace

unit_run_status heatmap_peak_decoder_unit::describe(unit_description& description) {
  return description.declare_unit_interface(heatmap_peak_decoder_description);
}

std::unique_ptr<unit_instance> heatmap_peak_decoder_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) heatmap_peak_decoder_instance());
}

heatmap_peak_decoder_instance::heatmap_peak_decoder_instance() {
  declare_ports(heatmap_peak_decoder_slot_names,
                {&log_sizes, &score_threshold, &heatmap, &relative_sizes, &box_scale, &double_sizes, &unused,
                 &decoded_boxes, &decoded_attributes, &decoded_scores});
}

unit_run_status heatmap_peak_decoder_instance::run(unit_context& context) {
  if (unit_run_status bound = require_bound_slots(); bound < 0) return bound;
  const bool exponential = detect_slots::flag(log_sizes);
  const float threshold = detect_slots::real32(score_threshold);
  const bool relative = detect_slots::flag(relative_sizes);
  const double scale = detect_slots::real64(box_scale);
  const bool doubling = detect_slots::flag(double_sizes);
  std::vector<double>* out_boxes = detect_slots::array(decoded_boxes);
  std::vector<double>* out_attributes = detect_slots::array(decoded_attributes);
  std::vector<double>* out_scores = detect_slots::array(decoded_scores);
  if (!out_boxes || !out_attributes || !out_scores)
    return make_error_status(-9, "{}", missing_output_message);
  out_boxes->clear();
  out_attributes->clear();
  out_scores->clear();

  const std::shared_ptr<unit_port> map_port = detect_slots::port(heatmap);
  if (!map_port) return make_error_status(-7, "{}", missing_map_message);

  // The shape and type are checked before the memory is mapped, so no failure leaves a mapping held.
  const std::optional<std::vector<std::int64_t>> four_dims = port_dims(*map_port, 4);
  if (!four_dims || ((*four_dims)[1] != 5 && (*four_dims)[1] != 8)) {
    return make_error_status_with(-19, bad_channels_format, join_values(port_shape(*map_port), ", "));
  }
  const std::vector<std::int64_t>& dims = *four_dims;
  if (map_port->data_type() != port_data_f32) {
    return make_error_status(-6, "the heat map must hold 32-bit floats, not {}",
                             static_cast<std::int32_t>(map_port->data_type()));
  }
  const std::int64_t channels = dims[1];
  const std::int64_t rows = dims[2];
  const std::int64_t columns = dims[3];

  auto wrapper = wrap_unit_port<host_port_wrapper>(context.device(), map_port);
  if (!wrapper) return make_error_status(-7, "the heat map's memory cannot be wrapped");
  auto mapped = unit_result<port_mapping>::from(map_port_wrapper(wrapper, 0));
  port_mapping& mapping = unwrap_result_or_throw(mapped);

  // The scan reads the first C x H x W floats; a mapping smaller than the map's element count (or
  // than those values, for a first dimension of 0) is refused before anything is read.
  const std::optional<std::uint64_t> element_count = dims_element_count(dims);
  const std::optional<std::uint64_t> needed = dims_element_count({4, channels, rows, columns});
  const bool holds_map = element_count && needed && *element_count <= UINT64_MAX / 4 &&
                         mapping.byte_size >= 4 * *element_count && mapping.byte_size >= *needed;
  if (!unit_check_condition(
          holds_map, "the mapped heat map holds 4 bytes for each of its elements",
          {heatmap_peak_decoder_source_path, __LINE__, "heatmap_peak_decoder_instance::run"})) {
    unmap_port_wrapper(mapping);
    return make_error_status(-8, "the heat map's {} bytes do not hold its {} floats", mapping.byte_size,
                             std::max(element_count.value_or(0), needed.value_or(0) / 4));
  }

  const float* map = static_cast<const float*>(mapping.data);
  const std::size_t plane = static_cast<std::size_t>(rows * columns);
  const std::size_t w = static_cast<std::size_t>(columns);
  auto at = [&](std::int64_t channel, std::int64_t y, std::int64_t x) {
    return map[static_cast<std::size_t>(channel) * plane + static_cast<std::size_t>(y) * w +
               static_cast<std::size_t>(x)];
  };
  const std::string_view tag = source_base_name(heatmap_peak_decoder_source_path);
  const double k = doubling ? 2.0 : 1.0;
  for (std::int64_t y = 1; y + 1 < rows; ++y) {
    for (std::int64_t x = 1; x + 1 < columns; ++x) {
      if (!heatmap_cell_is_peak(map, w, static_cast<std::size_t>(y), static_cast<std::size_t>(x),
                                threshold)) {
        continue;
      }
      const float g = at(0, y, x);
      const float dy = at(3, y, x);
      const float dx = at(4, y, x);
      float a = at(1, y, x);
      float b = at(2, y, x);
      if (exponential) {
        a = std::exp(a);
        b = std::exp(b);
      }
      if (unit_log_min_level() <= 0) {
        log_with_values(0, tag, candidate_format, static_cast<std::uint64_t>(y),
                        static_cast<std::uint64_t>(x), dx, dy, b, a, g);
      }
      if (!in_unit_range(dx) || !in_unit_range(dy) || !in_unit_range(a) || !in_unit_range(b)) continue;
      double cx = static_cast<double>(static_cast<float>(x) + dx);
      double cy = static_cast<double>(static_cast<float>(y) + dy);
      double width = static_cast<double>(b);
      double height = static_cast<double>(a);
      if (relative) {
        width = width * static_cast<double>(rows) * k;
        height = height * static_cast<double>(columns) * k;
      }
      cx *= scale;
      cy *= scale;
      width *= scale;
      height *= scale;
      out_boxes->insert(out_boxes->end(),
                        {cx - 0.5 * width, cy - 0.5 * height, cx + 0.5 * width, cy + 0.5 * height});
      out_scores->push_back(static_cast<double>(g));
      if (channels == 8) {
        out_attributes->push_back(-static_cast<double>(at(7, y, x)) * std::numbers::pi * 0.5);
        out_attributes->push_back(static_cast<double>(at(5, y, x)) * std::numbers::pi * 0.5);
        out_attributes->push_back(static_cast<double>(at(6, y, x)) * std::numbers::pi * 0.5);
      }
    }
    if (out_scores->size() > heatmap_decoder_peak_limit) {
      out_boxes->clear();
      out_attributes->clear();
      out_scores->clear();
      break;
    }
  }
  unmap_port_wrapper(mapping);

  if (unit_log_min_level() <= 0) {
    std::vector<double> shown = *out_attributes;
    for (double& value : shown) value *= attribute_display_factor;
    log_at(0, {}, "decoded boxes {}", fmt::join(*out_boxes, " "));
    log_at(0, {}, "decoded scores {}", fmt::join(*out_scores, " "));
    log_at(0, {}, "decoded attributes in degrees {}", fmt::join(shown, " "));
  }
  return 0;
}

std::unique_ptr<processing_unit> make_heatmap_peak_decoder_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) heatmap_peak_decoder_unit());
}

}  // namespace inferium::units
