#pragma once
// The unit object of a thin unit: it declares the class's fixed description and creates the
// class's instances; it holds nothing of its own.

#include <memory>
#include <new>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

template <class Instance, const std::string_view& Description>
class thin_processing_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return description.declare_unit_interface(Description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) Instance());
  }
};

template <class Instance, const std::string_view& Description>
std::unique_ptr<processing_unit> make_thin_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) thin_processing_unit<Instance, Description>());
}

}  // namespace inferium::units
