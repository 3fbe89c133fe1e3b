#pragma once
// The pipeline run unit: drives the pipeline object of the outside pipeline library. Initialise
// builds the object for the context's device and loads it from two texts; every run records one
// execution over up to four indexed input ports and four indexed output ports and hands the
// object's command list to the context. In synchronous mode every run records, and waits for the
// work before the hand-over; otherwise a run budget limits how many runs record an execution (the
// later runs hand the recorded list over again). Two keys register the unit; they differ only in
// their descriptions.

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view pipeline_run_key = "inferium.host.pipeline_run_indexed";
inline constexpr std::string_view pipeline_run_second_key = "inferium.host.pipeline_run_simple";
inline constexpr std::string_view pipeline_run_source_path =
    "inferium/units/host/pipeline_run/pipeline_run_unit_driving_the_loaded_pipeline_object.cpp";
// The base name of the pipeline library file (lib<name>.so) in the engine library's folder.
inline constexpr std::string_view pipeline_library_name = "inferium_pipeline";

inline constexpr std::string_view pipeline_run_description =
    "unit pipeline_run; about \"Runs the pipeline object over the ports input_0 to input_3 and "
    "output_0 to output_3: graph lists the element-wise steps, routes pairs inputs with outputs. "
    "With await set every run records an execution and waits for it before the hand-over; "
    "otherwise only the first execution_run_limit runs record one.\"; text graph; text routes; "
    "bool await = 0; int32 execution_run_limit = 0; input input_0; input input_1; input input_2; "
    "input input_3; output output_0; output output_1; output output_2; output output_3;";
inline constexpr std::string_view pipeline_run_second_description =
    "unit pipeline_run; about \"Runs the pipeline object over up to four indexed input and output "
    "ports: graph lists the elementwise steps and routes pairs the ports by index. With await "
    "set every run records an execution and waits for it; otherwise only the first "
    "execution_run_limit runs record one (a limit of 0: all of them).\"; text graph; text routes; "
    "bool await = 0; int32 execution_run_limit = 0; input input_0; input input_1; input input_2; "
    "input input_3; output output_0; output output_1; output output_2; output output_3;";

inline constexpr std::string_view pipeline_steps_slot = "graph";
inline constexpr std::string_view pipeline_routes_slot = "routes";
inline constexpr std::string_view pipeline_sync_slot = "await";
inline constexpr std::string_view pipeline_budget_slot = "execution_run_limit";
inline constexpr std::string_view pipeline_input_pattern = "input_{}";
inline constexpr std::string_view pipeline_output_pattern = "output_{}";

// The wait of a synchronous run, in seconds.
inline constexpr std::uint32_t pipeline_wait_seconds = 2;

class pipeline_run_instance;

// The unit object of one key: its description, and instances of the one instance class.
template <const std::string_view& Description>
class pipeline_run_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return description.declare_unit_interface(Description);
  }
  std::unique_ptr<unit_instance> create_instance() override;
};

class pipeline_run_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  // Destroys the pipeline object; work still pending keeps it until it has finished.
  unit_run_status teardown(unit_context& context) override;

  std::int32_t run_budget() const { return budget_; }
  // The pipeline object's storage (null before initialise and after release).
  const void* pipeline() const { return pipeline_.get(); }

 private:
  std::array<void*, 4> handles_{};
  std::int32_t budget_ = 0;
  std::shared_ptr<void> pipeline_;
};

template <const std::string_view& Description>
std::unique_ptr<unit_instance> pipeline_run_unit<Description>::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) pipeline_run_instance());
}

// The factory of the unit under its indexed key; the start-up registration list registers it.
std::unique_ptr<processing_unit> make_pipeline_run_unit();

}  // namespace inferium::units
