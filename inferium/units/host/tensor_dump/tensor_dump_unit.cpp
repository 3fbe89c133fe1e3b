#include "inferium/units/host/tensor_dump/tensor_dump_unit.hpp"

#include <fmt/format.h>

#include <cctype>
#include <limits>
#include <mutex>
#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_dimensions.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

extern char** environ;

namespace inferium::units {

namespace {

static_assert(tensor_dump_key.size() == 24);
static_assert(tensor_dump_source_path.size() == 78);
static_assert(tensor_dump_description.size() == 224);
static_assert(dump_enable_slot.size() == 11);
static_assert(dump_input_slot.size() == 8);
static_assert(dump_prefix_slot.size() == 8);
static_assert(dump_append_slot.size() == 10);
static_assert(dump_environment_variable.size() == 17);
static_assert(dump_append_tail.size() == 16);
static_assert(dump_per_run_tail.size() == 19);
static_assert(dump_dims_separator.size() == 1);
static_assert(dump_missing_port_message.size() == 17);

constexpr const char* switch_format = "dump switched on by the environment: {}";
constexpr const char* written_format = "dumped '{}' run {}: the file now holds {} bytes";
constexpr std::string_view run_function_name = "tensor_dump_instance::run";
constexpr std::string_view no_dims_message = "the input port has no dimensions: nothing dumped";

bool slot_flag(const slot_handle& slot) {
  const bool* value = slot_value_bool(slot);
  return value && *value;
}

}  // namespace

std::map<std::string, std::string> environment_map_from_entries(const char* const* entries) {
  std::map<std::string, std::string> variables;
  if (!entries) return variables;
  for (const char* const* entry = entries; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    if (name.empty()) continue;
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    variables.insert_or_assign(std::string(name), std::string(value));
  }
  return variables;
}

const std::map<std::string, std::string>& environment_variables_instance() {
  // The map is made and filled inside one one-time initialisation, so threads that ask for it
  // together see it either not at all or whole. It lives until unload.
  static std::once_flag once;
  static std::map<std::string, std::string>* variables = nullptr;
  std::call_once(once, []() {
    static std::map<std::string, std::string> filled = environment_map_from_entries(environ);
    variables = &filled;
  });
  return *variables;
}

std::int64_t leading_decimal_value(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        return std::numeric_limits<std::int64_t>::min();
      }
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return std::numeric_limits<std::int64_t>::max();
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

std::string format_dims_reversed(const std::vector<std::int64_t>& dims, std::string_view separator) {
  std::string text;
  for (std::size_t i = dims.size(); i-- > 0;) {
    text += fmt::format("{}", dims[i]);
    if (i > 0) text += separator;
  }
  return text;
}

unit_run_status tensor_dump_unit::describe(unit_description& description) {
  return description.declare_unit_interface(tensor_dump_description);
}

std::unique_ptr<unit_instance> tensor_dump_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) tensor_dump_instance());
}

unit_run_status tensor_dump_instance::initialise(unit_context& context) {
  assign_slot_handle(enable_slot_, read_slot_by_name(context, dump_enable_slot));
  const std::map<std::string, std::string>& variables = environment_variables_instance();
  auto found = variables.find(std::string(dump_environment_variable));
  environment_switch_ =
      found != variables.end() && !found->second.empty() && leading_decimal_value(found->second) > 0;
  if (unit_log_min_level() <= 0) log_with_values(0, {}, switch_format, environment_switch_);
  return 0;
}

unit_run_status tensor_dump_instance::run(unit_context& context) {
  if (!slot_flag(enable_slot_) && !environment_switch_) return 0;

  std::shared_ptr<unit_port> port = slot_value_object(read_slot_by_name(context, dump_input_slot)).lock();
  if (!port) return make_unit_status(-9, dump_missing_port_message);

  std::vector<std::int64_t> dims = port_shape(*port);
  if (dims.empty()) {
    if (unit_log_min_level() <= 3) write_unit_log(3, {}, no_dims_message);
    return 0;
  }

  std::shared_ptr<host_port_wrapper> wrapper = wrap_unit_port<host_port_wrapper>(context.device(), port);
  if (wrapper && dims.size() >= 2) {
    // Rows padded to a pitch: the file name gives the row length the bytes really have.
    unit_result_value<std::int64_t> pitch = port_row_pitch(wrapper);
    const std::int64_t element_size = frame_element_size(*port);
    if (pitch.status >= 0 && pitch.value && *pitch.value != 0 && element_size > 0) {
      dims[1] = *pitch.value / element_size;
    }
  }

  // A mapping that fails ends the run with its status instead of raising out of the unit.
  unit_result_value<mapped_buffer> mapped = port_map_memory(wrapper, 0);
  if (mapped.status < 0 || !mapped.value) {
    const unit_run_status status = mapped.status < 0 ? mapped.status : make_unit_status(-7, "no mapping");
    if (unit_log_min_level() <= 4) {
      log_status_at(4, {}, "mapping the input failed: {} at {}", status,
                    source_location_record{tensor_dump_source_path, __LINE__, run_function_name});
    }
    return status;
  }
  const mapped_buffer& mapping = *mapped.value;

  const slot_handle prefix_slot = read_slot_by_name(context, dump_prefix_slot);
  const std::string* prefix_text = slot_value_text(prefix_slot);
  const std::string prefix = prefix_text ? *prefix_text : std::string();
  const bool append = slot_flag(read_slot_by_name(context, dump_append_slot));

  // Only the fixed tail is a format text; the prefix comes from a slot and is prepended as it is,
  // so braces in it are never read as replacement fields.
  const std::string dims_text = format_dims_reversed(dims, dump_dims_separator);
  const std::string format_text = pixel_format_name(*port);
  if (append) {
    if (!stream_.is_open()) {
      const std::string name = prefix + fmt::format(fmt::runtime(dump_append_tail), dims_text, format_text);
      stream_.clear();
      stream_.open(name, std::ios::binary | std::ios::app);
    }
  } else {
    const std::string name =
        prefix + fmt::format(fmt::runtime(dump_per_run_tail), run_counter_, dims_text, format_text);
    // An append file still open makes this open fail: the run writes nothing and the close below
    // ends the append file.
    if (!stream_.is_open()) stream_.clear();
    stream_.open(name, std::ios::binary | std::ios::trunc);
  }

  if (mapping.byte_size > 0 && mapping.data) {
    stream_.write(static_cast<const char*>(mapping.data), static_cast<std::streamsize>(mapping.byte_size));
  }
  if (unit_log_min_level() <= 0) {
    const std::streamoff position =
        stream_ ? static_cast<std::streamoff>(stream_.tellp()) : std::streamoff(-1);
    log_with_values(0, {}, written_format, prefix, run_counter_, static_cast<std::uint64_t>(position));
  }
  if (!append) stream_.close();
  (void)port_unmap_memory(mapping);

  ++run_counter_;
  return 0;
}

unit_run_status tensor_dump_instance::teardown(unit_context&) {
  if (stream_.is_open()) stream_.close();
  return 0;
}

std::unique_ptr<processing_unit> make_tensor_dump_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) tensor_dump_unit());
}

}  // namespace inferium::units
