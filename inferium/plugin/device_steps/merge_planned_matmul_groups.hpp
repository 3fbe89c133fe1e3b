#pragma once
// After the device sweeps: every group of two or more planned matrix-multiply candidates that read
// the same activation along the same axis becomes one multiply. The group's weights inputs are
// concatenated into one new graph input, its scales inputs into another (both recorded in the
// plan), the merged weights are decompressed and reshaped once, multiplied with the activation,
// and the readers of each former multiply read their own slice of the merged product.
//
// A group is merged only when it fits: weights of rank 3 and an activation of rank 3 with static
// shapes, weights and scales of one rank and element type, equal outside the merge axis, scales
// as long as their weights along it, and a merged product of the activation's element type.
// Groups that do not fit are left as they are.

#include <cstdint>
#include <functional>
#include <string_view>

#include "inferium/graph/model.hpp"
#include "inferium/plugin/device_steps/input_repack_plan.hpp"

namespace inferium::transformations {

// Whether the plan's option text selects a merge axis.
using merge_axis_selector = std::function<bool(std::uint64_t axis, std::string_view option_text)>;

void merge_planned_matmul_groups(graph::model& m, input_repack_plan& plan,
                                 const merge_axis_selector& selects);

// The form over the selector installed by the layer that owns the option texts (the program
// build installs its own when the library is loaded). Without one installed it is a general error.
void merge_planned_matmul_groups(graph::model& m, input_repack_plan& plan);
// Installs the selector of the two-argument form and returns the one it replaces.
merge_axis_selector install_merge_axis_selector(merge_axis_selector selects);

}  // namespace inferium::transformations
