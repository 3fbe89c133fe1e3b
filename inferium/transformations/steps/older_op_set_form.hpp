#pragma once
// Rewrites a model into the forms of operation set 10 and below where an operation of a later set
// has an older equivalent, for consumers (such as older driver compilers) that know only those
// sets: average and max pooling of set 14 become their earlier forms. An operation whose
// attributes the older form cannot express (the clipped ceiling rounding of the later pooling
// forms) is left as it is.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

class INFERIUM_API older_op_set_form_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("older_op_set_form_step")
  // True when a node was replaced.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

}  // namespace inferium::transformations
