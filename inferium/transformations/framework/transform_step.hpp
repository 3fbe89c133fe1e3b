#pragma once
// The base of every graph rewrite: a step applied to a model that reports whether it changed it,
// with bit properties, a name and the settings shared by the steps of one sequence. The settings
// disable step types and hand callbacks to steps, keyed by the step class's type record.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"

namespace inferium::graph {
class model;
class node_base;
}  // namespace inferium::graph

namespace inferium::transformations {

// Bits of a step's properties.
enum step_property : std::int32_t {
  // Skipped by the runner and by rewrite sweeps when some node's output 0 shape is not static.
  requires_static_shapes = 1,
  // Set when a pattern is bound to the step.
  pattern_bound = 2,
};

// Version text of the type records of step classes.
inline constexpr const char* step_class_version = "step1";

// A callback that steps may ask their settings for: it receives the node a step is about to
// rewrite and answers whether the step should leave it alone.
using step_callback = std::function<bool(const std::shared_ptr<const graph::node_base>&)>;

struct INFERIUM_API type_info_record_equal_to {
  bool operator()(const core::type_info_record& a, const core::type_info_record& b) const {
    return core::type_info_record_equal(a, b);
  }
};
struct INFERIUM_API type_info_record_order {
  bool operator()(const core::type_info_record& a, const core::type_info_record& b) const {
    return core::type_info_record_less(a, b);
  }
};

using step_type_set =
    std::unordered_set<core::type_info_record, core::type_info_record_hasher, type_info_record_equal_to>;
using step_callback_map = std::map<core::type_info_record, step_callback, type_info_record_order>;

class INFERIUM_API step_settings {
 public:
  // The default callback leaves no node alone.
  step_settings();

  // Moves the type to the disabled set (out of the enabled one).
  void disable_step_type(const core::type_info_record& type);
  // Moves the type to the enabled set (out of the disabled one).
  void enable_step_type(const core::type_info_record& type);
  // Disables every type that `other` disables, except the types this settings object enables.
  // Nothing is removed here, and `other` is not changed.
  void merge_disabled_step_types(const step_settings& other);
  bool is_disabled(const core::type_info_record& type) const { return disabled_types_.count(type) != 0; }
  bool is_enabled(const core::type_info_record& type) const { return enabled_types_.count(type) != 0; }

  // Stores a copy of the callback under each type, replacing earlier entries.
  void set_step_callback(const step_callback& callback,
                         std::initializer_list<const core::type_info_record*> types);
  // The type's own callback, else the default one.
  step_callback step_callback_for_type(const core::type_info_record& type) const;

  const step_callback& default_callback() const { return default_callback_; }
  const step_callback_map& callbacks_by_type() const { return callbacks_by_type_; }
  const step_type_set& disabled_types() const { return disabled_types_; }
  const step_type_set& enabled_types() const { return enabled_types_; }

 private:
  step_callback default_callback_;
  step_callback_map callbacks_by_type_;
  step_type_set disabled_types_;
  step_type_set enabled_types_;
};

INFERIUM_API std::shared_ptr<step_settings> make_step_settings();

class INFERIUM_API transform_step {
 public:
  // Properties 0, no name, settings of its own.
  transform_step() : settings_(make_step_settings()) {}
  transform_step(const transform_step&) = delete;
  transform_step& operator=(const transform_step&) = delete;
  virtual ~transform_step() = default;

  // Replaces the step's settings (a sequence hands its own to the steps registered in it).
  virtual void adopt_settings(const std::shared_ptr<step_settings>& settings) { settings_ = settings; }
  // The static type record of the step's class: the key of its entries in the settings.
  virtual const core::type_info_record& step_type_info() const = 0;

  const std::shared_ptr<step_settings>& settings() const { return settings_; }
  // The given name as stored (empty when none was given).
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  // The given name, or the class name from the run-time type information when none was given.
  std::string step_name() const;

  std::int32_t properties() const { return properties_; }
  // True when every bit of the mask is set; a mask of 0 is always true.
  bool has_property(std::int32_t mask) const { return (properties_ & mask) == mask; }
  void set_property(std::int32_t mask, bool on) {
    properties_ = on ? (properties_ | mask) : (properties_ & ~mask);
  }

 private:
  std::int32_t properties_ = 0;
  std::string name_;
  std::shared_ptr<step_settings> settings_;
};

// A step that works on the whole model; true when it changed the model.
class INFERIUM_API model_step : public transform_step {
 public:
  virtual bool run_on_model(const std::shared_ptr<graph::model>& m) = 0;
};

// The record members of a step class: a record named `name_text` with the step version and no
// parent, and the step_type_info override that reports it. Used inside the class definition.
#define INFERIUM_STEP_RECORD(name_text)                                       \
  static const ::inferium::core::type_info_record& type_info() {              \
    static const ::inferium::core::type_info_record record(                   \
        name_text, ::inferium::transformations::step_class_version, nullptr); \
    return record;                                                            \
  }                                                                           \
  const ::inferium::core::type_info_record& step_type_info() const override { return type_info(); }

// Validates the model; the runner runs it only right after a step that changed the model. It
// never reports a change.
class INFERIUM_API model_validation_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("model_validation_step")
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

}  // namespace inferium::transformations
