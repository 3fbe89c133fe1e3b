// Images and samplers of the host runtime. An image is a typed 2-D buffer on the host (rows of
// packed pixels of one of the plain layouts); copies between images and host memory are recorded
// commands. A sampler keeps its address mode, filter mode and coordinate kind for host kernels,
// which sample images and float planes through sample_plane.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "inferium/units/framework/shared_texture_record.h"
#include "platform/level_zero/command_recording.hpp"
#include "platform/level_zero/kernel_objects.hpp"

using namespace inferium::platform::ze_host;

namespace inferium::platform::ze_host {

namespace {
std::mutex& live_image_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_set<const void*>& live_images() {
  static std::unordered_set<const void*> images;
  return images;
}
}  // namespace

_ze_image_handle_t* image_of_argument(const void* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(live_image_mutex());
  return live_images().count(handle) != 0 ? static_cast<_ze_image_handle_t*>(const_cast<void*>(handle))
                                          : nullptr;
}

bool image_format_is_two_plane(const ze_image_format_t& format) {
  return format.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12 || format.layout == ZE_IMAGE_FORMAT_LAYOUT_P010 ||
         format.layout == ZE_IMAGE_FORMAT_LAYOUT_P016;
}

std::uint32_t image_element_size(const ze_image_format_t& format) {
  // The luma pixel of the two-plane media formats (their type and swizzle are ignored).
  if (format.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12) return 1;
  if (format.layout == ZE_IMAGE_FORMAT_LAYOUT_P010 || format.layout == ZE_IMAGE_FORMAT_LAYOUT_P016) return 2;
  std::uint32_t bytes = 0;
  switch (format.layout) {
    case ZE_IMAGE_FORMAT_LAYOUT_8:
      bytes = 1;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_16:
      bytes = 2;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_32:
      bytes = 4;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_8_8:
      bytes = 2;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8:
      bytes = 4;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_16_16:
      bytes = 4;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_16_16_16_16:
      bytes = 8;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_32_32:
      bytes = 8;
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_32_32_32_32:
      bytes = 16;
      break;
    default:
      return 0;
  }
  if (format.type > ZE_IMAGE_FORMAT_TYPE_FLOAT) return 0;
  // Float pixels have 16- or 32-bit components only.
  if (format.type == ZE_IMAGE_FORMAT_TYPE_FLOAT &&
      (format.layout == ZE_IMAGE_FORMAT_LAYOUT_8 || format.layout == ZE_IMAGE_FORMAT_LAYOUT_8_8 ||
       format.layout == ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8)) {
    return 0;
  }
  return bytes;
}

namespace {

// Resolves an integer texel coordinate under the address mode; -1 means "outside, reads 0".
std::int64_t resolve(std::int64_t i, std::int64_t n, ze_sampler_address_mode_t mode) {
  switch (mode) {
    case ZE_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER:
      return i < 0 || i >= n ? -1 : i;
    case ZE_SAMPLER_ADDRESS_MODE_REPEAT: {
      const std::int64_t r = i % n;
      return r < 0 ? r + n : r;
    }
    case ZE_SAMPLER_ADDRESS_MODE_MIRROR: {
      const std::int64_t period = 2 * n;
      std::int64_t r = i % period;
      if (r < 0) r += period;
      return r < n ? r : period - 1 - r;
    }
    default:  // clamp, and none (clamped too, so that nothing outside is read)
      return std::clamp<std::int64_t>(i, 0, n - 1);
  }
}

float texel(const float* plane, std::uint32_t width, std::uint32_t height, std::int64_t x, std::int64_t y,
            ze_sampler_address_mode_t mode) {
  const std::int64_t rx = resolve(x, width, mode);
  const std::int64_t ry = resolve(y, height, mode);
  if (rx < 0 || ry < 0) return 0.0f;
  return plane[static_cast<std::size_t>(ry) * width + static_cast<std::size_t>(rx)];
}

// Keeps a coordinate finite and within a range that the integer conversions below can hold.
float tame(float c) {
  if (!std::isfinite(c)) return 0.0f;
  return std::clamp(c, -1.0e9f, 1.0e9f);
}

}  // namespace

float sample_plane(const _ze_sampler_handle_t& sampler, const float* plane, std::uint32_t width,
                   std::uint32_t height, float u, float v) {
  if (plane == nullptr || width == 0 || height == 0) return 0.0f;
  float x = tame(u);
  float y = tame(v);
  if (sampler.normalized) {
    x *= static_cast<float>(width);
    y *= static_cast<float>(height);
  }
  const auto mode = sampler.address_mode;
  if (sampler.filter_mode == ZE_SAMPLER_FILTER_MODE_NEAREST) {
    return texel(plane, width, height, static_cast<std::int64_t>(std::floor(x)),
                 static_cast<std::int64_t>(std::floor(y)), mode);
  }
  const float fx = x - 0.5f;
  const float fy = y - 0.5f;
  const float x0f = std::floor(fx);
  const float y0f = std::floor(fy);
  const float a = fx - x0f;
  const float b = fy - y0f;
  const auto x0 = static_cast<std::int64_t>(x0f);
  const auto y0 = static_cast<std::int64_t>(y0f);
  const float t00 = texel(plane, width, height, x0, y0, mode);
  const float t10 = texel(plane, width, height, x0 + 1, y0, mode);
  const float t01 = texel(plane, width, height, x0, y0 + 1, mode);
  const float t11 = texel(plane, width, height, x0 + 1, y0 + 1, mode);
  return (1.0f - a) * (1.0f - b) * t00 + a * (1.0f - b) * t10 + (1.0f - a) * b * t01 + a * b * t11;
}

}  // namespace inferium::platform::ze_host

