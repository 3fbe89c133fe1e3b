#pragma once
// One rewrite sweep that tries the simplification steps at every node of a model: removals of
// operations that change nothing and folds of shape-operation chains. The first eleven steps are
// always held; the other ten only when the constructor's flag asks for them. The sweep's own type
// disables the whole group; each step's type disables only that step.

#include <memory>

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Number of steps held without and with the second group.
inline constexpr std::size_t simplification_first_group_size = 11;
inline constexpr std::size_t simplification_full_size = 21;

class graph_simplification_sweep final : public rewrite_sweep {
 public:
  INFERIUM_STEP_RECORD("graph_simplification_sweep")
  explicit graph_simplification_sweep(bool add_second_group);

 private:
  // Makes the step, hands it the sweep's settings and appends it.
  template <typename S>
  std::shared_ptr<S> add_step_to_sweep();
};

}  // namespace inferium::transformations
