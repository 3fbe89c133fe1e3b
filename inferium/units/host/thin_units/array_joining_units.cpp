#include "inferium/units/host/thin_units/array_joining_units.hpp"

namespace inferium::units {

namespace {

// The units are made by the factories of the header and registered by the start-up registration
// list under the fixed source path text of the header.
static_assert(thin_family_b_source_path.size() == 88);
static_assert(join_boxes_key.size() == 29 && join_boxes_description.size() == 126);
static_assert(join_ids_key.size() == 28 && join_ids_description.size() == 128);

}  // namespace

}  // namespace inferium::units
