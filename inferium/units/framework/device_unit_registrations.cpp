// The start-up registrations of the detection, device-side and thin units and of the program
// entries of the GPU units that come with them. They live in one list so that they run in one fixed
// order when the library is loaded: objects of one source file are initialised in the order of
// their definitions (and destroyed in the reverse order at exit). Each handle stays alive until
// exit; a key that is already present keeps its first factory and the handle holds nothing.
//
// The unit files keep their factories; this list only registers them.

#include <string_view>
#include <utility>

#include "inferium/units/detect/box_point_rotation/box_point_rotation_unit.hpp"
#include "inferium/units/detect/detection_concatenation/detection_concatenation_unit.hpp"
#include "inferium/units/detect/heatmap_peak_box/heatmap_peak_box_unit.hpp"
#include "inferium/units/detect/heatmap_peak_decoder/heatmap_peak_decoder_unit.hpp"
#include "inferium/units/detect/overlap_box_tracker/overlap_box_tracker_unit.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/gpu/d3d11_interop_copy_unit.hpp"
#include "inferium/units/gpu/d3d11_interop_unit.hpp"
#include "inferium/units/gpu/image_conversion_unit.hpp"
#include "inferium/units/gpu/interop_program_entry.hpp"
#include "inferium/units/gpu/region_resize_unit.hpp"
#include "inferium/units/host/linear_port_transfer/linear_port_transfer_unit.hpp"
#include "inferium/units/host/param_tensor_writer/param_tensor_writer_unit_instance.hpp"
#include "inferium/units/host/pipeline_run/pipeline_run_unit.hpp"
#include "inferium/units/host/region_analysis/region_analysis_unit.hpp"
#include "inferium/units/host/tensor_dump/tensor_dump_unit.hpp"
#include "inferium/units/host/thin_units/array_joining_units.hpp"
#include "inferium/units/host/thin_units/forwarding_and_holding_units.hpp"

namespace inferium::units {
namespace {

// A registration in the first registry: key, factory and the unit's source path.
unit_registration registered(std::string_view key, unit_factory factory, std::string_view source_path) {
  return register_unit_factory(key, std::move(factory), source_path);
}

// A registration in the second registry: its entries are stored with an empty source path.
unit_registration registered_entry(std::string_view key, shared_unit_factory factory) {
  return register_shared_unit_factory(key, std::move(factory), std::string_view());
}

// The list, in the order in which it runs. Do not reorder: the order is part of how the library
// loads (a key registered twice keeps the first factory).

// Detection post-processing units.
unit_registration heatmap_peak_decoder_registration =
    registered(heatmap_peak_decoder_key, make_heatmap_peak_decoder_unit, heatmap_peak_decoder_source_path);
unit_registration heatmap_peak_box_registration =
    registered(heatmap_peak_box_key, make_heatmap_peak_box_unit, heatmap_peak_box_source_path);
unit_registration iou_box_tracker_registration =
    registered(iou_box_tracker_key, make_iou_box_tracker_unit, iou_box_tracker_source_path);
unit_registration box_point_rotation_registration =
    registered(box_point_rotation_key, make_box_point_rotation_unit, box_point_rotation_source_path);
unit_registration detection_concat_registration =
    registered(detection_concat_key, make_detection_concat_unit, detection_concat_source_path);

// The parameter tensor writer, then the image conversion unit and its program entry.
unit_registration param_writer_registration =
    registered(param_writer_key, make_param_writer_unit, param_writer_source_path);
unit_registration image_convert_registration =
    registered(image_convert_key, make_image_convert_unit, image_convert_source_path);
unit_registration convert_program_registration =
    registered_entry(convert_program_key, make_convert_program_entry);

unit_registration region_analysis_registration =
    registered(region_analysis_key, make_region_analysis_unit, region_analysis_source_path);

// The thin units: seven from one source file, then two from another.
unit_registration hold_boxes_registration =
    registered(hold_boxes_key, make_hold_boxes_unit, thin_family_a_source_path);
unit_registration hold_scores_registration =
    registered(hold_scores_key, make_hold_scores_unit, thin_family_a_source_path);
unit_registration pass_frames_registration =
    registered(pass_frames_key, make_pass_frames_unit, thin_family_a_source_path);
unit_registration hold_ids_registration =
    registered(hold_ids_key, make_hold_ids_unit, thin_family_a_source_path);
unit_registration pass_arrays_registration =
    registered(pass_arrays_key, make_pass_arrays_unit, thin_family_a_source_path);
unit_registration hold_points_registration =
    registered(hold_points_key, make_hold_points_unit, thin_family_a_source_path);
unit_registration pass_values_registration =
    registered(pass_values_key, make_pass_values_unit, thin_family_a_source_path);
unit_registration join_boxes_registration =
    registered(join_boxes_key, make_join_boxes_unit, thin_family_b_source_path);
unit_registration join_ids_registration =
    registered(join_ids_key, make_join_ids_unit, thin_family_b_source_path);

unit_registration linear_transfer_registration =
    registered(linear_transfer_key, make_linear_transfer_unit, linear_transfer_source_path);

// The Direct3D 11 interop units: the texture-importing unit, then its copy-only sibling.
unit_registration d3d11_interop_registration =
    registered(d3d11_interop_key, make_d3d11_interop_unit, d3d11_interop_source_path);
unit_registration d3d11_interop_copy_registration =
    registered(d3d11_interop_copy_key, make_d3d11_interop_copy_unit, d3d11_interop_copy_source_path);

unit_registration tensor_dump_registration =
    registered(tensor_dump_key, make_tensor_dump_unit, tensor_dump_source_path);

// The region resize unit and its program entry, then the interop units' data entry.
unit_registration region_resize_registration =
    registered(region_resize_key, make_region_resize_unit, region_resize_source_path);
unit_registration region_program_registration =
    registered_entry(region_program_key, make_region_program_entry);
unit_registration interop_program_registration =
    registered_entry(interop_program_key, make_interop_program_entry);

unit_registration pipeline_run_registration =
    registered(pipeline_run_key, make_pipeline_run_unit, pipeline_run_source_path);

}  // namespace
}  // namespace inferium::units
