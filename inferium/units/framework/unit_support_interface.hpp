#pragma once
// What the processing units call of the support library that hosts them, and what the support
// library calls of the units. The support library (a library of its own, built above the engine
// library) implements the abstract classes here and installs its services at load time; the units
// reach its contexts, ports, wrappers, statuses and logger only through them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// The status and value of a support-library operation that yields a value.
template <class T>
struct unit_result_value {
  std::int32_t status = 0;
  std::optional<T> value;
};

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

// The wrapper of a frame's device storage (kind 2), such as a texture shared with another API. On
// the host the storage is the frame's host memory.
class INFERIUM_API frame_storage_wrapper : public port_wrapper {
 public:
  static constexpr std::int32_t code = 2;
  explicit frame_storage_wrapper(std::weak_ptr<unit_port> port) : port_wrapper(std::move(port)) {}
  ~frame_storage_wrapper() override;
  std::int32_t wrapper_code() const override { return code; }
};

// The wrapper of a frame's memory as a plain host buffer (kind 3).
class INFERIUM_API host_frame_wrapper : public port_wrapper {
 public:
  static constexpr std::int32_t code = 3;
  explicit host_frame_wrapper(std::weak_ptr<unit_port> port) : port_wrapper(std::move(port)) {}
  ~host_frame_wrapper() override;
  std::int32_t wrapper_code() const override { return code; }
};

// The wrapper of a frame's Level Zero device memory (kind 9): the device pointer, the two plane
// pointers of a two-plane frame and the row pitch in bytes (0 when the rows are dense).
class INFERIUM_API device_frame_wrapper : public port_wrapper {
 public:
  static constexpr std::int32_t code = 9;
  explicit device_frame_wrapper(std::weak_ptr<unit_port> port) : port_wrapper(std::move(port)) {}
  ~device_frame_wrapper() override;
  std::int32_t wrapper_code() const override { return code; }
};

// Number of strides a mapping holds inline.
inline constexpr std::size_t mapped_buffer_max_strides = 8;

// One mapping of a wrapper's memory: the data pointer, its byte size and up to eight byte strides
// (outermost dimension first; none for memory without a layout).
struct port_mapping {
  std::shared_ptr<port_wrapper> wrapper;
  void* data = nullptr;
  std::size_t byte_size = 0;
  std::int32_t access = 0;  // 0 read, 1 write
  std::array<std::int64_t, mapped_buffer_max_strides> strides{};
  std::uint32_t stride_count = 0;
};
// The name the unit sources use for a mapping.
using mapped_buffer = port_mapping;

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

  // The frame fields of a port: its pixel-format code (1 until set, see pixel_formats.hpp), its
  // placement kind (0, 1, 2, or 999 for an unknown placement name) and the storage kind of its
  // memory (0 host, 2 device storage, 9 device memory). Ports of other libraries keep them here.
  virtual std::int32_t pixel_format() const { return pixel_format_.load(std::memory_order_relaxed); }
  virtual unit_run_status set_pixel_format(std::int32_t code) {
    pixel_format_.store(code, std::memory_order_relaxed);
    return 0;
  }
  virtual std::int32_t kind_code() const { return kind_code_.load(std::memory_order_relaxed); }
  virtual unit_run_status set_kind_code(std::int32_t code) {
    kind_code_.store(code, std::memory_order_relaxed);
    return 0;
  }
  virtual std::int32_t storage_kind() const { return 0; }
  // Whether the port has memory yet (a host port gets it at its set-up).
  virtual bool has_memory() const { return true; }

  // The port's properties, 64-bit values under 32-bit keys; key 9 (port_property_texture) marks a
  // port that carries a Direct3D 11 texture and holds the texture's address.
  std::optional<std::uint64_t> property(std::int32_t key) const;
  void set_property(std::int32_t key, std::uint64_t value);
  void clear_property(std::int32_t key);

  // Markers the interop units set on a port they hand over: through its texture, or by a copy.
  std::atomic<std::uint8_t> texture_marker{0};
  std::atomic<std::uint8_t> copy_marker{0};

 private:
  std::atomic<std::int32_t> pixel_format_{1};
  std::atomic<std::int32_t> kind_code_{999};
  mutable std::mutex properties_mutex_;
  std::map<std::int32_t, std::uint64_t> properties_;
};

// The property key of a port that carries a Direct3D 11 texture.
inline constexpr std::int32_t port_property_texture = 9;

// What a wrapper holds besides its port's memory: a Level Zero image (with the sizes it was made
// for and the routine that destroys it when the resource is dropped), or an object of another API
// in `handle` (a Direct3D 11 texture, which the support library keeps a reference to).
struct wrapper_resource_record {
  void* image = nullptr;
  std::uint64_t reserved[2]{};
  std::int64_t size_value = 0;
  std::array<std::int64_t, 3> sizes{};
  std::function<void(void*)> deleter;
  void* handle = nullptr;
};

// The kinds of wrapper resources: a Direct3D 11 resource, and Level Zero resources.
inline constexpr std::int32_t resource_kind_d3d11 = 9;
inline constexpr std::int32_t resource_kind_level_zero_image = 2;
inline constexpr std::int32_t resource_kind_level_zero_memory = 3;

