/*
 * Makes an image frame available to both Direct3D 11 and Level Zero, either by importing its
 * shared texture as a Level Zero image or by copying between its two wrappers. The instance must
 * be initialised first, since that creates the immediate command list and reads the slots that run
 * uses. A run validates the frame, settles the transfer mode, returns early if a wrapper already
 * holds its resource, and otherwise takes one of the two paths. The texture path ends by attaching
 * the image and the texture to the wrappers, which then carry them for later users. Releasing the
 * instance destroys the list and the cached images, and the destructor does the same.
 */
#include "inferium/units/gpu/d3d11_interop_unit.hpp"

#include <new>

#include "inferium/units/framework/level_zero_image_formats.hpp"
#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/gpu/texture_image_import.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view description =
    "unit d3d11_interop; input frame; input int32 sequence; about \"Hands an image frame to Direct3D 11: "
    "by its shared texture, or a copy between its wrappers.\";";
static_assert(description.size() == 155);
constexpr std::string_view run_name = "d3d11_interop_instance::run(ctxt, out_status)";
static_assert(run_name.size() == 45);
constexpr const char* missing_frame_text = "a frame is absent";
static_assert(std::string_view(missing_frame_text).size() == 17);
constexpr const char* not_an_image_format = "frame of {} extents is not an image";
constexpr const char* no_image_format = "frame format {} has no Level Zero image format";
constexpr const char* frame_texture_format = "d3d11 interop: the frame's texture is {}";

// The immediate list runs each copy before its append returns.
constexpr ze_command_queue_desc_t immediate_list_desc{
    ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
    ZE_COMMAND_QUEUE_PRIORITY_NORMAL};

// Logs the failure and hands the same status back, so callers can return it directly. The line is
// a fixed number chosen by the caller, and failures in run_texture_path are also logged under the
// name of run.
unit_run_status failed(unit_run_status status, std::int32_t line) {
  return log_failure(status, d3d11_interop_source_path, line, run_name);
}

class d3d11_interop_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& out) override {
    return declare_unit_interface(out, description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    auto instance = std::unique_ptr<d3d11_interop_instance>(new (std::nothrow) d3d11_interop_instance());
    if (instance) {
      // With a load factor of 1 and at least eight buckets, each cache takes eight entries before
      // it has to rehash.
      instance->copy_cache.max_load_factor(1.0f);
      instance->copy_cache.rehash(8);
      instance->image_cache.max_load_factor(1.0f);
      instance->image_cache.rehash(8);
    }
    return instance;
  }
};

}  // namespace

// A unit destroyed without release still gives back its list and its cached images.
d3d11_interop_instance::~d3d11_interop_instance() { (void)release(); }

unit_run_status d3d11_interop_instance::initialise(unit_context& context) {
  device = context_device(context);
  unit_result<gpu_device_handle_set> set =
      unit_result<gpu_device_handle_set>::from(gpu_device_handles(device, gpu_handle_kind));
  handles = unwrap_result_or_throw(set).handles;
  const ze_result_t created = zeCommandListCreateImmediate(static_cast<ze_context_handle_t>(handles[2]),
                                                           static_cast<ze_device_handle_t>(handles[1]),
                                                           &immediate_list_desc, &immediate_list);
  // A null list is how release knows there is nothing to destroy. The slots below are still
  // assigned when creation fails, and the failure is reported by the return value at the end.
  if (created != ZE_RESULT_SUCCESS) immediate_list = nullptr;
  assign_slot_handle(port_slot, read_slot_by_name(context, d3d11_interop_port_slot));
  assign_slot_handle(count_slot, read_slot_by_name(context, d3d11_interop_count_slot));
  return status_from_device_result(created, "zeCommandListCreateImmediate");
}

