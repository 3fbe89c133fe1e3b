#include "inferium/units/host/thin_units/array_joining_thin_units_on_their_shared_virtual_base.hpp"

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/thin_units/thin_unit_registration.hpp"

namespace inferium::units {

namespace {

static_assert(thin_family_b_source_path.size() == 88);
static_assert(join_boxes_key.size() == 29 && join_boxes_description.size() == 126);
static_assert(join_ids_key.size() == 28 && join_ids_description.size() == 128);

unit_registration join_boxes_registration = register_unit_factory(
    join_boxes_key, make_thin_unit<join_boxes_instance, join_boxes_description>, thin_family_b_source_path);
unit_registration join_ids_registration = register_unit_factory(
    join_ids_key, make_thin_unit<join_ids_instance, join_ids_description>, thin_family_b_source_path);

}  // namespace

}  // namespace inferium::units
