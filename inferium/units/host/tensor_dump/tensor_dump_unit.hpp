#pragma once
// The tensor dump unit: writes the raw bytes of its input port to files on the host, for looking at
// what flows between units. It is switched on by its enable slot or by an environment variable. In
// append mode one file stays open and every run's bytes are appended to it; otherwise every run
// writes a file of its own whose name carries the run counter. File names are the prefix slot's
// text followed by a tail that names the port's dimensions (last first) and its pixel format.

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view tensor_dump_key = "inferium.host.tensordump";
inline constexpr std::string_view tensor_dump_source_path =
    "inferium/units/host/tensor_dump/tensor_dump_unit_and_environment_variables.cpp";
inline constexpr std::string_view tensor_dump_description =
    "unit tensor_dump; about \"Writes the raw bytes of its input port to host files: one per run, or "
    "appended to one file kept open to release.\"; input in_frame; text filename = \"tensor\"; "
    "bool append_all = 0; bool dump_enable = 0;";

inline constexpr std::string_view dump_enable_slot = "dump_enable";
inline constexpr std::string_view dump_input_slot = "in_frame";
inline constexpr std::string_view dump_prefix_slot = "filename";
inline constexpr std::string_view dump_append_slot = "append_all";
// A value of this variable that reads as a positive integer switches every dump unit on.
inline constexpr std::string_view dump_environment_variable = "INFERIUM_DUMP_ALL";

// The file-name tails: the dimensions (last first, joined by the separator) and the pixel format,
// after the run counter in the one-file-per-run form.
inline constexpr std::string_view dump_append_tail = "_{}_{}_stack.raw";
inline constexpr std::string_view dump_per_run_tail = "_run{:04}_{}_{}.raw";
inline constexpr std::string_view dump_dims_separator = "x";

inline constexpr std::string_view dump_missing_port_message = "input port absent";

// The process environment as a name -> value map, read once (at the first call, under a one-time
// initialisation) and kept until unload. Entries without a name are skipped; a later entry of a
// name replaces an earlier one; a value keeps everything after the first '='.
const std::map<std::string, std::string>& environment_variables_instance();
// Builds the map from environment entries "NAME=VALUE" (the same rules as the instance).
std::map<std::string, std::string> environment_map_from_entries(const char* const* entries);
// The base-10 reading of a text's leading part (blanks, an optional sign, digits); 0 when no
// digit follows; saturating at the 64-bit range.
std::int64_t leading_decimal_value(std::string_view text);
// Dimensions printed from the last to the first, joined by the separator.
std::string format_dims_reversed(const std::vector<std::int64_t>& dims, std::string_view separator);

class tensor_dump_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class tensor_dump_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  // Closes the append file.
  unit_run_status teardown(unit_context& context) override;

  std::uint32_t run_counter() const { return run_counter_; }
  bool environment_switch() const { return environment_switch_; }

 private:
  std::uint32_t run_counter_ = 0;
  std::ofstream stream_;
  bool environment_switch_ = false;
  slot_handle enable_slot_;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_tensor_dump_unit();

}  // namespace inferium::units
