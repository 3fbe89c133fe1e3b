#include "inferium/units/detect/heatmap_peak_box/heatmap_peak_box_unit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "inferium/core/float16.hpp"
#include "inferium/units/detect/heatmap_peaks.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/port_dimensions.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(heatmap_peak_box_key.size() == 36);
static_assert(heatmap_peak_box_source_path.size() == 100);
static_assert(heatmap_peak_box_description.size() == 398);
static_assert(peak_box_relative_slot.size() == 17 && peak_box_heatmap_slot.size() == 14 &&
              peak_box_size_slot.size() == 16 && peak_box_offset_slot.size() == 13 &&
              peak_box_attribute_slot.size() == 11 && peak_box_threshold_slot.size() == 16 &&
              peak_box_scale_slot.size() == 5 && peak_box_doubling_slot.size() == 14 &&
              peak_box_exponential_slot.size() == 14 && peak_box_boxes_slot.size() == 4 &&
              peak_box_scores_slot.size() == 5 && peak_box_attributes_slot.size() == 8);

constexpr std::string_view missing_map_message = "heat map missing";
static_assert(missing_map_message.size() == 16);
constexpr std::string_view candidate_format = "peak at row {} col {}: dx {} dy {} ww {} hh {} score: {}";
static_assert(candidate_format.size() == 56);
constexpr std::string_view missing_output_message = "an output array slot of the peak box unit is missing";
// The attributes are angles in radians; the debug line shows them in degrees.
constexpr double attribute_display_factor = 180.0 / std::numbers::pi;

// A decoded value outside [0, 1] drops the peak; a value that is not a number passes.
bool outside_unit_range(float value) { return value < 0.0f || value > 1.0f; }

// One map held mapped for reading for the length of a run; unmapped when it goes.
class mapped_map {
 public:
  mapped_map() = default;
  mapped_map(const mapped_map&) = delete;
  mapped_map& operator=(const mapped_map&) = delete;
  ~mapped_map() {
    if (mapping_) unmap_port_wrapper(*mapping_);
  }
  // Raises the framework's error when the mapping fails.
  void map(unit_device* device, const std::shared_ptr<unit_port>& port) {
    auto wrapper = wrap_unit_port<host_port_wrapper>(device, port);
    auto result = wrapper ? unit_result<port_mapping>::from(map_port_wrapper(wrapper, 0))
                          : unit_result<port_mapping>::failure(port_wrapper_unavailable);
    mapping_ = unwrap_result_or_throw(result);
  }
  const std::uint16_t* codes() const { return static_cast<const std::uint16_t*>(mapping_->data); }
  std::size_t byte_size() const { return mapping_->byte_size; }

 private:
  std::optional<port_mapping> mapping_;
};

}  // namespace

unit_run_status heatmap_peak_box_unit::describe(unit_description& description) {
  return description.declare_unit_interface(heatmap_peak_box_description);
}

std::unique_ptr<unit_instance> heatmap_peak_box_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) heatmap_peak_box_instance());
}

unit_run_status heatmap_peak_box_instance::initialise(unit_context& context) {
  relative = context.entry(peak_box_relative_slot);
  heatmap = context.entry(peak_box_heatmap_slot);
  size_map = context.entry(peak_box_size_slot);
  offset_map = context.entry(peak_box_offset_slot);
  attribute_map = context.entry(peak_box_attribute_slot);
  threshold = context.entry(peak_box_threshold_slot);
  scale = context.entry(peak_box_scale_slot);
  doubling = context.entry(peak_box_doubling_slot);
  exponential = context.entry(peak_box_exponential_slot);
  out_boxes = context.entry(peak_box_boxes_slot);
  out_scores = context.entry(peak_box_scores_slot);
  out_attributes = context.entry(peak_box_attributes_slot);
  return 0;
}

