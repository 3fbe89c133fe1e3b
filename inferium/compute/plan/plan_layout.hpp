#pragma once
// What a built execution plan holds and what a workspace holds for its runs: the values that pass
// between the steps (where each lives), the steps (a node and its kernel), and the builds for
// fewer threads and for concrete input shapes that a plan makes on first use. Shared by the files
// of the plan: building (execution_plan.cpp, step_building.cpp), memory placement
// (memory_placement.hpp) and the runs (run_steps.cpp, team_runs.cpp, shaped_plans.cpp).

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/compute/run_thread_policy.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute {

inline constexpr std::uint64_t arena_alignment = 64;
// The plans of concrete input shapes that a plan of inputs not static keeps. A server that batches
// its requests sends several batches in turn: MobileNet v2 over batches 1 to 5 took 12.0 ms a run on
// eight threads with four kept, every run building its plan again, and over 1 to 8 7.6 ms with eight
// kept, 113 MB resident against 69 of batch 8 alone (the shapes share one arena).
inline constexpr std::size_t shaped_plan_limit = 8;

// alias: an arena value that is another arena value's bytes seen in another shape (the output of
// a reshape), or a run of them (a slice that keeps one contiguous run of its input), made by no
// step.
enum class value_kind { input, constant, arena, dynamic, alias };

struct value_info {
  value_kind kind = value_kind::arena;
  core::element_type type;
  core::partial_shape shape;
  core::static_shape lengths;  // the static shape of an input-less value (constant, arena)
  std::uint64_t bytes = 0;
  std::uint64_t offset = 0;      // in the arena
  std::size_t input_index = 0;   // of a model input
  core::tensor_handle constant;  // a view of a constant's data
  std::size_t first_step = 0;
  std::size_t last_step = 0;       // the last step that reads it
  bool result = false;             // a model output reads it
  std::size_t alias_of = 0;        // alias: the arena value whose bytes it shares
  std::uint64_t alias_offset = 0;  // alias: where in them its own start
};

struct step_info {
  const graph::node_base* node = nullptr;
  std::size_t at = 0;  // its place among the steps as built, which the values' lifetimes count
  kernel_ptr kernel;
  std::vector<std::size_t> inputs;   // value ids
  std::vector<std::size_t> outputs;  // value ids
};

struct aligned_arena {
  void* memory = nullptr;
  std::uint64_t bytes = 0;
  explicit aligned_arena(std::uint64_t size);
  ~aligned_arena();
  aligned_arena(const aligned_arena&) = delete;
  aligned_arena& operator=(const aligned_arena&) = delete;
};

struct execution_plan::layout {
  std::shared_ptr<graph::model> model;
  std::vector<value_info> values;
  std::vector<step_info> steps;
  std::vector<std::size_t> input_values;   // per model input
  std::vector<std::size_t> output_values;  // per model output
  std::vector<core::element_type> output_types;
  std::vector<core::partial_shape> output_shapes;
  std::uint64_t arena_bytes = 0;
  std::size_t native_values = 0;
  // The thread count the kernels were made under, and the builds of the model for runs of fewer
  // threads (by thread count), made when a run first asks for one.
  int built_team = 1;
  std::mutex teams_lock;
  std::vector<std::shared_ptr<const execution_plan>> teams;
  // A plan of a model whose inputs are not all static and that keeps no state values: the plans of
  // the model with its inputs at the concrete shapes of recent runs, the most recent first, at most
  // shaped_plan_limit of them (shaped_plan).
  bool per_shape = false;
  std::mutex shaped_lock;
  std::list<std::pair<std::vector<core::static_shape>, std::shared_ptr<const execution_plan>>> shaped;
  // The shapes whose plans are being built, each with the plan its build will give, which the other
  // first runs of the same shapes wait for.
  std::list<
      std::pair<std::vector<core::static_shape>, std::shared_future<std::shared_ptr<const execution_plan>>>>
      shaped_building;
  std::atomic<std::size_t> shaped_builds{0};
  // The recent times of this plan's crowded runs on one thread ([0]) and on the whole share with
  // short waits ([1]), and the count of such runs.
  recent_run_times crowded_times[2];
  std::atomic<std::uint32_t> crowded_runs{0};
};

struct plan_workspace::buffers {
  // The arena of the values: the workspace's own, or that of the workspace it was made beside (a
  // build for fewer threads or for concrete shapes, whose runs never overlap that workspace's own),
  // where that one is large enough.
  std::shared_ptr<aligned_arena> arena;
  // Workspaces of the per-shape plans this workspace ran lately (the most recent first), each with
  // the plan it was made for, which it keeps alive.
  std::list<std::pair<std::shared_ptr<const execution_plan>, std::unique_ptr<plan_workspace>>> shaped;
  tensor_list views;   // per value: the arena view, the constant view, or empty
  tensor_list values;  // per value, during a run
  tensor_list step_inputs;
  tensor_list step_outputs;
  // Per value of a shape known only when the model runs that no model output is: the tensor its
  // step wrote last run, whose memory the next run's step writes again (a detector's regions and
  // their features took fresh memory page by page on every run); empty for the others.
  tensor_list kept;
  std::vector<char> keeps;  // per value: whether its tensor is kept
  // Workspaces of the builds for fewer threads (by thread count); their runs keep the state values
  // in this workspace's evaluation context.
  std::vector<std::unique_ptr<plan_workspace>> teams;
  explicit buffers(std::shared_ptr<aligned_arena> memory) : arena(std::move(memory)) {}
};

}  // namespace inferium::compute
