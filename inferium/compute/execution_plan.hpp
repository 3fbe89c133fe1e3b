#pragma once
// An execution plan: a model made ready to run many times on the host devices. It is built once
// from a model: the nodes in dependency order, one kernel bound to each, the intermediate values
// placed in one arena by their lifetimes (a value's place is reused once its last reader ran),
// constants read where they are, without copies. A run takes caller-owned input tensors and
// writes caller-owned output tensors; the plan itself is never changed by a run, so several
// threads run one plan at once, each with a workspace of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::compute {

class plan_workspace;

// Gives back the pages of every constant of the model whose bytes lie in a read-only map of a
// weights file (a reader's mapped weights): whatever reads them later faults them in again from
// the file. A plan's build does so for its model's constants once their kernels are made.
void release_file_pages_of_constants(graph::model& model);

class INFERIUM_API execution_plan {
 public:
  // Builds the plan of the model, which it keeps. A node that the host devices cannot run is
  // refused here with a general error naming every such node, its type and version.
  static std::shared_ptr<const execution_plan> build(std::shared_ptr<graph::model> model);

  // The names of the model's nodes that no kernel runs, as node_text gives them (empty when a
  // plan of the model builds).
  static std::vector<std::string> unsupported_nodes(graph::model& model);

  ~execution_plan();
  execution_plan(const execution_plan&) = delete;
  execution_plan& operator=(const execution_plan&) = delete;

  std::size_t input_count() const;
  std::size_t output_count() const;
  core::element_type input_element_type(std::size_t index) const;
  const core::partial_shape& input_shape(std::size_t index) const;
  core::element_type output_element_type(std::size_t index) const;
  const core::partial_shape& output_shape(std::size_t index) const;
  // Number of nodes run (kernels bound), and the bytes of the arena that a workspace holds.
  std::size_t step_count() const;
  std::uint64_t arena_bytes() const;
  // The values that pass between kernels in a layout of the kernels' own (blocked channels).
  std::size_t native_value_count() const;
  const std::shared_ptr<graph::model>& model() const;
  // The steps whose kernel runs its node's host evaluation instead of code of its own (the
  // operations no kernel of the host devices takes at speed), by node_text, in step order: empty
  // when every step runs a kernel of its own.
  std::vector<std::string> host_evaluated_steps() const;

  // Runs the plan. `inputs` holds one tensor per model input, of its element type and of a shape
  // the input takes. `outputs` holds one entry per model output: a tensor to write, of the
  // output's element type and shape, or an empty handle, which the run sets to a new tensor.
  //
  // Run inside a run of fewer threads than the plan was built under (current_run_team), it runs a
  // build of the model for that thread count, made at the first such run and kept; the workspace
  // keeps an arena for it, and the state values stay in the workspace's evaluation context. A
  // crowded run (current_run_crowded_share) on one thread goes either through that build or on the whole
  // plan with short OpenMP waits, whichever the plan's recent crowded runs found faster.
  void run(plan_workspace& workspace, const tensor_list& inputs, tensor_list& outputs) const;
  // The builds for fewer threads made so far.
  std::size_t team_build_count() const;
  // A plan of a model whose inputs are not all static (and that keeps no state values) runs, for
  // inputs of concrete shapes, the plan of the model with its inputs at those shapes: built at the
  // first run of the shapes and kept for the next, a few at a time (the least recently run
  // dropped); a build holds up no run of the shapes already built. The plans kept, and the builds
  // made so far (a shape run again after its plan was dropped is built again; the first runs of
  // one shape at once build it once, the others waiting for that build).
  std::size_t shaped_plan_count() const;
  std::size_t shaped_build_count() const;

  struct layout;

 private:
  execution_plan();
  void run_steps(plan_workspace& arena_of, core::property_map& evaluation, const tensor_list& inputs,
                 tensor_list& outputs) const;
  // Runs the steps of this plan for a team of `team` threads: its own steps when it was built for
  // no more (or `team` is 0), else those of the build for that count, made on first use.
  void run_for_team(int team, plan_workspace& workspace, const tensor_list& inputs,
                    tensor_list& outputs) const;
  // The plan of the inputs' concrete shapes (see shaped_plan_count), made on first use; null when
  // this plan runs them itself.
  std::shared_ptr<const execution_plan> shaped_plan(const tensor_list& inputs) const;
  std::unique_ptr<layout> layout_;
  friend class plan_workspace;
};

// What one run at a time needs of its own: the arena and the run's evaluation context, which keeps
// the state values (variables) from one run to the next. A request holds one.
class INFERIUM_API plan_workspace {
 public:
  explicit plan_workspace(const execution_plan& plan);
  // A workspace of `plan` for the runs that `beside` hands on to another build (for fewer threads,
  // or for concrete shapes): one run of either at a time, so it takes the arena of `beside` where
  // that holds its values.
  plan_workspace(const execution_plan& plan, const plan_workspace& beside);
  ~plan_workspace();
  plan_workspace(const plan_workspace&) = delete;
  plan_workspace& operator=(const plan_workspace&) = delete;

  // The context every kernel of a run gets; its state values persist between runs.
  core::property_map& evaluation_context() { return evaluation_; }
  // The arenas that this workspace and the workspaces it keeps for other builds hold, each once.
  std::size_t arena_count() const;

  struct buffers;

 private:
  friend class execution_plan;
  plan_workspace(const execution_plan& plan, const buffers* beside);
  const execution_plan* plan_;
  std::unique_ptr<buffers> buffers_;
  core::property_map evaluation_;
};

}  // namespace inferium::compute
