#include "inferium/units/gpu/texture_image_import.hpp"

#include <dlfcn.h>

#include <atomic>

#include "inferium/units/framework/level_zero_image_formats.hpp"
#include "inferium/units/framework/shared_texture_record.h"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {
namespace {

constexpr const char* texture_smaller_format = "the texture of {} x {} is smaller than the image of {} x {}";
constexpr const char* no_texture_text = "the object is not a two-dimensional texture";
constexpr const char* no_shared_handle_format = "the texture gives no shared handle (result {:#x})";

// Gives back the reference a QueryInterface handed out, on every path.
template <class Interface>
struct interface_reference {
  Interface* pointer = nullptr;
  ~interface_reference() {
    if (pointer != nullptr) pointer->Release();
  }
};

// Closes a shared handle through the loaded Direct3D 11 layer, found by name once.
void close_shared_texture(void* handle) {
  static std::atomic<inferium_close_shared_texture_fn> close{nullptr};
  inferium_close_shared_texture_fn function = close.load(std::memory_order_acquire);
  if (function == nullptr) {
    function = reinterpret_cast<inferium_close_shared_texture_fn>(
        dlsym(RTLD_DEFAULT, INFERIUM_CLOSE_SHARED_TEXTURE_NAME));
    close.store(function, std::memory_order_release);
  }
  if (function != nullptr && handle != nullptr) (void)function(handle);
}

}  // namespace

unit_run_status import_texture_as_image(ze_context_handle_t context, ze_device_handle_t device,
                                        d3d11::IUnknown* texture, ze_image_desc_t desc,
                                        ze_image_handle_t* out) {
  if (out == nullptr) return make_unit_status(-9, "no place for the imported image");
  *out = nullptr;
  if (texture == nullptr) return make_unit_status(-6, no_texture_text);
  d3d11::texture2d_desc texture_desc;
  {
    interface_reference<d3d11::ID3D11Texture2D> as_texture;
    if (d3d11::d3d11_failed(texture->QueryInterface(d3d11::interface_id::texture_2d,
                                                    reinterpret_cast<void**>(&as_texture.pointer))) ||
        as_texture.pointer == nullptr) {
      return make_unit_status(-6, no_texture_text);
    }
    as_texture.pointer->GetDesc(&texture_desc);
  }
  const std::uint32_t both = d3d11::resource_misc_shared | d3d11::resource_misc_shared_nt_handle;
  if ((texture_desc.misc_flags & both) != both) return make_unit_status(-6, texture_not_shared_text);
  if (desc.width > texture_desc.width || desc.height > texture_desc.height) {
    return make_error_status_6(texture_smaller_format, texture_desc.width, texture_desc.height, desc.width,
                               desc.height);
  }
  d3d11::shared_handle handle = nullptr;
  {
    interface_reference<d3d11::IDXGIResource1> resource;
    if (d3d11::d3d11_failed(texture->QueryInterface(d3d11::interface_id::dxgi_resource1,
                                                    reinterpret_cast<void**>(&resource.pointer))) ||
        resource.pointer == nullptr) {
      return make_unit_status(-6, no_texture_text);
    }
    // A handle that could not be made is the import's failure, not an image over nothing.
    const d3d11::d3d11_result made = resource.pointer->CreateSharedHandle(
        nullptr, d3d11::shared_handle_read | d3d11::shared_handle_write, nullptr, &handle);
    if (d3d11::d3d11_failed(made) || handle == nullptr) {
      return make_error_status_6(no_shared_handle_format, static_cast<std::uint32_t>(made));
    }
  }
  ze_external_memory_import_win32_handle_t import{ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
                                                  ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle, nullptr};
  desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
  desc.pNext = &import;
  const ze_result_t created = zeImageCreate(context, device, &desc, out);
  // The image uses the texture's memory from here on; the handle is not needed any more.
  close_shared_texture(handle);
  if (created != ZE_RESULT_SUCCESS) *out = nullptr;
  return status_from_device_result(created, "zeImageCreate");
}

unit_run_status create_plane_images(ze_context_handle_t context, ze_device_handle_t device,
                                    ze_image_handle_t image, const ze_image_desc_t& desc,
                                    ze_image_handle_t* plane0, ze_image_handle_t* plane1, std::int32_t bits) {
  if (plane0 == nullptr || plane1 == nullptr) return make_unit_status(-9, "no place for the plane images");
  *plane0 = nullptr;
  *plane1 = nullptr;
  ze_image_handle_t made[2] = {nullptr, nullptr};
  for (std::uint32_t plane = 0; plane < 2; ++plane) {
    ze_image_view_planar_exp_desc_t planar{ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC, nullptr, plane};
    ze_image_desc_t view = desc;
    view.pNext = &planar;
    view.format = plane_image_format(static_cast<std::int32_t>(plane), bits);
    if (plane == 1) {
      view.width = desc.width / 2;
      view.height = desc.height / 2;
    }
    const ze_result_t created = zeImageViewCreateExp(context, device, &view, image, &made[plane]);
    if (created != ZE_RESULT_SUCCESS) {
      if (made[0] != nullptr) (void)zeImageDestroy(made[0]);
      return status_from_device_result(created, "zeImageViewCreateExp");
    }
  }
  *plane0 = made[0];
  *plane1 = made[1];
  return 0;
}

}  // namespace inferium::units
