#pragma once
// A whole-model step that finds which dimensions of the model's inputs are tied to each other or
// to the outputs, and records that as shared dimension symbols without changing the inputs' value
// ranges: every input is relaxed to fully dynamic dimensions with fresh symbols, shape inference
// runs over the model so that the symbols flow, the batch walk keeps the symbols that matter, and
// the saved shapes are put back with the surviving symbols (and the results' shapes keep theirs).

#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/transform_step.hpp"
#include "inferium/transformations/steps/batch_symbol_tracking.hpp"

namespace inferium::transformations {

class input_symbol_discovery_step final : public model_step {
 public:
  // restore_dynamic: a first restore turns symbol-carrying dimensions fully dynamic and the loss
  // test decides whether the final restore keeps symbols. prepass: detection outputs are detached
  // first.
  input_symbol_discovery_step(bool restore_dynamic, bool prepass)
      : restore_dynamic_(restore_dynamic), prepass_(prepass) {}

  INFERIUM_STEP_RECORD("input_symbol_discovery_step")
  // Reports a change only from the pre-pass. When revalidation fails, the inputs get their saved
  // shapes back (the model is validated again) before the failure is passed on.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

 private:
  bool restore_dynamic_;
  bool prepass_;
};

// Every input gets a dynamic shape of its rank with a fresh symbol on each dimension; the model
// is validated.
void relax_model_inputs_with_fresh_symbols(graph::model& model);
// Puts the saved shapes back: a dimension whose current counterpart carries a symbol becomes
// fully dynamic (make_dynamic) and takes that symbol (unless skip_symbols). Without skip_symbols,
// each result's output shape keeps the symbols it had before the model is validated again. The
// current and saved shapes must have one static rank (check failure). The map is not changed.
void restore_model_inputs_with_symbols(graph::model& model, const saved_input_shape_map& saved,
                                       bool make_dynamic, bool skip_symbols);

}  // namespace inferium::transformations
