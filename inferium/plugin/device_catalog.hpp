#pragma once
// The device plugin's one door to the hardware: for each back-end kind it is given it makes that
// kind's lister and keeps the first lister that found a device as its active back-end. Every
// later question goes to that lister; without one the catalog answers with empty results.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/dispatcher/impl_handle.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/plugin/device_lister.hpp"

namespace inferium::plugin {

// Display names of the back-end kinds, used in log lines only.
std::string_view backend_kind_name(std::int32_t kind);

class device_catalog {
 public:
  // device_catalog_init: tries the kinds in order; failures of a lister maker propagate.
  device_catalog(const std::vector<std::int32_t>& kinds, const option_set& options);
  device_catalog(const device_catalog&) = delete;
  device_catalog& operator=(const device_catalog&) = delete;

  std::vector<std::string> list_device_ids() const;
  // Empty without an active back-end.
  std::string backend_name() const;
  // The platform text to compile for: `requested` unless it is the automatic value; then the
  // platform of `hint`, or of the first device when `hint` is empty (no device is an error).
  std::string resolve_device_id(std::string_view requested, const std::string& hint) const;
  // Both raise a general error without an active back-end.
  std::uint64_t native_handle() const;
  std::uint32_t backend_value() const;
  // The device of that id (the default device for an empty id), or empty; never an error.
  std::shared_ptr<backend_device> get_device(const std::string& id) const;
  dispatcher::impl_handle<device_lister> active_backend() const { return active_backend_; }
  bool has_feature_a() const;
  bool has_feature_b() const;
  bool has_feature_c() const;
  void register_backend_options(option_registry& registry);
  // Takes the log level from the options and hands them to the active back-end.
  void update_config(const option_set& options);

  std::int32_t log_level() const { return log_.level; }

 private:
  level_zero::logger log_;
  dispatcher::impl_handle<device_lister> active_backend_;
};

std::shared_ptr<device_catalog> make_device_catalog(const std::vector<std::int32_t>& kinds,
                                                    const option_set& options);

// Writes one level-1 line made from a format with one text argument.
void log_formatted_at_level1(const level_zero::logger& log, const char* format, const std::string& argument);

// Texts of the catalog, for tests.
inline constexpr std::string_view catalog_logger_name = "dev_catalog";
inline constexpr std::string_view catalog_no_backend_message =
    "No device back-end found any device; the plugin works without devices for its whole life";
inline constexpr std::string_view catalog_no_device_message = "Device not found.";
inline constexpr std::string_view catalog_no_backend_error = "The device catalog has no active back-end";
inline constexpr std::string_view catalog_no_platform_device =
    "No device is available to take the platform from";
static_assert(catalog_logger_name.size() == 11);
static_assert(catalog_no_backend_message.size() == 88);
static_assert(catalog_no_device_message.size() == 17);

}  // namespace inferium::plugin
