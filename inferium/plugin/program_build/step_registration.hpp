#pragma once
// How a step enters a pipeline outside the two chains of the program build: registered into a
// step sequence (sharing the sequence's settings, with the validation step behind it while the
// sequence asks for one), registered disabled unless enabled beforehand, or added to a rewrite
// group, whose members share the group's own settings. The four fixed rewrite groups add their
// members in their constructors (step_catalogue.hpp names the member classes).

#include <memory>
#include <utility>
#include <vector>

#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::plugin {

template <typename T, typename... Args>
std::shared_ptr<T> make_shared_step(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

using transformations::make_registered_step;
using transformations::register_step;

// register_step, then: unless the sequence's settings enable T, T's type is disabled (the step
// stays in the sequence and the runner skips it).
template <typename T, typename... Args>
std::shared_ptr<T> register_step_disabled(transformations::step_sequence& sequence, Args&&... args) {
  std::shared_ptr<T> step = register_step<T>(sequence, std::forward<Args>(args)...);
  const auto& settings = sequence.settings();
  if (!settings->is_enabled(T::type_info())) settings->disable_step_type(T::type_info());
  return step;
}

// A rewrite sweep with a class of its own per group; the sweep's revalidation flag is false.
class rewrite_group : public transformations::rewrite_sweep {
 public:
  rewrite_group() { set_revalidate_nodes(false); }
};

// Makes T, hands it the group's own settings and appends it to the group's members.
template <typename T, typename... Args>
std::shared_ptr<T> add_step_to_sweep(rewrite_group& group, Args&&... args) {
  std::shared_ptr<T> step = make_shared_step<T>(std::forward<Args>(args)...);
  std::shared_ptr<transformations::step_settings> settings = group.settings();
  step->adopt_settings(settings);
  group.steps().push_back(step);
  return step;
}

class rewrite_group_a final : public rewrite_group {
 public:
  INFERIUM_STEP_RECORD("rewrite_group_a")
  rewrite_group_a();
};

class rewrite_group_b final : public rewrite_group {
 public:
  INFERIUM_STEP_RECORD("rewrite_group_b")
  rewrite_group_b();
};

// Twelve members, fourteen with the flag (two more C7 instances behind the first two).
class rewrite_group_c final : public rewrite_group {
 public:
  INFERIUM_STEP_RECORD("rewrite_group_c")
  explicit rewrite_group_c(bool flag);
  bool flag() const { return flag_; }

 private:
  bool flag_;
};

class rewrite_group_d final : public rewrite_group {
 public:
  INFERIUM_STEP_RECORD("rewrite_group_d")
  rewrite_group_d();
};

}  // namespace inferium::plugin
