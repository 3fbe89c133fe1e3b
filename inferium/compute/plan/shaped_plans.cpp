// The plans of concrete input shapes that a plan of inputs not all static runs.
#include <future>
#include <mutex>
#include <optional>

#include "inferium/compute/plan/plan_layout.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::compute {

std::size_t execution_plan::shaped_plan_count() const {
  std::lock_guard<std::mutex> guard(layout_->shaped_lock);
  return layout_->shaped.size();
}

std::size_t execution_plan::shaped_build_count() const { return layout_->shaped_builds.load(); }

std::shared_ptr<const execution_plan> execution_plan::shaped_plan(const tensor_list& inputs) const {
  layout& l = *layout_;
  if (!l.per_shape || inputs.size() != l.input_values.size()) return nullptr;
  std::vector<core::static_shape> shapes;
  shapes.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const value_info& v = l.values[l.input_values[i]];
    // An input that this plan refuses is left to its own run, which names the fault.
    if (!core::handle_is_set(inputs[i]) || core::tensor_handle_element_type(inputs[i]) != v.type)
      return nullptr;
    shapes.push_back(core::tensor_handle_shape(inputs[i]));
    if (!core::partial_shape_compatible(v.shape, core::partial_shape_from_static_shape(shapes.back())))
      return nullptr;
  }
  // The plan of these shapes when it is kept, made the most recently run.
  const auto kept = [&]() -> std::optional<std::shared_ptr<const execution_plan>> {
    for (auto it = l.shaped.begin(); it != l.shaped.end(); ++it) {
      if (it->first != shapes) continue;
      l.shaped.splice(l.shaped.begin(), l.shaped, it);
      return l.shaped.front().second;
    }
    return std::nullopt;
  };
  // The first run of a shape builds its plan: a copy of the model whose inputs take the shapes,
  // its nodes validated again so that every value has its static shape, built for this plan's
  // team. A model that the shapes do not make static, or whose copy does not build, runs this
  // plan's own steps, as it did before. The build runs outside the lock, so that runs of the shapes
  // already built never wait for it; the other first runs of the same shapes meanwhile wait for
  // that build rather than make one of their own.
  std::promise<std::shared_ptr<const execution_plan>> building;
  {
    std::unique_lock<std::mutex> guard(l.shaped_lock);
    if (std::optional<std::shared_ptr<const execution_plan>> found = kept()) return *found;
    for (const auto& [pending_shapes, pending] : l.shaped_building) {
      if (pending_shapes != shapes) continue;
      std::shared_future<std::shared_ptr<const execution_plan>> wait_for = pending;
      guard.unlock();
      return wait_for.get();
    }
    l.shaped_building.emplace_back(shapes, building.get_future().share());
  }
  std::shared_ptr<const execution_plan> made;
  try {
    std::shared_ptr<graph::model> copy = graph::model_clone(*l.model);
    const graph::parameter_list& parameters = copy->parameters();
    if (parameters.size() == shapes.size()) {
      for (std::size_t i = 0; i < shapes.size(); ++i)
        parameters[i]->set_shape_checked(core::partial_shape_from_static_shape(shapes[i]));
      copy->validate();
      run_on_passing_thread(l.built_team, [&] { made = execution_plan::build(copy); });
    }
  } catch (...) {
    made = nullptr;
  }
  l.shaped_builds.fetch_add(1);
  {
    std::lock_guard<std::mutex> guard(l.shaped_lock);
    l.shaped_building.remove_if([&](const auto& e) { return e.first == shapes; });
    l.shaped.emplace_front(shapes, made);
    if (l.shaped.size() > shaped_plan_limit) l.shaped.pop_back();
  }
  building.set_value(made);
  return made;
}

}  // namespace inferium::compute
