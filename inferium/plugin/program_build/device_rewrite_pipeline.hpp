#pragma once
// The device simplification pipeline: one step sequence over the model that a compile hands to
// the program build, holding every class of the step catalogue (step_catalogue.hpp) in a fixed
// order. The shape-of folding of the first rewrite set comes first, then the single pattern
// classes, the whole-model steps, the four rewrite groups and last the layouts, which sweep the
// engine's removal steps again over what the earlier rewrites left. A validation step follows
// every step. Every step keeps the model's results bit for bit.

#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::plugin {

// Name of the pipeline's sequence (and of its run monitor).
inline constexpr const char* device_simplification_pipeline_name = "device_simplification";

// Largest number of output elements that the constant folding class folds.
inline constexpr std::uint64_t device_folding_element_limit = 4096;

// The pipeline's steps. The two classes that are registered disabled (the conversion chain merge
// and the unit-axis transpose) run only when `enable_optional_steps` is set.
transformations::step_sequence make_device_simplification_pipeline(bool enable_optional_steps);

// Builds the pipeline with its optional steps and runs it over the model; true when it changed
// the model. An empty model is a check failure.
bool run_device_simplification_pipeline(const std::shared_ptr<graph::model>& model);

}  // namespace inferium::plugin
