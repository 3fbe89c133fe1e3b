#pragma once
// The support library's process-wide services: statuses with their messages, the logger with the
// global minimum level, the port wrapper registry and mappings, the name table and the embedded
// data blocks. They are installed into the engine library when this library is loaded.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"
#include "platform/unit_support/export.hpp"

namespace inferium::unit_support {

// Receives every log line that passes the minimum level: (level, tag, text); the tag is empty for
// an untagged write.
using log_sink = std::function<void(std::int32_t, const std::string&, const std::string&)>;

class INFERIUM_UNITS_HOST_API host_support_services final : public units::unit_support_services {
 public:
  host_support_services();
  ~host_support_services() override;

  units::unit_run_status make_status(std::int32_t code, std::string_view message) override;
  void write_status(std::ostream& out, units::unit_run_status status) const override;
  std::shared_ptr<const units::unit_error_info> error_info(std::string_view message) override;
  units::unit_logger& logger(std::int32_t level) override;

  std::shared_ptr<units::port_wrapper> find_wrapper(const std::weak_ptr<units::unit_port>& port,
                                                    std::int32_t code) override;
  units::unit_run_status register_wrapper(std::shared_ptr<units::port_wrapper> wrapper,
                                          std::int32_t code) override;
  units::unit_result_value<units::port_mapping> map_wrapper(
      const std::shared_ptr<units::port_wrapper>& wrapper, std::int32_t access) override;
  units::unit_run_status unmap_wrapper(const units::port_mapping& mapping) override;

  units::unit_name_lookup lookup_name(std::string_view text) const override;
  std::vector<std::string> all_names() const override;
  bool data_block_exists(std::string_view name) const override;
  units::unit_data_block data_block(std::string_view name) const override;

  std::unique_ptr<units::unit_description> make_description() override;
  units::unit_result_value<void*> wrapper_device_pointer(
      const std::shared_ptr<units::port_wrapper>& wrapper) override;
  units::unit_result_value<void*> wrapper_plane_pointer(const std::shared_ptr<units::port_wrapper>& wrapper,
                                                        std::int32_t plane) override;
  units::unit_result_value<std::int64_t> wrapper_row_pitch(
      const std::shared_ptr<units::port_wrapper>& wrapper) override;
  units::unit_run_status complete_wrapper(const std::shared_ptr<units::port_wrapper>& wrapper) override;
  units::unit_run_status transfer_wrapper(units::unit_device* device,
                                          const std::shared_ptr<units::port_wrapper>& source,
                                          const std::shared_ptr<units::port_wrapper>& destination) override;
  units::unit_run_status attach_wrapper_resource(const std::shared_ptr<units::port_wrapper>& wrapper,
                                                 units::wrapper_resource_record record,
                                                 std::int32_t kind) override;
  bool wrapper_has_resource(const std::shared_ptr<units::port_wrapper>& wrapper, std::int32_t kind) override;
  units::unit_result_value<void*> wrapper_image(units::unit_device* device,
                                                const std::shared_ptr<units::port_wrapper>& wrapper,
                                                std::int32_t plane) override;

  // The message the calling thread's last status of that code was built with (empty when none).
  std::string status_message(units::unit_run_status status) const;
  // Replaces the log destination (null restores standard error); returns the previous one.
  log_sink set_log_sink(log_sink sink);
  // Adds a name to the table (ids from 1, in order of addition; lookups ignore letter case);
  // returns its id, the existing one for a name already in the table.
  std::int32_t add_name(std::string_view canonical);
  void clear_names();
  // Keeps a copy of the bytes under the name, replacing an earlier block of that name.
  void add_data_block(std::string_view name, const void* data, std::size_t size);
  void remove_data_block(std::string_view name);

  void write_line(std::int32_t level, std::string_view tag, std::string_view text);

 private:
  class host_logger;
  std::unique_ptr<host_logger> logger_;
  std::mutex sink_mutex_;
  log_sink sink_;
  mutable std::shared_mutex tables_mutex_;
  std::vector<std::string> names_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> blocks_;
};

INFERIUM_UNITS_HOST_API host_support_services& support_services_instance();

}  // namespace inferium::unit_support
