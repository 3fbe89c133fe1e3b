/*
 * Sets up the memory one plan's runs work in: an aligned arena, a tensor view per constant, arena
 * or alias value, and a fresh map of state values. A workspace made beside another borrows that
 * one's arena when it is large enough, so their runs must not overlap. Placement must have set the
 * arena size and every offset beforehand, since the views are computed once, in the constructor.
 */
#include <functional>
#include <new>
#include <set>

#include "inferium/compute/plan/plan_layout.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/model_evaluation.hpp"

namespace inferium::compute {

aligned_arena::aligned_arena(std::uint64_t size) : bytes(size) {
  // A size of 0 allocates nothing and leaves the pointer null, which the destructor checks.
  if (size != 0) memory = ::operator new(static_cast<std::size_t>(size), std::align_val_t(arena_alignment));
}

aligned_arena::~aligned_arena() {
  if (memory != nullptr) ::operator delete(memory, std::align_val_t(arena_alignment));
}

namespace {

std::shared_ptr<aligned_arena> arena_for(const execution_plan::layout& l,
                                         const plan_workspace::buffers* beside) {
  // An arena is never grown: with 4096 bytes beside, a plan needing 1024 shares them, while one
  // needing 8192 gets its own.
  if (beside != nullptr && beside->arena->bytes >= l.arena_bytes) return beside->arena;
  return std::make_shared<aligned_arena>(l.arena_bytes);
}

}  // namespace

plan_workspace::plan_workspace(const execution_plan& plan) : plan_workspace(plan, nullptr) {}

plan_workspace::plan_workspace(const execution_plan& plan, const plan_workspace& beside)
    : plan_workspace(plan, beside.buffers_.get()) {}

plan_workspace::plan_workspace(const execution_plan& plan, const buffers* beside)
    : plan_(&plan), buffers_(std::make_unique<buffers>(arena_for(*plan.layout_, beside))) {
  const auto& values = plan.layout_->values;
  buffers_->views.resize(values.size());
  buffers_->values.resize(values.size());
  buffers_->kept.resize(values.size());
  buffers_->keeps.assign(values.size(), 0);
  for (std::size_t id = 0; id < values.size(); ++id)
    buffers_->keeps[id] = values[id].kind == value_kind::dynamic ? 1 : 0;
  // Clears the flag for dynamic values that are model outputs, so this must follow the loop that
  // sets it.
  for (const std::size_t id : plan.layout_->output_values) buffers_->keeps[id] = 0;
  for (std::size_t id = 0; id < values.size(); ++id) {
    const value_info& v = values[id];
    if (v.kind == value_kind::constant) {
      buffers_->views[id] = v.constant;
    } else if (v.kind == value_kind::arena || v.kind == value_kind::alias) {
      // The view holds a bare address; the shared arena pointer in the buffers keeps those bytes
      // alive.
      buffers_->views[id] = core::tensor_handle_wrap_memory(
          v.type, v.lengths, static_cast<char*>(buffers_->arena->memory) + v.offset);
    }
  }
  graph::state_value_map states = graph::make_state_value_map();
  evaluation_.emplace(graph::state_values_key,
                      core::any_value(graph::make_state_value_map_holder_moved(states)));
}

plan_workspace::~plan_workspace() = default;

std::size_t plan_workspace::arena_count() const {
  // A set of addresses counts a borrowed arena once, however many nested workspaces use it.
  std::set<const aligned_arena*> arenas;
  const std::function<void(const plan_workspace&)> gather = [&](const plan_workspace& w) {
    if (w.buffers_->arena->bytes != 0) arenas.insert(w.buffers_->arena.get());
    for (const auto& team : w.buffers_->teams) {
      if (team != nullptr) gather(*team);
    }
    for (const auto& shaped : w.buffers_->shaped) gather(*shaped.second);
  };
  gather(*this);
  return arenas.size();
}

}  // namespace inferium::compute
