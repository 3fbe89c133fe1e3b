// The runs of a plan by their thread count: a run of fewer threads than the plan was built under
// goes through a build of its own count, and a crowded run on one thread through that build or
// through the whole plan with short waits, whichever this plan's recent crowded runs found faster.
#include <algorithm>
#include <chrono>

#include "inferium/compute/plan/plan_layout.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/host/executor/part_pool.hpp"

namespace inferium::compute {

std::size_t execution_plan::team_build_count() const {
  std::lock_guard<std::mutex> guard(layout_->teams_lock);
  return static_cast<std::size_t>(std::count_if(layout_->teams.begin(), layout_->teams.end(),
                                                [](const auto& p) { return p != nullptr; }));
}

void execution_plan::run(plan_workspace& workspace, const tensor_list& inputs, tensor_list& outputs) const {
  layout& l = *layout_;
  INFERIUM_CHECK(workspace.plan_ == this, "a workspace runs only the plan it was made for");
  if (l.per_shape) {
    if (std::shared_ptr<const execution_plan> concrete = shaped_plan(inputs)) {
      // The workspace of that plan: one this workspace keeps, or a new one (the least recent
      // dropped past the limit). The state values are none: per_shape plans keep none.
      auto& held = workspace.buffers_->shaped;
      auto found = std::find_if(held.begin(), held.end(), [&](const auto& e) { return e.first == concrete; });
      if (found == held.end()) {
        // Its arena is the largest of those this workspace and its shapes' workspaces hold, where
        // that one is large enough: one shape runs at a time.
        const plan_workspace* beside = &workspace;
        for (const auto& e : held) {
          if (e.second->buffers_->arena->bytes > beside->buffers_->arena->bytes) beside = e.second.get();
        }
        auto made = std::make_unique<plan_workspace>(*concrete, *beside);
        // A shape larger than all those kept takes an arena of its own: the kept workspaces of
        // smaller arenas are let go, and made again beside it when their shapes next run, so that
        // the shapes hold one arena between them rather than one each (batches 1 to 8 of MobileNet
        // v2 in turn held eight).
        const std::shared_ptr<aligned_arena>& arena = made->buffers_->arena;
        if (arena != beside->buffers_->arena) {
          held.remove_if([&](const auto& e) { return e.second->buffers_->arena->bytes < arena->bytes; });
        }
        held.emplace_front(concrete, std::move(made));
        if (held.size() > shaped_plan_limit) held.pop_back();
      } else {
        held.splice(held.begin(), held, found);
      }
      concrete->run(*held.front().second, inputs, outputs);
      return;
    }
  }
  // A run on fewer threads than the kernels were made for goes through a build of its own thread
  // count: a kernel keeps the count it was made under, and a team larger than the processors that
  // are free stalls at every barrier.
  const int team = current_run_team();
  const int crowded_share = std::min(current_run_crowded_share(), l.built_team);
  if (team == 1 && crowded_share > 1) {
    // A crowded run goes on one thread, or on the whole share with short waits: whichever has
    // been faster for this plan lately. Many short steps do better on one thread, long ones on all.
    const bool whole = crowded_run_takes_whole_share(
        l.crowded_times[0].typical(), l.crowded_times[1].typical(), l.crowded_runs.fetch_add(1));
    const auto start = std::chrono::steady_clock::now();
    if (whole) {
      shorten_openmp_waits(true);
      const scoped_run_team share(crowded_share, crowded_share);
      const host::scoped_pool_processors processors(crowded_share);
      run_for_team(crowded_share, workspace, inputs, outputs);
    } else {
      run_for_team(team, workspace, inputs, outputs);
    }
    const std::int64_t took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The first run each way warms up (it may build the one-thread plan, or park the threads that
    // shorten the waits) and leaves no time.
    l.crowded_times[whole ? 1 : 0].add(took);
    return;
  }
  run_for_team(team, workspace, inputs, outputs);
}

void execution_plan::run_for_team(int team, plan_workspace& workspace, const tensor_list& inputs,
                                  tensor_list& outputs) const {
  layout& l = *layout_;
  if (team <= 0 || team >= l.built_team) {
    run_steps(workspace, workspace.evaluation_context(), inputs, outputs);
    return;
  }
  const execution_plan* build = nullptr;
  {
    std::lock_guard<std::mutex> guard(l.teams_lock);
    if (l.teams.size() <= static_cast<std::size_t>(team)) l.teams.resize(static_cast<std::size_t>(team) + 1);
    std::shared_ptr<const execution_plan>& slot = l.teams[static_cast<std::size_t>(team)];
    if (slot == nullptr) run_on_passing_thread(team, [&] { slot = execution_plan::build(l.model); });
    build = slot.get();
  }
  std::vector<std::unique_ptr<plan_workspace>>& held = workspace.buffers_->teams;
  if (held.size() <= static_cast<std::size_t>(team)) held.resize(static_cast<std::size_t>(team) + 1);
  if (held[static_cast<std::size_t>(team)] == nullptr) {
    held[static_cast<std::size_t>(team)] = std::make_unique<plan_workspace>(*build, workspace);
  }
  build->run_steps(*held[static_cast<std::size_t>(team)], workspace.evaluation_context(), inputs, outputs);
}

}  // namespace inferium::compute
