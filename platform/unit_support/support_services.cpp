#include "platform/unit_support/support_services.hpp"

#include "platform/unit_support/d3d11_frame_storage.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <unordered_map>

#include <cstring>

#include "inferium/units/framework/level_zero_image_formats.hpp"
#include "inferium/units/framework/shared_texture_record.h"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_ports.hpp"

namespace inferium::unit_support {

namespace {

// The last message of each status code, per thread: a status is only its code, and the thread
// that built it is the one that reports it.
thread_local std::unordered_map<std::int32_t, std::string> status_messages;

constexpr const char* level_names[] = {"trace", "detail", "info", "warning", "error"};

class error_information final : public units::unit_error_info {
 public:
  explicit error_information(std::string message) : message_(std::move(message)) {}
  std::string describe() const override { return message_; }

 private:
  std::string message_;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::shared_ptr<host_port> host_port_of(const std::weak_ptr<units::unit_port>& port) {
  return std::dynamic_pointer_cast<host_port>(port.lock());
}

}  // namespace

class host_support_services::host_logger final : public units::unit_logger {
 public:
  explicit host_logger(host_support_services& owner) : owner_(owner) {}
  void write(std::int32_t level, std::string_view text) override { owner_.write_line(level, {}, text); }
  void write(std::int32_t level, std::string_view tag, std::string_view text) override {
    owner_.write_line(level, tag, text);
  }

