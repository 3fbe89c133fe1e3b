#pragma once
// The parameter tensor writer unit: copies two arrays of numbers, given as unit parameters, into
// two tensors of R rows and C columns of 32-bit floats. It launches nothing on a device: the values
// are written through the ports' wrappers. The settings-file base fills the two arrays from a section
// of the settings file before each run writes them.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"
#include "inferium/units/host/settings_file/settings_file_reader.hpp"

namespace inferium::units {

inline constexpr std::string_view param_writer_key = "inferium.host.param_copy";
inline constexpr std::string_view param_writer_source_path =
    "inferium/units/host/param_tensor_writer/param_tensor_writer_unit_instance.cpp";
inline constexpr std::string_view param_writer_description =
    "unit param_tensor_writer; about \"Copies the two arrays data_a and data_b into the two output "
    "tensors as 32-bit floats. The arrays come from the [tensor_values] section of the settings "
    "file, or are set directly in the context. Both tensors take the same shape of tensor_rows "
    "rows and tensor_col columns, rows first, and the pixel format of 32-bit floats; each array "
    "must hold exactly rows x columns values, and arrays of fewer than two values leave both "
    "tensors as they are. Nothing runs on a device: the values are written through the port "
    "wrappers on the host and committed. A nonzero restart_counts starts the run count again "
    "before the run is counted. A tensor slot without a port, or a shape with a negative extent, "
    "fails before any value is written.\"; output aux_output_one; output aux_output_two; output "
    "doubles data_a; output doubles data_b; int32 tensor_col = 0; int32 tensor_rows = 0; int32 "
    "restart_counts = 0; text settings;";

inline constexpr std::string_view param_writer_unit_name = "param_tensor_writer";
// The section of the settings file that holds the two arrays.
inline constexpr std::string_view param_writer_pattern = "\\[tensor_values\\]";
// The slot whose nonzero value restarts the run count (the same name in every settings-file unit).
inline constexpr std::string_view param_writer_reset_slot = "restart_counts";
inline constexpr std::string_view param_writer_first_array = "data_a";
inline constexpr std::string_view param_writer_second_array = "data_b";
inline constexpr std::string_view param_writer_first_tensor = "aux_output_one";
inline constexpr std::string_view param_writer_second_tensor = "aux_output_two";
inline constexpr std::string_view param_writer_columns_slot = "tensor_col";
inline constexpr std::string_view param_writer_rows_slot = "tensor_rows";

class param_tensor_writer_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class param_tensor_writer_instance final : public settings_file_reader {
 public:
  param_tensor_writer_instance();
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle reset_slot_;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_param_writer_unit();

}  // namespace inferium::units
