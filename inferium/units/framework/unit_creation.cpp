#include "inferium/units/framework/unit_creation.hpp"

#include <exception>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

namespace {

// The tag of this file's log lines and the place its pre-initialise failures are reported at.
constexpr std::string_view creation_source_path = "inferium/units/framework/unit_creation.cpp";
constexpr std::string_view creation_function = "create_unit_by_name";

std::string_view creation_tag() { return unit_source_base_name(creation_source_path); }

}  // namespace

bool unit_registry_contains(unit_registry& registry, std::string_view key) {
  const std::string normalized = registry_key_normalize(key);
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.factories.find(normalized) != registry.factories.end();
}

void unit_registry_create(unit_registry& registry, std::unique_ptr<processing_unit>& out,
                          std::string_view key) {
  const std::string normalized = registry_key_normalize(key);
  unit_factory factory;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.factories.find(normalized);
    if (it == registry.factories.end()) {
      out.reset();
      return;
    }
    factory = it->second;
  }
  // Factories run outside the lock: a unit's factory may look up other units.
  try {
    out = factory ? factory() : nullptr;
  } catch (const std::exception&) {
    out.reset();
  }
}

unit_creation_result unit_creation_result::success(std::unique_ptr<unit_instance> instance) {
  unit_creation_result result;
  result.instance_ = std::move(instance);
  return result;
}

unit_creation_result unit_creation_result::failure(unit_run_status code) {
  if (code >= 0) {
    throw_unit_error("a failed creation must carry a negative code",
                     {creation_source_path, __LINE__, "unit_creation_result::failure"});
  }
  unit_creation_result result;
  result.code_ = code;
  return result;
}

unit_creation_result create_unit_by_name(unit_context& parent, std::string_view key) {
  unit_registry& registry = unit_registry_instance();
  if (!unit_registry_contains(registry, key)) {
    return unit_creation_result::failure(make_error_status_with(-4, unknown_key_pattern, key));
  }
  std::unique_ptr<unit_description> child = context_init();
  if (!child)
    return unit_creation_result::failure(make_error_status_8("no support library to create unit '{}'", key));
  std::unique_ptr<processing_unit> kind;
  unit_registry_create(registry, kind, key);
  if (!kind) {
    return unit_creation_result::failure(make_error_status_8("the factory of unit '{}' made no unit", key));
  }

  if (unit_run_status described = kind->describe(*child); described < 0 && unit_log_min_level() <= 4) {
    const std::string key_text(key);
    log_with_c_text(4, creation_tag(), "unit '{}' failed to describe its interface", key_text.c_str());
  }
  // Every declared input is checked before any output.
  for (const std::string& name : context_input_names(*child)) {
    if (!context_has_input(parent, name)) {
      return unit_creation_result::failure(make_error_status_with(-2, missing_input_pattern, key, name));
    }
  }
  for (const std::string& name : context_output_names(*child)) {
    if (!context_has_output(parent, name)) {
      return unit_creation_result::failure(make_error_status_with(-2, missing_output_pattern, key, name));
    }
  }

  std::unique_ptr<unit_instance> instance;
  try {
    instance = kind->create_instance();
  } catch (const std::exception&) {
    instance.reset();
  }
  if (!instance) return unit_creation_result::failure(make_error_status_8("unit '{}' made no instance", key));

  unit_run_status outcome;
  try {
    outcome = instance->pre_initialise(parent);
    if (outcome < 0) {
      if (unit_log_min_level() <= 4) {
        log_status_at(4, {}, "pre-initialise failed with {} at {}", outcome,
                      source_location_record{creation_source_path, __LINE__, creation_function});
      }
    } else {
      outcome = instance->initialise(parent);
    }
  } catch (const std::exception& error) {
    outcome = make_error_status_8("unit '{}' raised an error while starting: {}", key, error.what());
  }
  if (outcome < 0) {
    if (unit_log_min_level() <= 4) {
      const std::string key_text(key);
      log_with_text_and_int(4, creation_tag(), "unit '{}' could not start: status {}", key_text.c_str(),
                            outcome);
    }
    return unit_creation_result::failure(outcome);
  }
  return unit_creation_result::success(std::move(instance));
}

}  // namespace inferium::units
