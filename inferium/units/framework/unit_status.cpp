#include "inferium/units/framework/unit_status.hpp"

#include <sstream>

namespace inferium::units {

unit_run_status make_status_with_message(std::int32_t code, std::string_view message) {
  if (unit_support_services* services = installed_unit_support_services()) {
    return services->make_status(code, message);
  }
  return code;
}

void write_unit_log(std::int32_t level, std::string_view tag, std::string_view message) {
  unit_support_services* services = installed_unit_support_services();
  if (!services) return;
  unit_logger& logger = services->logger(level);
  if (tag.empty()) {
    logger.write(level, message);
  } else {
    logger.write(level, tag, message);
  }
}

std::string unit_status_to_text(unit_run_status status) {
  std::ostringstream out;
  if (unit_support_services* services = installed_unit_support_services()) {
    services->write_status(out, status);
  } else {
    out << status;
  }
  return out.str();
}

std::string_view source_base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = path.substr(start);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

void throw_unit_error(std::string_view message, const source_location_record& location) {
  std::shared_ptr<const unit_error_info> info;
  if (unit_support_services* services = installed_unit_support_services()) {
    info = services->error_info(message);
  }
  throw unit_error(std::string(message), location, std::move(info));
}

}  // namespace inferium::units
