#pragma once
// The linear port transfer unit: hands the data of a port of one dimension over from its general
// wrapper to its Level Zero wrapper through the support library's copy. It keeps no state: every
// run finds the port again by its slot name. Ports of more dimensions, and ports whose memory
// already is device memory, are left as they are.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view linear_transfer_key = "inferium.host.linear_port_transfer";
inline constexpr std::string_view linear_transfer_source_path =
    "inferium/units/host/linear_port_transfer/linear_port_transfer_unit_to_a_device_wrapper.cpp";
inline constexpr std::string_view linear_transfer_description =
    "unit linear_transfer; about \"Hands 1-D data to devices.\"; input tensor;";

inline constexpr std::string_view linear_transfer_slot = "tensor";
inline constexpr std::string_view linear_transfer_no_port_message = "tensor not bound";
inline constexpr std::string_view linear_transfer_no_dims_message = "the tensor port has no extents";

class linear_port_transfer_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class linear_port_transfer_instance final : public unit_instance {
 public:
  // Nothing to bind: the run looks its port up.
  unit_run_status initialise(unit_context&) override { return 0; }
  unit_run_status run(unit_context& context) override;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_linear_transfer_unit();

}  // namespace inferium::units
