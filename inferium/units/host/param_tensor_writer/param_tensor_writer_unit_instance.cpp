#include "inferium/units/host/param_tensor_writer/param_tensor_writer_unit_instance.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/port_dimensions.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(param_writer_key.size() == 24);
static_assert(param_writer_source_path.size() == 77);
static_assert(param_writer_description.size() == 934);
static_assert(param_writer_unit_name.size() == 19);
static_assert(param_writer_pattern.size() == 17);
static_assert(param_writer_reset_slot.size() == 14);
static_assert(param_writer_first_array.size() == 6);
static_assert(param_writer_second_array.size() == 6);
static_assert(param_writer_first_tensor.size() == 14);
static_assert(param_writer_second_tensor.size() == 14);
static_assert(param_writer_columns_slot.size() == 10);
static_assert(param_writer_rows_slot.size() == 11);

constexpr std::string_view run_function_name = "param_tensor_writer_instance::run";
static_assert(run_function_name.size() == 33);

// The support library's format code of 32-bit float data.
constexpr std::int32_t float_format_code = 17;

constexpr const char* missing_tensor_format = "tensor slot {} holds no port";
constexpr const char* count_format = "parameter {} holds {} values, the {} x {} tensor needs {}";
constexpr const char* negative_shape_format = "the tensor shape {} x {} has a negative extent";

std::int32_t slot_int(const slot_handle& slot) {
  const std::int32_t* value = slot_value_int(slot);
  return value ? *value : 0;
}

// Logs a failed port operation with its place and returns its status.
unit_run_status failed_port_operation(unit_run_status status, std::int32_t line) {
  if (unit_log_min_level() <= 4) {
    log_status_at(4, {}, "tensor port operation failed: {} at {}", status,
                  source_location_record{param_writer_source_path, line, run_function_name});
  }
  return status;
}

// The port takes 32-bit float data under the float format code.
unit_run_status set_float_format(unit_port& port) {
  if (unit_run_status status = port.set_data_type(port_data_f32); status < 0) return status;
  return frame_set_format_code(port, float_format_code);
}

// Writes the values into the port through its wrapper (a host buffer of 4 x |values| bytes with one
// row pitch of 4 x C bytes), then commits the wrapper.
unit_run_status write_values(unit_context& context, const std::shared_ptr<unit_port>& port,
                             const std::vector<float>& values, std::int64_t columns, std::int32_t write_line,
                             std::int32_t commit_line) {
  std::shared_ptr<host_port_wrapper> wrapper = wrap_unit_port<host_port_wrapper>(context.device(), port);
  if (!wrapper)
    return failed_port_operation(make_unit_status(-7, "the tensor port cannot be wrapped"), write_line);
  mapped_buffer source;
  source.data = const_cast<float*>(values.data());
  source.byte_size = values.size() * sizeof(float);
  (void)mapped_buffer_add_stride(source, columns * static_cast<std::int64_t>(sizeof(float)));

  unit_result_value<mapped_buffer> target = port_map_memory(wrapper, 1);
  if (target.status < 0 || !target.value) {
    return failed_port_operation(target.status < 0 ? target.status : make_unit_status(-7, "no mapping"),
                                 write_line);
  }
  const unit_run_status copied = mapped_buffer_copy(*target.value, source);
  (void)port_unmap_memory(*target.value);
  if (copied < 0) return failed_port_operation(copied, write_line);
  if (unit_run_status status = port_wrapper_complete(wrapper); status < 0) {
    return failed_port_operation(status, commit_line);
  }
  return 0;
}

}  // namespace

unit_run_status param_tensor_writer_unit::describe(unit_description& description) {
  return description.declare_unit_interface(param_writer_description);
}

std::unique_ptr<unit_instance> param_tensor_writer_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) param_tensor_writer_instance());
}

param_tensor_writer_instance::param_tensor_writer_instance()
    : settings_file_reader(param_writer_unit_name, param_writer_pattern,
                           {std::string(param_writer_first_array), std::string(param_writer_second_array)}) {}

unit_run_status param_tensor_writer_instance::initialise(unit_context& context) {
  assign_slot_handle(reset_slot_, read_slot_by_name(context, param_writer_reset_slot));
  return settings_file_reader::initialise(context);
}

unit_run_status param_tensor_writer_instance::run(unit_context& context) {
  if (slot_int(reset_slot_) != 0) run_count_ = 0;
  (void)settings_file_reader::run(context);

  std::vector<float> a;
  std::vector<float> b;
  config_floats_from_doubles(read_slot_by_name(context, param_writer_first_array), a);
  config_floats_from_doubles(read_slot_by_name(context, param_writer_second_array), b);
  if (a.size() < 2 || b.size() < 2) return 0;

  std::shared_ptr<unit_port> x =
      slot_value_object(read_slot_by_name(context, param_writer_first_tensor)).lock();
  std::shared_ptr<unit_port> y =
      slot_value_object(read_slot_by_name(context, param_writer_second_tensor)).lock();
  const std::int64_t columns = slot_int(read_slot_by_name(context, param_writer_columns_slot));
  const std::int64_t rows = slot_int(read_slot_by_name(context, param_writer_rows_slot));

  // Everything the writes depend on is checked before a tensor is touched, so that a tensor is
  // never written past its R x C elements and a failing run leaves both tensors as they were.
  if (!x) return make_error_status_9(missing_tensor_format, param_writer_first_tensor);
  if (!y) return make_error_status_9(missing_tensor_format, param_writer_second_tensor);
  if (rows < 0 || columns < 0) return make_error_status_9(negative_shape_format, rows, columns);
  const std::uint64_t needed = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns);
  if (a.size() != needed) {
    return make_error_status_8(count_format, param_writer_first_array, a.size(), rows, columns, needed);
  }
  if (b.size() != needed) {
    return make_error_status_8(count_format, param_writer_second_array, b.size(), rows, columns, needed);
  }

  if (unit_run_status status = set_float_format(*x); status < 0)
    return failed_port_operation(status, __LINE__);
  if (unit_run_status status = set_float_format(*y); status < 0)
    return failed_port_operation(status, __LINE__);
  const std::vector<std::int64_t> dims{rows, columns};
  if (unit_run_status status = frame_set_shape(*x, dims); status < 0)
    return failed_port_operation(status, __LINE__);
  if (unit_run_status status = frame_set_shape(*y, dims); status < 0)
    return failed_port_operation(status, __LINE__);
  if (unit_run_status status = write_values(context, x, a, columns, __LINE__, __LINE__); status < 0)
    return status;
  if (unit_run_status status = write_values(context, y, b, columns, __LINE__, __LINE__); status < 0)
    return status;
  return 0;
}

std::unique_ptr<processing_unit> make_param_writer_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) param_tensor_writer_unit());
}

}  // namespace inferium::units