// A frame is a port that carries a pixel format, a placement kind and a shape.
using unit_frame = unit_port;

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
  // The state code the support library keeps in the slot object, which the slot's producer sets:
  // 2 while the slot holds a result of the current frame. Null where a slot keeps no code.
  virtual std::int32_t* state_code() { return nullptr; }

  // The values a slot holds, written in place by the units that own them; null where a slot
  // cannot hold a value of that type (every slot of a foreign library by default).
  virtual bool* value_bool() { return nullptr; }
  virtual std::int32_t* value_int() { return nullptr; }
  virtual std::uint64_t* value_uint64() { return nullptr; }
  virtual float* value_float() { return nullptr; }
  virtual double* value_double() { return nullptr; }
  virtual std::vector<double>* value_doubles() { return nullptr; }
  virtual std::string* value_text() { return nullptr; }
  // Whether the slot's declared value is an array of doubles, or one double.
  virtual bool is_array() const { return false; }
  virtual bool is_double() const { return false; }
  // Takes over the whole value of another slot (its frame included) without looking at it.
  virtual unit_run_status forward_value_from(unit_entry& source) {
    (void)source;
    return -5;
  }
};

// A program image handed to a program store: its format (1 for the built-in images), the image
// bytes and the build options. The store copies the bytes.
struct program_image_record {
  std::int32_t format = 1;
  const void* data = nullptr;
  std::uint64_t size = 0;
  std::string options;
};

// A program as a store keeps it.
struct stored_program {
  std::int32_t format = 1;
  std::vector<std::uint8_t> image;
  std::string options;
  std::string metadata;  // the JSON text that came with the image
};

// The programs of a device, by name: the second registry's entries and the program loader add to
// it, and the GPU units' kernel look-ups build from it.
class INFERIUM_API unit_program_store {
 public:
  virtual ~unit_program_store();
  // Adds a copy of the image under the name; a name already present is refused.
  virtual unit_run_status add(std::string_view name, const program_image_record& record,
                              std::string_view metadata) = 0;
  virtual std::shared_ptr<const stored_program> find(std::string_view name) const = 0;
  virtual std::vector<std::string> names() const = 0;
};

// The four handles of a GPU device: unused, the Level Zero device, the Level Zero context and the
// submission handle. They are void pointers so that this header needs no Level Zero header.
struct gpu_device_handle_set {
  std::array<void*, 4> handles{};
};

// A kernel found by name on a device (a Level Zero kernel handle) and its tile size.
struct device_kernel {
  void* kernel = nullptr;
};
struct kernel_tile_sizes {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

// The device object of a context. The host device keeps a program store; the kernel look-ups are
// the GPU device's, and this base reports that the device has none.
class INFERIUM_API unit_device {
 public:
  virtual ~unit_device();
  virtual std::shared_ptr<unit_program_store> program_store() { return nullptr; }
  virtual unit_result_value<gpu_device_handle_set> gpu_handles(std::int32_t kind);
  virtual unit_result_value<device_kernel> get_kernel(std::string_view name, bool build);
  virtual unit_result_value<kernel_tile_sizes> kernel_tile_size(std::string_view name);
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
  // The declared input and output slot names, in declaration order.
  virtual std::vector<std::string> input_names() const { return {}; }
  virtual std::vector<std::string> output_names() const { return {}; }
};

// Handed to a unit's describe: its parser reads the unit's fixed description text and declares the
// unit's slots and parameters. A fresh description is also the child context that creation by key
// checks against its parent's context.
class INFERIUM_API unit_description {
 public:
  virtual ~unit_description();
  virtual unit_run_status declare_unit_interface(std::string_view text) = 0;
  virtual std::vector<std::string> input_names() const { return {}; }
  virtual std::vector<std::string> output_names() const { return {}; }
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

  // A fresh, empty description for a unit created by key; null when the library makes none.
  virtual std::unique_ptr<unit_description> make_description() { return nullptr; }

  // What the wrappers of kinds 2, 3 and 9 reach of a port's memory. The base answers -5 (not
  // supported) for each; the support library serves its own ports.
  virtual unit_result_value<void*> wrapper_device_pointer(const std::shared_ptr<port_wrapper>& wrapper);
  virtual unit_result_value<void*> wrapper_plane_pointer(const std::shared_ptr<port_wrapper>& wrapper,
                                                         std::int32_t plane);
  virtual unit_result_value<std::int64_t> wrapper_row_pitch(const std::shared_ptr<port_wrapper>& wrapper);
  // Commits what a unit wrote through an output wrapper.
  virtual unit_run_status complete_wrapper(const std::shared_ptr<port_wrapper>& wrapper);
  // Copies the memory of one wrapper's port into another's (same byte size).
  virtual unit_run_status transfer_wrapper(unit_device* device, const std::shared_ptr<port_wrapper>& source,
                                           const std::shared_ptr<port_wrapper>& destination);

  // Resources held by a wrapper for its port's current content, one per kind; the support library
  // drops them (running their deleters) when the port's memory is written or changes, and when the
  // port goes. Attaching over a held resource of the kind drops the old one first.
  virtual unit_run_status attach_wrapper_resource(const std::shared_ptr<port_wrapper>& wrapper,
                                                  wrapper_resource_record record, std::int32_t kind);
  virtual bool wrapper_has_resource(const std::shared_ptr<port_wrapper>& wrapper, std::int32_t kind);
  // A Level Zero image over the port's memory, made on the device's Level Zero context: plane -1 is
  // the whole frame, 0 and 1 the planes of a two-plane frame. The support library keeps it while the
  // port's memory stays as it is.
  virtual unit_result_value<void*> wrapper_image(unit_device* device,
                                                 const std::shared_ptr<port_wrapper>& wrapper,
                                                 std::int32_t plane);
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
