#pragma once
// What the processing units call of the support library that hosts them, and what the support
// library calls of the units. The support library (a library of its own, built above the engine
// library) implements the abstract classes here and installs its services at load time; the units
// reach its contexts, ports, wrappers, statuses and logger only through them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::units {

// The signed 32-bit status of every unit operation: 0 success, negative failure.
using unit_run_status = std::int32_t;

// The support library's own numbering of port data (see port_data_types.hpp for the names).
enum class port_data_type : std::int32_t {};

// Where a failure was detected: the unit's registered source path, the line and the method.
struct source_location_record {
  std::string_view path;
  std::int32_t line = 0;
  std::string_view function;
};

// The information object the support library hands out for each raised error.
class INFERIUM_API unit_error_info {
 public:
  virtual ~unit_error_info();
  virtual std::string describe() const = 0;
};

// The error object raised at the few places where a unit cannot continue.
class INFERIUM_API unit_error : public std::runtime_error {
 public:
  unit_error(const std::string& message, source_location_record location,
             std::shared_ptr<const unit_error_info> info);
  ~unit_error() override;
  const source_location_record& location() const { return location_; }
  const std::shared_ptr<const unit_error_info>& info() const { return info_; }

 private:
  source_location_record location_;
  std::shared_ptr<const unit_error_info> info_;
};

class unit_port;

// A wrapper over the memory of one port; each wrapper type has a fixed code under which the
// support library keeps one wrapper per port.
class INFERIUM_API port_wrapper {
 public:
  explicit port_wrapper(std::weak_ptr<unit_port> port) : port_(std::move(port)) {}
  virtual ~port_wrapper();
  virtual std::int32_t wrapper_code() const = 0;
  const std::weak_ptr<unit_port>& port() const { return port_; }

 private:
  std::weak_ptr<unit_port> port_;
};

// The host-memory wrapper (code 0): the port's memory as it is on the host.
class INFERIUM_API host_port_wrapper final : public port_wrapper {
 public:
  static constexpr std::int32_t code = 0;
  explicit host_port_wrapper(std::weak_ptr<unit_port> port) : port_wrapper(std::move(port)) {}
  ~host_port_wrapper() override;
  std::int32_t wrapper_code() const override { return code; }
};

// One mapping of a wrapper's memory: the data pointer and its byte size.
struct port_mapping {
  std::shared_ptr<port_wrapper> wrapper;
  void* data = nullptr;
  std::size_t byte_size = 0;
  std::int32_t access = 0;  // 0 read, 1 write
};

// A port of the support library: its data type and shape (one 64-bit extent per dimension).
class INFERIUM_API unit_port {
 public:
  virtual ~unit_port();
  virtual port_data_type data_type() const = 0;
  virtual std::vector<std::int64_t> shape() const = 0;
  virtual std::int64_t element_count() const = 0;
  virtual std::int64_t byte_size() const = 0;
  virtual unit_run_status set_data_type(port_data_type type) = 0;
  virtual unit_run_status set_up(std::int32_t code) = 0;
  virtual unit_run_status set_shape(const std::vector<std::int64_t>& extents) = 0;
};

// A named slot or configuration entry of a context.
class INFERIUM_API unit_entry {
 public:
  virtual ~unit_entry();
  virtual std::int32_t as_int32() const = 0;
  virtual std::int64_t as_int64() const = 0;
  virtual double as_double() const = 0;
  virtual std::string as_text() const = 0;
  // The port bound to a port slot; empty when nothing is connected.
  virtual std::weak_ptr<unit_port> port() const = 0;
  // The one byte of state a state slot holds for the lifetime of its context; null for other slots.
  virtual std::uint8_t* state_byte() = 0;
  // The array of doubles an array slot holds: units read an input's array and clear and append to
  // an output's. Null for slots without an array.
  virtual std::vector<double>* values() = 0;
};

// The device object of a context; the host device has no handles of its own.
class INFERIUM_API unit_device {
 public:
  virtual ~unit_device();
};

// Work handed to a context; it runs later, in the context.
class INFERIUM_API unit_task {
 public:
  explicit unit_task(std::function<unit_run_status()> work) : work_(std::move(work)) {}
  virtual ~unit_task();
  unit_run_status operator()() { return work_ ? work_() : 0; }

 private:
  std::function<unit_run_status()> work_;
};