namespace {

// Checks a copy region against the image; a null region is the whole image.
ze_result_t resolve_region(const _ze_image_handle_t& image, const ze_image_region_t* region,
                           ze_image_region_t& out) {
  // The whole image: every row, the chroma rows of a two-plane image included.
  if (region == nullptr) {
    out = ze_image_region_t{0, 0, 0, static_cast<uint32_t>(image.width), image.rows, 1};
    return ZE_RESULT_SUCCESS;
  }
  // A region of a two-plane image would mix its planes: only whole copies are supported.
  if (image.rows != image.height) return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  out = *region;
  if (out.originZ != 0 || out.depth != 1) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (std::uint64_t{out.originX} + out.width > image.width ||
      std::uint64_t{out.originY} + out.height > image.height) {
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  return ZE_RESULT_SUCCESS;
}

// The import descriptor chained to an image description, if any.
const ze_external_memory_import_win32_handle_t* find_handle_import(const void* next) {
  while (next != nullptr) {
    const auto* base = static_cast<const ze_base_desc_t*>(next);
    if (base->stype == ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32) {
      return static_cast<const ze_external_memory_import_win32_handle_t*>(next);
    }
    next = base->pNext;
  }
  return nullptr;
}

// Lays the image over the memory of a shared texture handle: the image's rows must lie inside the
// texture's rows and memory.
ze_result_t import_shared_texture(const ze_external_memory_import_win32_handle_t& import,
                                  _ze_image_handle_t& image) {
  if ((import.flags & ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32) == 0 || import.name != nullptr) {
    return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  }
  const inferium_shared_texture* texture = inferium_shared_texture_from_handle(import.handle);
  if (texture == nullptr || texture->data == nullptr) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  const std::uint64_t row_bytes = image.width * image.element_size;
  if (image.width > texture->width || image.height > texture->height || row_bytes > texture->row_pitch) {
    return ZE_RESULT_ERROR_INVALID_SIZE;
  }
  if ((std::uint64_t{image.rows} - 1) * texture->row_pitch + row_bytes > texture->byte_size) {
    return ZE_RESULT_ERROR_INVALID_SIZE;
  }
  image.external = static_cast<std::uint8_t*>(texture->data);
  image.row_pitch = texture->row_pitch;
  return ZE_RESULT_SUCCESS;
}

// A new image object of the description, before its memory is placed.
std::unique_ptr<_ze_image_handle_t> new_image(ze_context_handle_t context, ze_device_handle_t device,
                                              const ze_image_desc_t& desc, std::uint32_t element,
                                              std::uint64_t height, std::uint64_t rows) {
  auto image = std::make_unique<_ze_image_handle_t>();
  image->context = context;
  image->device = device;
  image->desc = desc;
  image->desc.pNext = nullptr;
  image->element_size = element;
  image->width = desc.width;
  image->height = static_cast<std::uint32_t>(height);
  image->rows = static_cast<std::uint32_t>(rows);
  return image;
}

// Disables the views of an image and theirs in turn (under the live-image lock).
void disable_views(_ze_image_handle_t& image) {
  for (_ze_image_handle_t* view : image.views) {
    live_images().erase(view);
    view->parent = nullptr;
    view->external = nullptr;
    disable_views(*view);
  }
  image.views.clear();
}

}  // namespace

extern "C" {

ZE_APIEXPORT ze_result_t ZE_APICALL zeImageCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                                                  const ze_image_desc_t* desc, ze_image_handle_t* phImage) {
  ZE_HOST_ENTRY("zeImageCreate");
  if (hContext == nullptr || !device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!context_is_live(hContext)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc->flags > 0x3 || desc->type > ZE_IMAGE_TYPE_BUFFER) return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  // Images of this runtime are plain 2-D buffers (a 1-D image is one row).
  if (desc->type != ZE_IMAGE_TYPE_2D && desc->type != ZE_IMAGE_TYPE_1D)
    return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  const std::uint32_t element = image_element_size(desc->format);
  if (element == 0) return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  const std::uint64_t height = desc->type == ZE_IMAGE_TYPE_1D ? 1 : desc->height;
  if (desc->width == 0 || height == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (desc->arraylevels > 1 || desc->miplevels > 1) return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  // The same limit as one allocation of the host devices.
  if (desc->width > (std::uint64_t{1} << 32) / element / height) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  // Two-plane images have 4:2:0 chroma: even sizes, and half as many chroma rows again.
  const bool two_plane = image_format_is_two_plane(desc->format);
  if (two_plane && (desc->type != ZE_IMAGE_TYPE_2D || desc->width % 2 != 0 || height % 2 != 0)) {
    return ZE_RESULT_ERROR_INVALID_SIZE;
  }
  const std::uint64_t rows = two_plane ? height + height / 2 : height;
  auto image = new_image(hContext, hDevice, *desc, element, height, rows);
  if (const ze_external_memory_import_win32_handle_t* import = find_handle_import(desc->pNext)) {
    // An imported image uses the texture's memory; the handle may be closed once this returns.
    if (const ze_result_t imported = import_shared_texture(*import, *image); imported != ZE_RESULT_SUCCESS) {
      return imported;
    }
  } else {
    image->data.assign(static_cast<std::size_t>(desc->width * rows * element), 0);
    image->row_pitch = desc->width * element;
  }
  *phImage = image.release();
  {
    std::lock_guard lock(live_image_mutex());
    live_images().insert(*phImage);
  }
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeImageDestroy(ze_image_handle_t hImage) {
  ZE_HOST_ENTRY("zeImageDestroy");
  if (hImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  {
    std::lock_guard lock(live_image_mutex());
    live_images().erase(hImage);
    // Views of a destroyed image are disabled: kernels and copies no longer take them.
    disable_views(*hImage);
    if (hImage->parent != nullptr) {
      auto& siblings = hImage->parent->views;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), hImage), siblings.end());
    }
  }
  delete hImage;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendImageCopyFromMemory(
    ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, const void* srcptr,
    const ze_image_region_t* pDstRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
    ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendImageCopyFromMemory");
  if (hCommandList == nullptr || hDstImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (srcptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (image_of_argument(hDstImage) == nullptr) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  ze_image_region_t region{};
  if (const ze_result_t checked = resolve_region(*hDstImage, pDstRegion, region);
      checked != ZE_RESULT_SUCCESS) {
    return checked;
  }
  recorded_command command;
  command.arguments = {srcptr};
  command.body = [hDstImage, region](const recorded_command& self) {
    // The source holds the region's rows packed, one after another.
    const auto* source = static_cast<const std::uint8_t*>(self.arguments[0]);
    const std::size_t row_bytes = std::size_t{region.width} * hDstImage->element_size;
    for (std::uint32_t row = 0; row < region.height; ++row) {
      std::uint8_t* target =
          hDstImage->row(region.originY + row) + std::size_t{region.originX} * hDstImage->element_size;
      std::memcpy(target, source + row * row_bytes, row_bytes);
    }
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), hSignalEvent, numWaitEvents, phWaitEvents);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendImageCopyToMemory(
    ze_command_list_handle_t hCommandList, void* dstptr, ze_image_handle_t hSrcImage,
    const ze_image_region_t* pSrcRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
    ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendImageCopyToMemory");
  if (hCommandList == nullptr || hSrcImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (dstptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (image_of_argument(hSrcImage) == nullptr) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  ze_image_region_t region{};
  if (const ze_result_t checked = resolve_region(*hSrcImage, pSrcRegion, region);
      checked != ZE_RESULT_SUCCESS) {
    return checked;
  }
  recorded_command command;
  command.arguments = {dstptr};
  command.body = [hSrcImage, region](const recorded_command& self) {
    auto* target = static_cast<std::uint8_t*>(const_cast<void*>(self.arguments[0]));
    const std::size_t row_bytes = std::size_t{region.width} * hSrcImage->element_size;
    for (std::uint32_t row = 0; row < region.height; ++row) {
      const std::uint8_t* source =
          hSrcImage->row(region.originY + row) + std::size_t{region.originX} * hSrcImage->element_size;
      std::memcpy(target + row * row_bytes, source, row_bytes);
    }
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), hSignalEvent, numWaitEvents, phWaitEvents);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendImageCopy(
    ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendImageCopy");
  if (hCommandList == nullptr || hDstImage == nullptr || hSrcImage == nullptr) {
    return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  }
  // Both must be images of this runtime (a device address in their place is not read as one).
  if (image_of_argument(hDstImage) == nullptr || image_of_argument(hSrcImage) == nullptr) {
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  // Whole images of one size and pixel size.
  if (hDstImage->width != hSrcImage->width || hDstImage->rows != hSrcImage->rows ||
      hDstImage->element_size != hSrcImage->element_size) {
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  recorded_command command;
  command.body = [hDstImage, hSrcImage](const recorded_command&) {
    const std::size_t row_bytes = static_cast<std::size_t>(hSrcImage->width) * hSrcImage->element_size;
    for (std::uint32_t row = 0; row < hSrcImage->rows; ++row) {
      std::memmove(hDstImage->row(row), hSrcImage->row(row), row_bytes);
    }
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), hSignalEvent, numWaitEvents, phWaitEvents);
}

// A view reads the image's memory with another description: a plain view has at most the image's
// rows and row bytes; a planar view of a two-plane image (chained planar descriptor) covers plane 0,
// the luma rows, or plane 1, the chroma rows, and has at most that plane's rows and row bytes. The
// view is disabled when the image is destroyed.
ZE_APIEXPORT ze_result_t ZE_APICALL zeImageViewCreateExp(ze_context_handle_t hContext,
                                                         ze_device_handle_t hDevice,
                                                         const ze_image_desc_t* desc,
                                                         ze_image_handle_t hImage,
                                                         ze_image_handle_t* phImageView) {
  ZE_HOST_ENTRY("zeImageViewCreateExp");
  if (hContext == nullptr || !device_is_valid(hDevice) || hImage == nullptr) {
    return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  }
  if (desc == nullptr || phImageView == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!context_is_live(hContext) || image_of_argument(hImage) == nullptr)
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc->flags > 0x3 || desc->type > ZE_IMAGE_TYPE_BUFFER) return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  if (desc->type != ZE_IMAGE_TYPE_2D && desc->type != ZE_IMAGE_TYPE_1D)
    return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  const std::uint32_t element = image_element_size(desc->format);
  // A view is one plane: it cannot itself be a two-plane image.
  if (element == 0 || image_format_is_two_plane(desc->format))
    return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  const std::uint64_t height = desc->type == ZE_IMAGE_TYPE_1D ? 1 : desc->height;
  if (desc->width == 0 || height == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  const auto* planar = static_cast<const ze_image_view_planar_exp_desc_t*>(
      find_in_chain(desc->pNext, ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC));
  const std::uint64_t parent_row_bytes = hImage->width * hImage->element_size;
  std::uint64_t first_row = 0;
  std::uint64_t plane_rows = hImage->rows;
  if (planar != nullptr) {
    if (hImage->rows == hImage->height || planar->planeIndex > 1) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    first_row = planar->planeIndex == 0 ? 0 : hImage->height;
    plane_rows = planar->planeIndex == 0 ? hImage->height : hImage->rows - hImage->height;
  }
  if (desc->width * element > parent_row_bytes || height > plane_rows) return ZE_RESULT_ERROR_INVALID_SIZE;
  auto view = new_image(hContext, hDevice, *desc, element, height, height);
  view->row_pitch = hImage->external != nullptr ? hImage->row_pitch : parent_row_bytes;
  view->external = hImage->row(static_cast<std::uint32_t>(first_row));
  std::lock_guard lock(live_image_mutex());
  // The image may have been destroyed since it was looked up.
  if (live_images().count(hImage) == 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  view->parent = hImage;
  hImage->views.push_back(view.get());
  *phImageView = view.release();
  live_images().insert(*phImageView);
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeSamplerCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                                                    const ze_sampler_desc_t* desc,
                                                    ze_sampler_handle_t* phSampler) {
  ZE_HOST_ENTRY("zeSamplerCreate");
  if (hContext == nullptr || !device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phSampler == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!context_is_live(hContext)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc->addressMode > ZE_SAMPLER_ADDRESS_MODE_MIRROR ||
      desc->filterMode > ZE_SAMPLER_FILTER_MODE_LINEAR) {
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  *phSampler = new _ze_sampler_handle_t{hContext, hDevice, desc->addressMode, desc->filterMode,
                                        desc->isNormalized != 0};
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeSamplerDestroy(ze_sampler_handle_t hSampler) {
  ZE_HOST_ENTRY("zeSamplerDestroy");
  if (hSampler == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete hSampler;
  return ZE_RESULT_SUCCESS;
}

}  // extern "C"
