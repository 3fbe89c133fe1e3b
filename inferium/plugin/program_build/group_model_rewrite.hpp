#pragma once
// The rewrite of a group's sub-model by the device steps that replace constant inputs by fewer,
// prepared inputs, and the matching rewrite of every instance's constant sources. The steps fill
// one record while they change the sub-model; the rewrite reads it afterwards.

#include <functional>

#include "inferium/plugin/program_build/program_build_context.hpp"
#include "inferium/plugin/device_steps/input_repack_plan.hpp"

namespace inferium::plugin {

using group_rewrite_record = transformations::input_repack_plan;

// The element type the conversion expressions convert to: the type the steps retype inputs to.
inline constexpr core::element_type group_conversion_element_type = core::element_type_f16;

// An empty record: empty text and maps, chunked flag clear, second flag set, no gathered input.
group_rewrite_record init_group_rewrite_record();
void destroy_group_rewrite_record(group_rewrite_record& record);

// Runs `body(i)` for every instance i of n, spread over the task-parallel runtime's workers in
// contiguous runs (the first workers one instance more); one worker runs on the calling thread.
void for_each_instance(std::size_t n, const std::function<void(std::size_t)>& body);

// The constant slot of a sub-model parameter: its position minus the step input count. A node
// that is not a parameter, or a step input, is a general error.
std::uint64_t constant_slot_of(const sub_model_record& sub_model,
                               const std::shared_ptr<graph::node_base>& node);

// Replace every instance's source at the slot of each listed parameter by its transposition in
// the recorded order, or by its conversion to the conversion element type. A retyped parameter
// that is a step input has no constant source: it keeps its former type and a conversion inside
// the sub-model gives its readers the new one (the caller validates the sub-model afterwards).
void apply_transpositions(const sub_model_record& sub_model, program_group& group,
                          const group_rewrite_record& record);
void apply_conversions(const sub_model_record& sub_model, program_group& group,
                       const group_rewrite_record& record);

}  // namespace inferium::plugin