class INFERIUM_API unit_context {
 public:
  virtual ~unit_context();
  // The entry of a declared name; null for a name the unit's description does not declare.
  virtual std::shared_ptr<unit_entry> entry(std::string_view name) = 0;
  virtual unit_device* device() = 0;
  virtual unit_run_status submit(std::shared_ptr<unit_task> task) = 0;
  // The names of the context's input slots (ports, parameters, arrays and state) and of its output
  // slots, in the order the unit's description declares them.
  virtual std::vector<std::string> input_names() const = 0;
  virtual std::vector<std::string> output_names() const = 0;
};

// Handed to a unit's describe: its parser reads the unit's fixed description text and declares the
// unit's slots and parameters.
class INFERIUM_API unit_description {
 public:
  virtual ~unit_description();
  virtual unit_run_status declare_unit_interface(std::string_view text) = 0;
};

class INFERIUM_API unit_logger {
 public:
  virtual ~unit_logger();
  virtual void write(std::int32_t level, std::string_view text) = 0;
  virtual void write(std::int32_t level, std::string_view tag, std::string_view text) = 0;
};

// A value of a name-table lookup: id 0 and no canonical name when the text is not in the table.
struct unit_name_lookup {
  std::int32_t id = 0;
  std::optional<std::string> canonical;
};

// An embedded data block: null and 0 when missing.
struct unit_data_block {
  const void* data = nullptr;
  std::size_t byte_size = 0;
};

template <class T>
struct unit_result_value {
  std::int32_t status = 0;
  std::optional<T> value;
};

// The process-wide services of the support library.
class INFERIUM_API unit_support_services {
 public:
  virtual ~unit_support_services();

  // Levels at or above the minimum are written; 4 failures, 3 warnings, 2 information, 1 details.
  std::atomic<std::int32_t> log_min_level{2};

  virtual unit_run_status make_status(std::int32_t code, std::string_view message) = 0;
  virtual void write_status(std::ostream& out, unit_run_status status) const = 0;
  virtual std::shared_ptr<const unit_error_info> error_info(std::string_view message) = 0;
  virtual unit_logger& logger(std::int32_t level) = 0;

  virtual std::shared_ptr<port_wrapper> find_wrapper(const std::weak_ptr<unit_port>& port,
                                                     std::int32_t code) = 0;
  virtual unit_run_status register_wrapper(std::shared_ptr<port_wrapper> wrapper, std::int32_t code) = 0;
  // Maps a wrapper's memory for reading (0) or writing (1).
  virtual unit_result_value<port_mapping> map_wrapper(const std::shared_ptr<port_wrapper>& wrapper,
                                                      std::int32_t access) = 0;
  virtual unit_run_status unmap_wrapper(const port_mapping& mapping) = 0;

  virtual unit_name_lookup lookup_name(std::string_view text) const = 0;
  virtual std::vector<std::string> all_names() const = 0;
  virtual bool data_block_exists(std::string_view name) const = 0;
  virtual unit_data_block data_block(std::string_view name) const = 0;
};

// The support library installs its services when it is loaded (and removes them when it unloads);
// null removes them. Without services the units log nothing and statuses carry only their codes.
INFERIUM_API void install_unit_support_services(unit_support_services* services);
INFERIUM_API unit_support_services* installed_unit_support_services();

class unit_instance;

// The per-use instance of a unit: initialised once with its context, then run repeatedly.
class INFERIUM_API unit_instance {
 public:
  virtual ~unit_instance();
  virtual unit_run_status pre_initialise(unit_context& context);
  virtual unit_run_status initialise(unit_context& context) = 0;
  virtual unit_run_status run(unit_context& context) = 0;
  virtual unit_run_status prepare(unit_context& context);
  virtual unit_run_status teardown(unit_context& context);
};

// The stateless object a unit factory returns: it describes its interface and creates instances.
class INFERIUM_API processing_unit {
 public:
  virtual ~processing_unit();
  virtual unit_run_status describe(unit_description& description) = 0;
  virtual std::unique_ptr<unit_instance> create_instance() = 0;
};

// Creates the unit registered under the key (after the key's normalisation); null when no unit is
// registered under it or its factory fails.
INFERIUM_API std::unique_ptr<processing_unit> create_unit(std::string_view key);
// The source path under which a key was registered; empty when the key is not registered.
INFERIUM_API std::string unit_source_path(std::string_view key);
INFERIUM_API std::vector<std::string> registered_unit_keys();

}  // namespace inferium::units
