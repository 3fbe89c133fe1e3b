// The complement gate unit and the combined gate unit, which behaves the same through its second,
// stateless base part.

#include <memory>
#include <new>
#include <string_view>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/gate_units/gate_descriptions.hpp"
#include "inferium/units/host/gate_units/gate_unit_base.hpp"

namespace inferium::units {

namespace {

constexpr std::string_view source_path =
    "inferium/units/host/gate_units/complement_and_combined_gates_on_a_pulse.cpp";
static_assert(source_path.size() == 75);
static_assert(complement_gate_key.size() == 22);
static_assert(combined_gate_key.size() == 28);

template <class Unit>
class gate_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, plain_gate_description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) Unit());
  }
};

unit_registration complement_registration = register_unit_factory(
    complement_gate_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) gate_kind<complement_gate_unit>()); },
    source_path);
unit_registration combined_registration = register_unit_factory(
    combined_gate_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) gate_kind<combined_gate_unit>()); },
    source_path);

}  // namespace

}  // namespace inferium::units
