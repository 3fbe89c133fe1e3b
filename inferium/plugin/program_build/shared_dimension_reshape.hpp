#pragma once
// The shared-dimension analysis of a group's sub-model: for the chunked kind, the size that every
// rank-3 result shares at dimension 1 and the step inputs that carry it.

#include "inferium/plugin/program_build/device_program.hpp"

namespace inferium::plugin {

// Fills the record's reshape data when the results qualify; leaves the record as it is otherwise.
// A record of another kind, a sub-model without results and a qualifying sub-model without
// parameters are general errors.
void find_reshape_inputs(sub_model_record& record);

}  // namespace inferium::plugin
