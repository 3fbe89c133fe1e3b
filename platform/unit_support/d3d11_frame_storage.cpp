#include "platform/unit_support/d3d11_frame_storage.hpp"

#include <map>
#include <mutex>

#include "platform/d3d11/host_d3d11.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "platform/unit_support/support_services.hpp"

namespace inferium::unit_support {
namespace {

using namespace units::d3d11;

// A texture made for a port, with what it was made for.
struct port_texture {
  ID3D11Texture2D* texture = nullptr;
  void* data = nullptr;
  std::int64_t height = 0;
  std::int64_t width = 0;
  dxgi_format format = dxgi_format::unknown;
};

struct texture_table {
  std::mutex mutex;
  std::map<std::weak_ptr<units::unit_port>, port_texture, std::owner_less<std::weak_ptr<units::unit_port>>>
      entries;

  // Gives back the textures of ports that are gone.
  void drop_expired() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->first.expired()) {
        it->second.texture->Release();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
};

texture_table& textures() {
  // Never destroyed: textures may still be asked for while other statics go at exit.
  static texture_table* table = new texture_table();
  return *table;
}

units::unit_result_value<void*> failed(units::unit_run_status code, std::string_view message) {
  return {support_services_instance().make_status(code, message), std::nullopt};
}

}  // namespace

ID3D11Device* host_d3d11_device() {
  static ID3D11Device* device = [] {
    ID3D11Device* made = nullptr;
    return d3d11_host::create_host_device(&made) == d3d11_ok ? made : nullptr;
  }();
  return device;
}

units::unit_result_value<units::gpu_device_handle_set> frame_storage_handles() {
  // The frame storage device's first handle is the Direct3D 11 device.
  ID3D11Device* device = host_d3d11_device();
  if (device == nullptr) {
    return {support_services_instance().make_status(missing_object_status,
                                                    "the host Direct3D 11 device cannot be made"),
            std::nullopt};
  }
  units::gpu_device_handle_set handles;
  handles.handles[0] = device;
  return {0, handles};
}

dxgi_format texture_format_of(std::int32_t pixel_format) {
  switch (pixel_format) {
    case 0:
      return dxgi_format::r8_unorm;
    case 2:
      return dxgi_format::p016;
    case 3:
      return dxgi_format::nv12;
    case 7:
    case 11:
      return dxgi_format::r8g8b8a8_unorm;
    case 8:
      return dxgi_format::b8g8r8a8_unorm;
    default:
      return dxgi_format::unknown;
  }
}

units::unit_result_value<void*> texture_of_port(const std::weak_ptr<units::unit_port>& port) {
  std::shared_ptr<units::unit_port> locked = port.lock();
  auto* target = dynamic_cast<host_port*>(locked.get());
  if (target == nullptr) return failed(missing_object_status, "the wrapped port is gone");
  ID3D11Device* device = host_d3d11_device();
  if (device == nullptr) return failed(missing_object_status, "the host Direct3D 11 device cannot be made");
  const dxgi_format format = texture_format_of(target->pixel_format());
  if (format == dxgi_format::unknown) return failed(-6, "the frame's pixel format has no texture format");
  const std::vector<std::int64_t> shape = target->shape();
  if (shape.size() != 2 || shape[0] <= 0 || shape[1] <= 0)
    return failed(-7, "a frame in device storage needs two positive extents");
  void* data = target->data_address();
  const std::uint64_t row_pitch =
      static_cast<std::uint64_t>(shape[1]) * d3d11_host::format_pixel_bytes(format);
  const std::uint64_t rows = d3d11_host::format_row_count(format, static_cast<std::uint32_t>(shape[0]));
  if (data == nullptr || rows == 0 || row_pitch * rows > static_cast<std::uint64_t>(target->byte_size()))
    return failed(-7, "the frame's memory is too small for its texture");

  texture_table& table = textures();
  std::lock_guard lock(table.mutex);
  table.drop_expired();
  port_texture& entry = table.entries[port];
  if (entry.texture != nullptr && entry.data == data && entry.height == shape[0] && entry.width == shape[1] &&
      entry.format == format)
    return {0, entry.texture};
  if (entry.texture != nullptr) entry.texture->Release();
  entry = port_texture{};
  texture2d_desc desc;
  desc.width = static_cast<std::uint32_t>(shape[1]);
  desc.height = static_cast<std::uint32_t>(shape[0]);
  desc.format = format;
  desc.misc_flags = resource_misc_shared | resource_misc_shared_nt_handle;
  ID3D11Texture2D* texture = nullptr;
  if (d3d11_host::create_texture_over_memory(device, desc, data, row_pitch, &texture) != d3d11_ok) {
    table.entries.erase(port);
    return failed(-7, "the frame's memory cannot be laid out as a texture");
  }
  entry = port_texture{texture, data, shape[0], shape[1], format};
  return {0, texture};
}

}  // namespace inferium::unit_support
