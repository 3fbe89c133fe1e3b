#include "inferium/units/host/thin_units/forwarding_and_holding_units.hpp"

namespace inferium::units {

namespace {

// The units are made by the factories of the header and registered by the start-up registration
// list under the fixed source path text of the header.
static_assert(thin_family_a_source_path.size() == 87);
static_assert(hold_boxes_key.size() == 28 && hold_boxes_description.size() == 134);
static_assert(hold_scores_key.size() == 30 && hold_scores_description.size() == 128);
static_assert(pass_frames_key.size() == 30 && pass_frames_description.size() == 128);
static_assert(hold_ids_key.size() == 28 && hold_ids_description.size() == 126);
static_assert(pass_arrays_key.size() == 30 && pass_arrays_description.size() == 126);
static_assert(hold_points_key.size() == 28 && hold_points_description.size() == 128);
static_assert(pass_values_key.size() == 30 && pass_values_description.size() == 128);

}  // namespace

}  // namespace inferium::units