unit_run_status d3d11_interop_instance::run(unit_context&) {
  std::shared_ptr<unit_frame> port = slot_value_object(port_slot).lock();
  // A frame in plain memory has nothing to hand over.
  if (port) {
    // This test precedes the shape check, so a plain-memory frame returns 0 whatever its number of
    // extents. A frame that reports no memory object carries on.
    if (std::optional<frame_memory_object> memory = frame_memory(*port); memory && memory->storage_kind == 0)
      return 0;
  }
  if (!port) return make_unit_status(-9, missing_frame_text);
  const std::vector<std::int64_t> shape = port->shape();
  if (shape.size() != 2) return make_error_status_6(not_an_image_format, shape.size());
  // Decided once, by the first image frame that reaches this point, and kept for the later runs of
  // the instance.
  if (transfer_mode == interop_mode_undecided) {
    if (port->property(port_property_texture)) {
      transfer_mode = interop_mode_texture;
      port->texture_marker.store(1);
    } else {
      transfer_mode = interop_mode_copy;
      port->copy_marker.store(1);
    }
  }
  std::shared_ptr<frame_storage_wrapper> direct3d = wrap_unit_port<frame_storage_wrapper>(device, port);
  std::shared_ptr<device_frame_wrapper> level_zero = wrap_unit_port<device_frame_wrapper>(device, port);
  if (!direct3d || !level_zero)
    return make_unit_status(port_wrapper_unavailable, "the frame cannot be wrapped");
  // One filled wrapper is enough to stop: going on would attach or copy a second time for the same
  // frame.
  if (port_wrapper_has_resource(direct3d, resource_kind_d3d11) ||
      port_wrapper_has_resource(level_zero, resource_kind_level_zero_image)) {
    return 0;
  }
  const std::int32_t code = port->pixel_format();
  std::optional<ze_image_format_t> format = image_format_for_code(code);
  if (!format) return make_error_status_6(no_image_format, pixel_format_code{code});
  // The shape is ordered height, then width, while the descriptor wants width first: a shape of
  // {1080, 1920} gives width 1920 and height 1080.
  const ze_image_desc_t desc{ZE_STRUCTURE_TYPE_IMAGE_DESC,
                             nullptr,
                             0,
                             ZE_IMAGE_TYPE_2D,
                             *format,
                             static_cast<std::uint16_t>(shape[1]),
                             static_cast<std::uint16_t>(shape[0]),
                             1,
                             0,
                             0};
  if (transfer_mode == interop_mode_texture) {
    // The texture path logs its own failures, so the status is passed on without a second log
    // line.
    if (unit_run_status status = run_texture_path(port, direct3d, level_zero, desc); status < 0)
      return status;
  } else {
    const std::int32_t* count = slot_value_int(count_slot);
    // A count below the threshold empties the image cache before the copy; an absent count leaves
    // the cache as it is.
    if (count != nullptr && *count < d3d11_interop_cache_threshold) empty_image_cache();
    if (unit_run_status status = port_wrapper_copy(device, &copy_cache, direct3d, level_zero); status < 0) {
      return failed(status, 193);
    }
    (void)port_wrapper_complete(level_zero);
  }
  // The texture pointer is fetched only for the log line, so the query is skipped when that level
  // is off.
  if (unit_log_min_level() <= 1) {
    unit_result_value<void*> texture = port_device_pointer(direct3d);
    log_with_values(1, {}, frame_texture_format, texture.value.value_or(nullptr));
  }
  return 0;
}

