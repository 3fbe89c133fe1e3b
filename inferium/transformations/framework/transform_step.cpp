/*
 * Keeps the per-type switches and callbacks that steps look up in their settings, and supplies
 * step naming and model validation. A type sits in at most one of the enabled and disabled sets,
 * because each switch erases it from one before inserting it into the other. A type in neither set
 * is not disabled.
 */
#include "inferium/transformations/framework/transform_step.hpp"

#include <typeinfo>

#include "inferium/core/any_impl.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::transformations {

step_settings::step_settings()
    : default_callback_([](const std::shared_ptr<const graph::node_base>&) { return false; }) {}

void step_settings::disable_step_type(const core::type_info_record& type) {
  enabled_types_.erase(type);
  disabled_types_.insert(type);
}

void step_settings::enable_step_type(const core::type_info_record& type) {
  disabled_types_.erase(type);
  enabled_types_.insert(type);
}

void step_settings::merge_disabled_step_types(const step_settings& other) {
  for (const core::type_info_record& type : other.disabled_types_) {
    // An enable here outranks a disable in other: with A enabled here and A and B disabled there,
    // only B is added.
    if (enabled_types_.count(type) != 0) continue;
    disabled_types_.insert(type);
  }
}

void step_settings::set_step_callback(const step_callback& callback,
                                      std::initializer_list<const core::type_info_record*> types) {
  for (const core::type_info_record* type : types) {
    auto found = callbacks_by_type_.find(*type);
    if (found != callbacks_by_type_.end()) {
      found->second = callback;
    } else {
      callbacks_by_type_.emplace(*type, callback);
    }
  }
}

// Returns a copy, so replacing the entry later does not affect a callback already handed out.
step_callback step_settings::step_callback_for_type(const core::type_info_record& type) const {
  auto found = callbacks_by_type_.find(type);
  return found != callbacks_by_type_.end() ? found->second : default_callback_;
}

std::shared_ptr<step_settings> make_step_settings() { return std::make_shared<step_settings>(); }

std::string transform_step::step_name() const {
  if (!name_.empty()) return name_;
  // The class is polymorphic, so typeid of the object yields the most derived step class.
  return core::type_display_name(typeid(*this));
}

bool model_validation_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  m->validate();
  return false;
}

}  // namespace inferium::transformations
