/*
 * Collects the slot values into one input record and hands it to remap_points, which checks sizes
 * and indices and does the mapping. The constructor ties the slot members to the port names, and
 * run turns them into pointers and plain values. The unit's own members are slot handles only, so
 * it stores no results between runs.
 */
#include "inferium/units/host/point_remapping/point_remapping_unit.hpp"

#include <new>
#include <vector>

#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/point_remapping/point_remapping.hpp"

namespace inferium::units {

namespace {

static_assert(point_remapping_key.size() == 35);
static_assert(point_remapping_source_path.size() == 89);
static_assert(point_remapping_port_list.size() == 172);

constexpr std::string_view description =
    "unit point_remapping; about \"Maps point records from a network input's space to the source image or a "
    "region of it, mirrored on request\"; "
    "uint64 point_stride = 2; doubles points; doubles network_size; bool input_normalised; bool mirror_x; "
    "int32 mirror_group_size; doubles swap_pairs; bool output_normalised; doubles source_region; "
    "doubles source_size; doubles eleventh_slot; doubles remapped_points;";
static_assert(description.size() == 399);

// A slot without a value counts as false.
bool flag_of(const slot_handle& slot) {
  bool* value = slot_value_bool(slot);
  return value && *value;
}

}  // namespace

unit_run_status point_remapping_kind::describe(unit_description& text) {
  return declare_unit_interface(text, description);
}

std::unique_ptr<unit_instance> point_remapping_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) point_remapping_unit());
}

point_remapping_unit::point_remapping_unit() {
  // The addresses follow the order of the names in the port list. eleventh_ keeps its place in
  // that order although run does not read its value.
  declare_ports(point_remapping_port_list,
                {&stride_, &points_, &network_size_, &input_normalised_, &mirror_, &group_size_, &swap_pairs_,
                 &output_normalised_, &region_, &source_size_, &eleventh_, &result_});
}

unit_run_status point_remapping_unit::run(unit_context&) {
  // A slot the context did not bind is refused by name before any value is read.
  if (unit_run_status status = require_bound_slots(); status < 0) return status;
  std::vector<double>* points = slot_value_doubles(points_);
  std::vector<double>* result = slot_value_doubles(result_);
  std::uint64_t* stride = slot_value_uint64(stride_);
  std::int32_t* group = slot_value_int(group_size_);
  // Only these four are required here; the size and region arrays may be null, which remap_points
  // takes as empty.
  if (!points || !result || !stride || !group) return make_error_status_9("the point slots hold no values");

  // A stride of 4294967298 would shrink to 2 in 32 bits and pass as valid; set to 0 it fails the
  // stride test in remap_points.
  point_remapping_inputs in;
  // The stride is used as an unsigned 32-bit count; a larger one is refused as it is.
  in.stride = *stride > UINT32_MAX ? 0u : static_cast<std::uint32_t>(*stride);
  in.points = points;
  in.network_size = slot_value_doubles(network_size_);
  in.input_normalised = flag_of(input_normalised_);
  in.mirror = flag_of(mirror_);
  in.group_size = *group;
  // The indices arrive as doubles; remap_points checks that they come in pairs and fit the group,
  // but only when mirroring is on.
  config_ints_from_doubles(swap_pairs_, in.swap_pairs);
  in.output_normalised = flag_of(output_normalised_);
  in.region = slot_value_doubles(region_);
  in.source_size = slot_value_doubles(source_size_);
  // With mirroring on, the array behind the points slot is changed, so another run on the same
  // array starts from already mirrored values.
  return remap_points(in, *points, *result);
}

namespace {
unit_registration point_remapping_registration = register_unit_factory(
    point_remapping_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) point_remapping_kind()); },
    point_remapping_source_path);
}  // namespace

}  // namespace inferium::units