unit_run_status heatmap_peak_box_instance::run(unit_context& context) {
  const bool relative_sizes = detect_slots::flag(relative);
  const std::shared_ptr<unit_port> heat_port = detect_slots::port(heatmap);
  const std::shared_ptr<unit_port> size_port = detect_slots::port(size_map);
  const std::shared_ptr<unit_port> offset_port = detect_slots::port(offset_map);
  const std::shared_ptr<unit_port> attribute_port = detect_slots::port(attribute_map);
  const std::uint16_t threshold_code = core::f32_to_f16(detect_slots::real32(threshold));
  const double s = detect_slots::real64(scale);
  const bool doubled = detect_slots::flag(doubling);
  const bool exponential_sizes = detect_slots::flag(exponential);
  std::vector<double>* boxes = detect_slots::array(out_boxes);
  std::vector<double>* scores = detect_slots::array(out_scores);
  std::vector<double>* attributes = detect_slots::array(out_attributes);
  if (!boxes || !scores || !attributes) return make_error_status(-9, "{}", missing_output_message);
  boxes->clear();
  scores->clear();
  attributes->clear();
  if (!heat_port || !size_port || !offset_port || !attribute_port) {
    return make_error_status(-7, "{}", missing_map_message);
  }

  const std::optional<std::vector<std::int64_t>> four_dims = port_dims(*heat_port, 4);
  if (!four_dims) {
    return make_error_status(-19, "the heat map needs four dimensions, got [{}]",
                             fmt::join(port_shape(*heat_port), ", "));
  }
  const std::vector<std::int64_t>& dims = *four_dims;
  for (const auto& [port, name] :
       {std::pair{heat_port.get(), peak_box_heatmap_slot}, std::pair{size_port.get(), peak_box_size_slot},
        std::pair{offset_port.get(), peak_box_offset_slot},
        std::pair{attribute_port.get(), peak_box_attribute_slot}}) {
    if (port->data_type() != port_data_f16) {
      return make_error_status(-6, "map {} must hold 16-bit floats, not {}", name,
                               static_cast<std::int32_t>(port->data_type()));
    }
  }
  const std::int64_t rows = dims[2];
  const std::int64_t columns = dims[3];

  mapped_map heat, sizes, offsets, attribute_values;
  heat.map(context.device(), heat_port);
  sizes.map(context.device(), size_port);
  offsets.map(context.device(), offset_port);
  attribute_values.map(context.device(), attribute_port);

  const std::uint64_t element_count = dims_element_count(dims).value_or(UINT64_MAX);
  if (unit_log_min_level() <= 2) {
    log_at(2, {}, "heat map [{}], {} bytes", fmt::join(dims, ", "), heat.byte_size());
  }
  // Every map must hold its channels of rows x columns half values before any of them is read: the
  // heat map one channel (and its whole element count), the size and offset maps two, the
  // attribute map three.
  struct map_need {
    const mapped_map& map;
    std::int64_t channels;
    std::string_view name;
  };
  for (const map_need& need :
       {map_need{heat, 1, peak_box_heatmap_slot}, map_need{sizes, 2, peak_box_size_slot},
        map_need{offsets, 2, peak_box_offset_slot}, map_need{attribute_values, 3, peak_box_attribute_slot}}) {
    const std::optional<std::uint64_t> bytes = dims_element_count({2, need.channels, rows, columns});
    if (!bytes || need.map.byte_size() < *bytes) {
      return make_error_status(-8, "map {} of {} bytes does not hold {} channels of {} x {} half values",
                               need.name, need.map.byte_size(), need.channels, rows, columns);
    }
  }
  if (!unit_check_condition(element_count <= heat.byte_size() / 2,
                            "the mapped heat map holds 2 bytes for each of its elements",
                            {heatmap_peak_box_source_path, __LINE__, "heatmap_peak_box_instance::run"})) {
    return make_error_status(-8, "the heat map's {} bytes do not hold its {} elements", heat.byte_size(),
                             element_count);
  }

  const std::size_t plane = static_cast<std::size_t>(rows * columns);
  const std::size_t w = static_cast<std::size_t>(columns);
  auto value = [&](const mapped_map& map, std::size_t channel, std::int64_t i, std::int64_t j) {
    return core::f16_to_f32(
        map.codes()[channel * plane + static_cast<std::size_t>(i) * w + static_cast<std::size_t>(j)]);
  };
  const std::string_view tag = source_base_name(heatmap_peak_box_source_path);
  for (std::int64_t i = 1; i + 1 < rows; ++i) {
    for (std::int64_t j = 1; j + 1 < columns; ++j) {
      if (!heatmap_cell_is_peak(heat.codes(), w, static_cast<std::size_t>(i), static_cast<std::size_t>(j),
                                threshold_code)) {
        continue;
      }
      const float score = value(heat, 0, i, j);
      const float dy = value(offsets, 0, i, j);
      const float dx = value(offsets, 1, i, j);
      float hh = value(sizes, 0, i, j);
      float ww = value(sizes, 1, i, j);
      if (exponential_sizes) {
        hh = std::exp(hh);
        ww = std::exp(ww);
      }
      if (outside_unit_range(dx) || outside_unit_range(dy) || outside_unit_range(ww) ||
          outside_unit_range(hh)) {
        continue;
      }
      double cx = static_cast<double>(static_cast<float>(j) + dx);
      double cy = static_cast<double>(static_cast<float>(i) + dy);
      double width = static_cast<double>(ww);
      double height = static_cast<double>(hh);
      if (relative_sizes) {
        const double k = doubled ? 2.0 : 1.0;
        width = k * static_cast<double>(rows) * width;
        height = k * static_cast<double>(columns) * height;
      }
      cx *= s;
      cy *= s;
      width *= s;
      height *= s;
      boxes->insert(boxes->end(), {cx - 0.5 * width, cy - 0.5 * height, cx + 0.5 * width, cy + 0.5 * height});
      scores->push_back(static_cast<double>(score));
      attributes->push_back(-static_cast<double>(value(attribute_values, 2, i, j)) * std::numbers::pi * 0.5);
      attributes->push_back(static_cast<double>(value(attribute_values, 0, i, j)) * std::numbers::pi * 0.5);
      attributes->push_back(static_cast<double>(value(attribute_values, 1, i, j)) * std::numbers::pi * 0.5);
      if (unit_log_min_level() <= 0) {
        log_with_values(0, tag, candidate_format, i, j, dx, dy, ww, hh, score);
      }
    }
  }

  if (unit_log_min_level() <= 0) {
    std::vector<double> shown = *attributes;
    for (double& a : shown) a *= attribute_display_factor;
    log_at(0, {}, "peak boxes {}", fmt::join(*boxes, " "));
    log_at(0, {}, "peak scores {}", fmt::join(*scores, " "));
    log_at(0, {}, "peak attributes in degrees {}", fmt::join(shown, " "));
  }
  return 0;
}

std::unique_ptr<processing_unit> make_heatmap_peak_box_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) heatmap_peak_box_unit());
}

}  // namespace inferium::units