unit_run_status d3d11_interop_instance::run_texture_path(
    const std::shared_ptr<unit_frame>& port, const std::shared_ptr<frame_storage_wrapper>& direct3d,
    const std::shared_ptr<device_frame_wrapper>& level_zero, ze_image_desc_t desc) {
  auto* context = static_cast<ze_context_handle_t>(handles[2]);
  auto* ze_device = static_cast<ze_device_handle_t>(handles[1]);
  unit_result_value<void*> texture_pointer = port_device_pointer(direct3d);
  if (texture_pointer.status < 0) return failed(texture_pointer.status, 139);
  auto* texture = static_cast<d3d11::IUnknown*>(texture_pointer.value.value_or(nullptr));
  ze_image_handle_t image = nullptr;
  // Until the attach further down succeeds, this method owns the imported image, so each failure
  // in between has to go through discard_image.
  if (unit_run_status status = import_texture_as_image(context, ze_device, texture, desc, &image);
      status < 0) {
    return failed(status, 139);
  }
  texture_image = image;
  // A texture image that ends up attached to no wrapper is destroyed here, not leaked.
  const auto discard_image = [&] {
    (void)zeImageDestroy(image);
    if (texture_image == image) texture_image = nullptr;
  };
  const std::int32_t code = port->pixel_format();
  // Codes 2 and 3 are copied as two planes through separate views of the image; other codes take a
  // single whole-image copy.
  if (code != 2 && code != 3) {
    unit_result_value<void*> source = port_image_handle(device, level_zero);
    // Starts as an error, so a copy that was not issued cannot be taken for a success.
    ze_result_t copied = ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
    if (source.status >= 0) {
      copied = zeCommandListAppendImageCopy(
          immediate_list, image, static_cast<ze_image_handle_t>(*source.value), nullptr, 0, nullptr);
    }
    if (source.status < 0 || copied != ZE_RESULT_SUCCESS) {
      discard_image();
      // The source's own status takes precedence, because the copy was not attempted when the
      // source failed.
      return failed(source.status < 0 ? source.status
                                      : status_from_device_result(copied, "zeCommandListAppendImageCopy"),
                    162);
    }
  } else {
    ze_image_handle_t planes[2] = {nullptr, nullptr};
    // Code 2 passes 16 as the last argument and code 3 passes 8.
    if (unit_run_status status =
            create_plane_images(context, ze_device, image, desc, &planes[0], &planes[1], code == 2 ? 16 : 8);
        status < 0) {
      discard_image();
      return failed(status, 154);
    }
    // The copies are done when their appends return: the plane views are not needed after them.
    unit_run_status status = 0;
    // Remembers which plane was being handled, so that a failure is logged with 154 for plane 0 or
    // 157 for plane 1. The loop ends at the first failure, leaving that plane's number in place.
    std::int32_t line = 154;
    for (std::int32_t plane = 0; plane < 2 && status >= 0; ++plane) {
      line = plane == 0 ? 154 : 157;
      unit_result_value<void*> source = port_plane_image_handle(device, level_zero, plane);
      if (source.status < 0) {
        status = source.status;
        break;
      }
      status = status_from_device_result(
          zeCommandListAppendImageCopy(immediate_list, planes[plane],
                                       static_cast<ze_image_handle_t>(*source.value), nullptr, 0, nullptr),
          "zeCommandListAppendImageCopy");
    }
    (void)zeImageDestroy(planes[0]);
    (void)zeImageDestroy(planes[1]);
    // Tested only after both plane views are destroyed, so success and failure release them alike,
    // and the views go before the image they were made from.
    if (status < 0) {
      discard_image();
      return failed(status, line);
    }
  }
  wrapper_resource_record image_record;
  image_record.image = image;
  image_record.size_value = port_size_value(*port);
  // The first size is the width times the port's size factor: width 1920 with a factor of 2 gives
  // 3840. The other two repeat the size value.
  image_record.sizes = {static_cast<std::int64_t>(desc.width) * port_size_factor(*port),
                        image_record.size_value, image_record.size_value};
  // The deleter captures nothing and receives the image as its argument, so it does not depend on
  // this instance still existing.
  image_record.deleter = [](void* held) { (void)zeImageDestroy(static_cast<ze_image_handle_t>(held)); };
  if (unit_run_status status =
          port_wrapper_attach_resource(level_zero, std::move(image_record), resource_kind_level_zero_image);
      status < 0) {
    discard_image();
    return failed(status, 180);
  }
  // From here the image belongs to the Level Zero wrapper's resource.
  wrapper_resource_record texture_record;
  texture_record.handle = texture;
  // This extra reference keeps the texture alive during the attach and is given back straight
  // after, whether or not the attach succeeded.
  texture->AddRef();
  const unit_run_status attached =
      port_wrapper_attach_resource(direct3d, std::move(texture_record), resource_kind_d3d11);
  texture->Release();
  // The image is not discarded on this failure: the Level Zero wrapper already owns it, and
  // destroying it here would free it twice.
  if (attached < 0) return failed(attached, 185);
  (void)port_wrapper_complete(direct3d);
  return 0;
}

void d3d11_interop_instance::empty_image_cache() {
  for (auto& [key, images] : image_cache) {
    // Entries 1 and 2 are destroyed before entry 0, and null entries are skipped.
    for (std::size_t index : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
      if (images[index] != nullptr) (void)zeImageDestroy(images[index]);
    }
  }
  image_cache.clear();
}

unit_run_status d3d11_interop_instance::release() {
  if (immediate_list != nullptr) {
    (void)status_from_device_result(zeCommandListDestroy(immediate_list), "zeCommandListDestroy");
    // Resetting the handle makes release repeatable: the destructor calls it again after an
    // explicit release, and that second call finds no list and an empty cache.
    immediate_list = nullptr;
  }
  empty_image_cache();
  return 0;
}

std::unique_ptr<processing_unit> make_d3d11_interop_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) d3d11_interop_unit());
}

}  // namespace inferium::units
