#pragma once
// The library plug-in unit: hands frames to a processing plug-in in a dynamic library of its own.
// Initialise loads the library, creates the plug-in's instance and obtains its four interfaces;
// every run passes a parameter, the input and output frame descriptions, then asks for processing;
// teardown destroys the instance and unloads the library.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/library_plugin/plugin_abi.h"
#include "inferium/units/host/library_plugin/plugin_library.hpp"

namespace inferium::units {

inline constexpr std::string_view library_plugin_key = "inferium.host.library_plugin";
inline constexpr std::string_view library_plugin_source_path =
    "inferium/units/host/library_plugin/library_plugin_unit_and_its_plugin_session.cpp";
inline constexpr std::string_view plugin_file_slot = "library_file";
inline constexpr std::string_view plugin_directory_slot = "library_dir";

class library_plugin_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class library_plugin_unit final : public unit_instance {
 public:
  ~library_plugin_unit() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

 private:
  unit_run_status describe_frame(unit_context& context, const slot_handle& slot,
                                 inferium_plugin_frame_description& description,
                                 std::shared_ptr<port_wrapper>& wrapper);
  void release_plugin();

  inferium_plugin_create_fn create_entry_ = nullptr;
  inferium_plugin_destroy_fn destroy_entry_ = nullptr;
  slot_handle input_slot_;
  slot_handle output_slot_;
  slot_handle parameter_slot_;
  plugin_library library_module_;
  inferium_plugin_instance* plugin_instance_ = nullptr;
  inferium_plugin_frame_port* input_interface_ = nullptr;
  inferium_plugin_frame_port* output_interface_ = nullptr;
  inferium_plugin_config* config_interface_ = nullptr;
  inferium_plugin_parameter* parameter_interface_ = nullptr;
};

}  // namespace inferium::units