 private:
  host_support_services& owner_;
};

host_support_services::host_support_services() : logger_(std::make_unique<host_logger>(*this)) {}
host_support_services::~host_support_services() = default;

units::unit_run_status host_support_services::make_status(std::int32_t code, std::string_view message) {
  status_messages[code].assign(message);
  return code;
}

std::string host_support_services::status_message(units::unit_run_status status) const {
  auto it = status_messages.find(status);
  return it == status_messages.end() ? std::string() : it->second;
}

void host_support_services::write_status(std::ostream& out, units::unit_run_status status) const {
  out << "status " << status;
  if (status < 0) {
    std::string message = status_message(status);
    if (!message.empty()) out << " (" << message << ")";
  }
}

std::shared_ptr<const units::unit_error_info> host_support_services::error_info(std::string_view message) {
  return std::make_shared<error_information>(std::string(message));
}

units::unit_logger& host_support_services::logger(std::int32_t) { return *logger_; }

log_sink host_support_services::set_log_sink(log_sink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  std::swap(sink, sink_);
  return sink;
}

void host_support_services::write_line(std::int32_t level, std::string_view tag, std::string_view text) {
  if (level < log_min_level.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (sink_) {
    sink_(level, std::string(tag), std::string(text));
    return;
  }
  const char* name = level >= 0 && level < 5 ? level_names[level] : "?";
  std::cerr << "[units " << name << "] ";
  if (!tag.empty()) std::cerr << tag << ": ";
  std::cerr << text << std::endl;
}

std::shared_ptr<units::port_wrapper> host_support_services::find_wrapper(
    const std::weak_ptr<units::unit_port>& port, std::int32_t code) {
  std::shared_ptr<host_port> target = host_port_of(port);
  return target ? target->find_wrapper(code) : nullptr;
}

units::unit_run_status host_support_services::register_wrapper(std::shared_ptr<units::port_wrapper> wrapper,
                                                               std::int32_t code) {
  if (!wrapper) return make_status(invalid_argument_status, "no wrapper to register");
  std::shared_ptr<host_port> target = host_port_of(wrapper->port());
  if (!target) return make_status(missing_object_status, "wrapper of a port this library does not hold");
  units::unit_run_status status = target->register_wrapper(std::move(wrapper), code);
  if (status < 0) return make_status(status, "a wrapper of this code is already registered for the port");
  return status;
}

units::unit_result_value<units::port_mapping> host_support_services::map_wrapper(
    const std::shared_ptr<units::port_wrapper>& wrapper, std::int32_t access) {
  std::shared_ptr<host_port> target = wrapper ? host_port_of(wrapper->port()) : nullptr;
  if (!target) return {make_status(missing_object_status, "the wrapped port is gone"), std::nullopt};
  auto result = target->map(wrapper, access);
  if (result.status < 0) result.status = make_status(result.status, "port memory cannot be mapped");
  return result;
}

units::unit_run_status host_support_services::unmap_wrapper(const units::port_mapping& mapping) {
  std::shared_ptr<host_port> target = mapping.wrapper ? host_port_of(mapping.wrapper->port()) : nullptr;
  if (!target) return make_status(missing_object_status, "the wrapped port is gone");
  return target->unmap(mapping);
}

units::unit_name_lookup host_support_services::lookup_name(std::string_view text) const {
  std::shared_lock<std::shared_mutex> lock(tables_mutex_);
  const std::string key = lower(text);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (lower(names_[i]) == key) return {static_cast<std::int32_t>(i + 1), names_[i]};
  }
  return {};
}

std::vector<std::string> host_support_services::all_names() const {
  std::shared_lock<std::shared_mutex> lock(tables_mutex_);
  return names_;
}

std::int32_t host_support_services::add_name(std::string_view canonical) {
  if (units::unit_name_lookup found = lookup_name(canonical); found.id != 0) return found.id;
  std::unique_lock<std::shared_mutex> lock(tables_mutex_);
  names_.emplace_back(canonical);
  return static_cast<std::int32_t>(names_.size());
}

void host_support_services::clear_names() {
  std::unique_lock<std::shared_mutex> lock(tables_mutex_);
  names_.clear();
}

bool host_support_services::data_block_exists(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lock(tables_mutex_);
  return blocks_.find(name) != blocks_.end();
}

units::unit_data_block host_support_services::data_block(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lock(tables_mutex_);
  auto it = blocks_.find(name);
  if (it == blocks_.end()) return {};
  return {it->second.data(), it->second.size()};
}

void host_support_services::add_data_block(std::string_view name, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> copy(bytes, bytes + (data ? size : 0));
  std::unique_lock<std::shared_mutex> lock(tables_mutex_);
  blocks_.insert_or_assign(std::string(name), std::move(copy));
}

void host_support_services::remove_data_block(std::string_view name) {
  std::unique_lock<std::shared_mutex> lock(tables_mutex_);
  if (auto it = blocks_.find(name); it != blocks_.end()) blocks_.erase(it);
}

std::unique_ptr<units::unit_description> host_support_services::make_description() {
  return std::make_unique<host_description>();
}

namespace {

// Key of the description of a port's memory among the objects the port holds.
constexpr std::int32_t memory_description_code = 0x6d656d;

// Tells the host Level Zero runtime the extent of a two-extent port's memory that is handed to its
// kernels, so that a kernel covering it in whole tiles stops at its last row and column. The
// description lasts as long as the memory and what it holds: the port drops it (and the runtime
// forgets it) when the memory is made anew, written through the host or goes.
void describe_port_memory(host_port& port, void* data) {
  if (port.held(memory_description_code, 0, nullptr) != nullptr) return;
  const std::vector<std::int64_t> shape = port.shape();
  const std::vector<std::int64_t> strides = port.byte_strides();
  if (shape.size() != 2 || strides.size() != 2 || shape[0] < 0 || shape[1] < 0 || strides[1] <= 0) return;
  zeHostDescribeMemory(data, static_cast<std::uint64_t>(shape[0]), static_cast<std::uint64_t>(shape[1]),
                       static_cast<std::uint32_t>(strides[1]), static_cast<std::uint64_t>(strides[0]));
  port.hold(memory_description_code, 0, nullptr,
            std::shared_ptr<void>(data, [](void* address) { zeHostForgetMemory(address); }));
}

}  // namespace

// On the host every wrapper kind reaches the port's host memory: the device pointer is the data
// address, plane 1 of a two-plane (NV12) frame starts after height x width bytes, and rows are
// dense (the pitch is the row's bytes).
units::unit_result_value<void*> host_support_services::wrapper_device_pointer(
    const std::shared_ptr<units::port_wrapper>& wrapper) {
  std::shared_ptr<host_port> target = wrapper ? host_port_of(wrapper->port()) : nullptr;
  if (!target) return {make_status(missing_object_status, "the wrapped port is gone"), std::nullopt};
  // The storage wrapper of a port that carries a texture of the host reaches that texture; of a
  // port in device storage, a Direct3D 11 texture over the port's memory.
  if (wrapper->wrapper_code() == units::frame_storage_wrapper::code) {
    if (units::d3d11::ID3D11Texture2D* carried = target->carried_texture()) return {0, carried};
    if (target->storage_kind() == units::frame_storage_wrapper::code) return texture_of_port(wrapper->port());
  }
  void* data = target->data_address();
  if (!data) return {make_status(missing_object_status, "the wrapped port has no memory yet"), std::nullopt};
  describe_port_memory(*target, data);
  return {0, data};
}

units::unit_result_value<void*> host_support_services::wrapper_plane_pointer(
    const std::shared_ptr<units::port_wrapper>& wrapper, std::int32_t plane) {
  if (plane != 0 && plane != 1) {
    return {make_status(invalid_argument_status, "a frame has planes 0 and 1 only"), std::nullopt};
  }
  auto base = wrapper_device_pointer(wrapper);
  if (base.status < 0 || plane == 0) return base;
  std::shared_ptr<host_port> target = host_port_of(wrapper->port());
  const std::vector<std::int64_t> shape = target->shape();
  if (shape.size() < 2)
    return {make_status(invalid_argument_status, "a two-plane frame needs two extents"), std::nullopt};
  const std::int64_t offset = shape[0] * shape[1];
  if (offset > target->byte_size()) {
    return {make_status(invalid_argument_status, "the frame is too small for a second plane"), std::nullopt};
  }
  return {0, static_cast<std::uint8_t*>(*base.value) + offset};
}

units::unit_result_value<std::int64_t> host_support_services::wrapper_row_pitch(
    const std::shared_ptr<units::port_wrapper>& wrapper) {
  std::shared_ptr<host_port> target = wrapper ? host_port_of(wrapper->port()) : nullptr;
  if (!target) return {make_status(missing_object_status, "the wrapped port is gone"), std::nullopt};
  const std::vector<std::int64_t> strides = target->byte_strides();
  return {0, strides.size() >= 2 ? strides[0] : 0};
}

units::unit_run_status host_support_services::complete_wrapper(
    const std::shared_ptr<units::port_wrapper>& wrapper) {
  // Host memory is written in place: nothing to commit.
  return wrapper && host_port_of(wrapper->port())
             ? 0
             : make_status(missing_object_status, "the wrapped port is gone");
}

units::unit_run_status host_support_services::transfer_wrapper(
    units::unit_device*, const std::shared_ptr<units::port_wrapper>& source,
    const std::shared_ptr<units::port_wrapper>& destination) {
  std::shared_ptr<host_port> from = source ? host_port_of(source->port()) : nullptr;
  std::shared_ptr<host_port> to = destination ? host_port_of(destination->port()) : nullptr;
  if (!from || !to) return make_status(missing_object_status, "a wrapped port to transfer between is gone");
  if (from == to) return 0;
  std::vector<std::uint8_t> bytes = from->bytes();
  if (to->write_bytes(bytes.data(), bytes.size()) < 0) {
    return make_status(invalid_argument_status, "the frames to transfer between differ in byte size");
  }
  return 0;
}

namespace {

// A resource held by a wrapper: destroys its image by its deleter and gives back the reference the
// support library took on a Direct3D 11 object.
struct held_resource {
  units::wrapper_resource_record record;
  std::int32_t kind = 0;
  ~held_resource() {
    if (record.deleter && record.image != nullptr) record.deleter(record.image);
    if (kind == units::resource_kind_d3d11 && record.handle != nullptr) {
      static_cast<units::d3d11::IUnknown*>(record.handle)->Release();
    }
  }
};

// The key under which a port holds its images over its memory, beside its wrappers' resources.
constexpr std::int64_t image_key_base = 1000;

}  // namespace

units::unit_run_status host_support_services::attach_wrapper_resource(
    const std::shared_ptr<units::port_wrapper>& wrapper, units::wrapper_resource_record record,
    std::int32_t kind) {
  std::shared_ptr<host_port> target = wrapper ? host_port_of(wrapper->port()) : nullptr;
  if (!target) return make_status(missing_object_status, "the wrapped port is gone");
  if (kind != units::resource_kind_d3d11 && kind != units::resource_kind_level_zero_image &&
      kind != units::resource_kind_level_zero_memory) {
    return make_status(invalid_argument_status, "a wrapper resource is of kind 2, 3 or 9");
  }
  if (kind == units::resource_kind_d3d11 ? record.handle == nullptr : record.image == nullptr) {
    return make_status(invalid_argument_status, "the resource record holds nothing of its kind");
  }
  auto held = std::make_shared<held_resource>();
  held->kind = kind;
  held->record = std::move(record);
  if (kind == units::resource_kind_d3d11) static_cast<units::d3d11::IUnknown*>(held->record.handle)->AddRef();
  target->hold(wrapper->wrapper_code(), kind, nullptr, std::move(held));
  return 0;
}

bool host_support_services::wrapper_has_resource(const std::shared_ptr<units::port_wrapper>& wrapper,
                                                 std::int32_t kind) {
  std::shared_ptr<host_port> target = wrapper ? host_port_of(wrapper->port()) : nullptr;
  return target && target->held(wrapper->wrapper_code(), kind, nullptr) != nullptr;
}

// The image lies over the port's memory as an imported shared handle would: the record only has to
// last for the creation call. Plane 1 of a two-plane frame starts after the luma rows.
units::unit_result_value<void*> host_support_services::wrapper_image(
    units::unit_device* device, const std::shared_ptr<units::port_wrapper>& wrapper, std::int32_t plane) {
  std::shared_ptr<host_port> target = wrapper ? host_port_of(wrapper->port()) : nullptr;
  if (!target) return {make_status(missing_object_status, "the wrapped port is gone"), std::nullopt};
  if (plane < -1 || plane > 1)
    return {make_status(invalid_argument_status, "a frame has planes 0 and 1 only"), std::nullopt};
  if (device == nullptr)
    return {make_status(missing_object_status, "no device to make a port image on"), std::nullopt};
  auto handles = device->gpu_handles(9);
  if (handles.status < 0 || !handles.value)
    return {handles.status < 0 ? handles.status : missing_object_status, std::nullopt};
  auto* ze_device = static_cast<ze_device_handle_t>(handles.value->handles[1]);
  auto* ze_context = static_cast<ze_context_handle_t>(handles.value->handles[2]);
  if (std::shared_ptr<void> found =
          target->held(wrapper->wrapper_code(), image_key_base + plane, ze_context)) {
    return {0, *static_cast<void**>(found.get())};
  }
  const std::vector<std::int64_t> shape = target->shape();
  if (shape.size() != 2 || shape[0] <= 0 || shape[1] <= 0 || shape[0] > 65535 || shape[1] > 65535) {
    return {make_status(invalid_argument_status, "a port image needs a shape of two extents up to 65535"),
            std::nullopt};
  }
  const std::int32_t code = target->pixel_format();
  std::optional<ze_image_format_t> format = units::image_format_for_code(code);
  if (!format)
    return {make_status(unsupported_status, "the port's pixel format has no image format"), std::nullopt};
  const bool two_plane = code == 2 || code == 3;
  if (plane >= 0 && !two_plane) {
    return {make_status(invalid_argument_status, "only a two-plane frame has plane images"), std::nullopt};
  }
  const std::vector<std::int64_t> strides = target->byte_strides();
  const std::int64_t element = strides.back();
  const std::uint64_t height = static_cast<std::uint64_t>(shape[0]);
  const std::uint64_t width = static_cast<std::uint64_t>(shape[1]);
  const std::uint64_t pitch = width * static_cast<std::uint64_t>(element);
  std::uint8_t* data = static_cast<std::uint8_t*>(target->data_address());
  if (data == nullptr)
    return {make_status(missing_object_status, "the wrapped port has no memory yet"), std::nullopt};
  ze_image_desc_t desc{ZE_STRUCTURE_TYPE_IMAGE_DESC,
                       nullptr,
                       ZE_IMAGE_FLAG_KERNEL_WRITE,
                       ZE_IMAGE_TYPE_2D,
                       *format,
                       static_cast<std::uint32_t>(width),
                       static_cast<std::uint32_t>(height),
                       1,
                       0,
                       0};
  inferium_shared_texture record{INFERIUM_SHARED_TEXTURE_MAGIC,
                                 0,
                                 static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height),
                                 pitch,
                                 static_cast<std::uint64_t>(target->byte_size()),
                                 data};
  if (plane >= 0) {
    const std::int32_t bits = element >= 2 ? 16 : 8;
    desc.format = units::plane_image_format(plane, bits);
    if (plane == 1) {
      desc.width = static_cast<std::uint32_t>(width / 2);
      desc.height = static_cast<std::uint32_t>(height / 2);
      record.data = data + height * pitch;
      record.byte_size -= height * pitch;
      record.height = desc.height;
    }
  }
  ze_external_memory_import_win32_handle_t import{ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
                                                  ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, &record,
                                                  nullptr};
  desc.pNext = &import;
  ze_image_handle_t image = nullptr;
  const ze_result_t created = zeImageCreate(ze_context, ze_device, &desc, &image);
  if (created != ZE_RESULT_SUCCESS) {
    return {make_status(-10, "the port's memory cannot be made a Level Zero image"), std::nullopt};
  }
  auto kept = std::shared_ptr<void*>(new void*(image), [](void** held) {
    (void)zeImageDestroy(static_cast<ze_image_handle_t>(*held));
    delete held;
  });
  target->hold(wrapper->wrapper_code(), image_key_base + plane, ze_context, kept);
  return {0, image};
}

host_support_services& support_services_instance() {
  static host_support_services services;
  return services;
}

namespace {
// Installs the services into the engine library while this library is loaded.
struct services_installation {
  services_installation() { units::install_unit_support_services(&support_services_instance()); }
  ~services_installation() {
    if (units::installed_unit_support_services() == &support_services_instance()) {
      units::install_unit_support_services(nullptr);
    }
  }
} installation;
}  // namespace

}  // namespace inferium::unit_support
