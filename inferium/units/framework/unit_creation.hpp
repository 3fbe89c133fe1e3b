#pragma once
// Creation of units by their registry keys from inside another unit: the registry look-ups that
// creation uses and create_unit_by_name, which declares the child's interface into a fresh child
// context, checks every declared input and output against the parent's context, and then creates
// the child and initialises it with the parent's context.

#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// Whether a factory is registered under the key (after normalisation).
bool unit_registry_contains(unit_registry& registry, std::string_view key);
// Makes the unit of the key: the factory is copied under the registry's lock and called outside
// it; none for a key that is not registered or a factory that fails.
void unit_registry_create(unit_registry& registry, std::unique_ptr<processing_unit>& out,
                          std::string_view key);

// The outcome of create_unit_by_name: 0 and the initialised child, or the failing status's code
// and no child. The message of the failing status stays with the support library.
class unit_creation_result {
 public:
  unit_creation_result() = default;
  static unit_creation_result success(std::unique_ptr<unit_instance> instance);
  // A failure must carry a negative code; anything else is an internal error (raises).
  static unit_creation_result failure(unit_run_status code);

  std::int32_t code() const { return code_; }
  bool ok() const { return code_ == 0 && instance_ != nullptr; }
  unit_instance* instance() const { return instance_.get(); }
  std::unique_ptr<unit_instance> release() { return std::move(instance_); }

 private:
  std::int32_t code_ = 0;
  std::unique_ptr<unit_instance> instance_;
};

// Creates the unit of the key as a child of the unit whose context is given. Statuses: -4 for a
// key that is not registered (not logged); -2 naming the first declared input, then output, that
// the parent's context lacks (not logged); -8 when the factory makes no unit or no instance;
// otherwise the child's pre_initialise or initialise status (logged).
unit_creation_result create_unit_by_name(unit_context& parent, std::string_view key);

// Message patterns of the failures.
inline constexpr std::string_view unknown_key_pattern = "no unit has key '{}'";
static_assert(unknown_key_pattern.size() == 20);
inline constexpr std::string_view missing_input_pattern =
    "unit '{}' needs input '{}' which the context lacks";
static_assert(missing_input_pattern.size() == 50);
inline constexpr std::string_view missing_output_pattern =
    "unit '{}' needs output '{}' which the context lacks";
static_assert(missing_output_pattern.size() == 51);

}  // namespace inferium::units
