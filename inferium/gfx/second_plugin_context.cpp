/*
 * Binds an engine to exactly one device, publishes the handles behind it as properties, and
 * creates tensors whose memory is either allocated by that engine or named by a caller's handle. A
 * context comes from a given device or from a parameter map, which is turned into an enumeration
 * request that must match one device. Tensor creation translates the parameters into a numeric
 * memory kind, and the tensor reads that number to decide between allocating and resolving a
 * handle. Every tensor made over engine or shared memory holds the context, so the engine lives at
 * least as long as they do.
 */
#include "inferium/gfx/second_plugin_context.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor_implementations.hpp"
#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::gfx {

namespace {

// Returns the devices in map order without checking how many there are; the caller must have
// established that there is one before taking the front.
std::vector<gfx_device_ptr> single_device_of(const gfx_device_map& devices) {
  std::vector<gfx_device_ptr> list;
  for (const auto& entry : devices) list.push_back(entry.second);
  return list;
}

}  // namespace

// Kinds 1, 4 and 5 get their memory from the engine inside place(); the other kinds need data_ and
// capacity_ filled from the handle first, because place() checks the shape against that capacity.
// The body must go through context_, since the context parameter has already been moved from.
gfx_tensor::gfx_tensor(std::shared_ptr<second_plugin_context> context, const core::static_shape& shape,
                       core::element_type type, tensor_memory_description memory)
    : context_(std::move(context)), type_(type), memory_(memory) {
  const bool engine_memory = memory_.kind == 1 || memory_.kind == 4 || memory_.kind == 5;
  if (!engine_memory) {
    // The handle names memory of the device's: the device says where it is and how large.
    const gfx_engine::memory_handle_range range = context_->engine()->resolve_memory_handle(memory_.handle);
    data_ = range.data;
    capacity_ = range.bytes;
  }
  place(shape);
}

// Engine memory is reallocated only when the new size exceeds the capacity, so shrinking keeps the
// old block: a tensor allocated at 4096 bytes, reshaped to 1024 and back to 4096, allocates once,
// while going on to 8192 allocates again. The old contents are not copied into the new block.
void gfx_tensor::place(const core::static_shape& shape) {
  shape_ = shape;
  strides_ = core::tensor_default_strides(shape_, type_);
  const std::uint64_t bytes = tensor_impl::byte_size();
  const bool engine_memory = memory_.kind == 1 || memory_.kind == 4 || memory_.kind == 5;
  // The null test makes the first placement allocate even at zero bytes, where the size comparison
  // alone would not.
  if (engine_memory && (owned_ == nullptr || bytes > capacity_)) {
    owned_ = context_->engine()->allocate(static_cast<std::size_t>(bytes));
    capacity_ = bytes;
    data_ = owned_.get();
  } else if (!engine_memory) {
    // Shared memory cannot grow: the tensor stays within the allocation its handle names.
    INFERIUM_CHECK(bytes <= capacity_, "A shared tensor of ", bytes, " bytes does not fit the ", capacity_,
                   " bytes its memory handle names");
  }
}

// A growing shape can replace the memory, so pointers obtained earlier from data_pointer() must be
// fetched again.
void gfx_tensor::set_shape(core::static_shape shape) { place(shape); }

void* gfx_tensor::data_pointer(const core::element_type& requested) const {
  // The same rule as a host tensor's: a type of the same width and kind reads the same bytes.
  core::check_data_access_type(type_, requested);
  return data_;
}

// Nothing here sets kind_, so its initial value decides which properties get published. The engine
// must exist before init_properties(), which asks it for the native handle.
second_plugin_context::second_plugin_context(const std::string& device_name,
                                             const std::vector<gfx_device_ptr>& devices) {
  INFERIUM_CHECK(devices.size() == 1, "A device context is made over exactly one device");
  engine_ = make_gfx_engine(0, 0, devices.front());
  device_name_ = device_name;
  init_properties();
}

// Empty parameters leave the request at its defaults. Otherwise the kind is read first, as it
// decides which handles are required.
second_plugin_context::second_plugin_context(const context_map& plugin_contexts,
                                             const core::property_map& parameters) {
  device_enumeration_request request;
  if (!parameters.empty()) {
    kind_ = get_context_param<context_kind>(parameters, context_keys::kind);
    if (kind_ == context_kind::ocl) {
      request.native_context = get_context_param<std::uint64_t>(parameters, context_keys::native_context);
      INFERIUM_CHECK(
          request.native_context != 0,
          "A native context handle of 0 is not a context; parameters: ", context_params_text(parameters));
      // The queue and the device index are optional, so their presence is tested before they are
      // read.
      if (parameters.count(context_keys::native_queue.name) != 0) {
        queue_handle_ = get_context_param<std::uint64_t>(parameters, context_keys::native_queue);
      }
      if (parameters.count(context_keys::device_index.name) != 0) {
        request.device_index = get_context_param<std::int32_t>(parameters, context_keys::device_index);
      }
    } else if (kind_ == context_kind::video_accel) {
      display_handle_ = get_context_param<std::uint64_t>(parameters, context_keys::display);
      INFERIUM_CHECK(display_handle_ != 0, "A display handle of 0 is not a display device; parameters: ",
                     context_params_text(parameters));
    } else {
      std::ostringstream name;
      write_context_kind(name, kind_);  // rejects the value with its own error
      INFERIUM_THROW("Unsupported context kind ", name.str());
    }
    // The tile index is accepted for both supported kinds, hence its place after the branches.
    if (parameters.count(context_keys::tile_index.name) != 0) {
      request.tile_index = get_context_param<std::int32_t>(parameters, context_keys::tile_index);
    }
    request.display = display_handle_;
  }
  const gfx_device_map devices = enumerate_gfx_devices(request);
  // A request that still matches two devices fails here instead of silently taking the first.
  INFERIUM_CHECK(devices.size() == 1, "A device context needs exactly one device; found ", devices.size());
  engine_ = make_gfx_engine(0, 0, single_device_of(devices).front());
  device_name_ = context_resolve_device_name(plugin_contexts, *engine_->device());
  init_properties();
}

// Gives a context built from parameters the same name as the plugin's own context on that device.
// Null entries are skipped, the first match in map order wins, and the general graphics name is
// used when nothing matches.
std::string context_resolve_device_name(const context_map& plugin_contexts, const gfx_device& device) {
  for (const auto& [id, context] : plugin_contexts) {
    if (context && context->engine()->device()->is_same_device(device)) return context->device_name();
  }
  return dispatcher::graphics_device_name;
}

// Rebuilds the map from engine_, kind_ and the stored handles, so both constructors call it last.
void second_plugin_context::init_properties() {
  properties_.clear();
  properties_[context_keys::native_context.name] = make_handle_value(engine_->native_context_handle());
  if (kind_ == context_kind::ocl) {
    properties_[context_keys::kind.name] = make_context_kind_value(context_kind::ocl);
    properties_[context_keys::native_queue.name] = make_handle_value(queue_handle_);
  } else if (kind_ == context_kind::video_accel) {
    properties_[context_keys::kind.name] = make_context_kind_value(context_kind::video_accel);
    properties_[context_keys::display.name] = make_handle_value(display_handle_);
  } else {
    std::ostringstream name;
    write_context_kind(name, kind_);
    INFERIUM_THROW("Unsupported context kind ", name.str());
  }
}

void second_plugin_context::require_shared_kind() const {
  INFERIUM_CHECK(kind_ == context_kind::video_accel, "Shared surfaces need a context over a display device");
}

// Empty parameters keep the default memory description. In the descriptions built below, the
// second field is the handle and the fourth the plane; kinds 4 and 5 pass a handle of 0 because
// the engine allocates their memory.
core::tensor_handle second_plugin_context::create_tensor(const core::element_type& type,
                                                         const core::static_shape& shape,
                                                         const core::property_map& parameters) {
  tensor_memory_description memory;
  if (!parameters.empty()) {
    const shared_memory_kind kind =
        get_context_param<shared_memory_kind>(parameters, context_keys::memory_kind);
    switch (kind) {
      case shared_memory_kind::native_buffer:
        memory = {2, get_context_param<std::uint64_t>(parameters, context_keys::memory_handle), 0, 0};
        break;
      case shared_memory_kind::native_image:
        memory = {6, get_context_param<std::uint64_t>(parameters, context_keys::memory_handle), 0, 0};
        break;
      case shared_memory_kind::user_buffer:
        INFERIUM_CHECK(engine_->supports_shared_memory(), "The device does not share host memory");
        memory = {3, get_context_param<std::uint64_t>(parameters, context_keys::memory_handle), 0, 0};
        break;
      case shared_memory_kind::host_buffer:
        INFERIUM_CHECK(engine_->supports_shared_memory(), "The device does not share host memory");
        memory = {4, 0, 0, 0};
        break;
      case shared_memory_kind::device_buffer:
        INFERIUM_CHECK(engine_->supports_shared_memory(), "The device does not share host memory");
        memory = {5, 0, 0, 0};
        break;
      // A surface is addressed by handle and plane together, whereas the surface buffer below has
      // no plane and passes 0.
      case shared_memory_kind::surface: {
        require_shared_kind();
        const std::uint64_t handle =
            get_context_param<std::uint64_t>(parameters, context_keys::surface_handle);
        const std::uint32_t plane = get_context_param<std::uint32_t>(parameters, context_keys::plane_index);
        memory = {7, handle, 0, plane};
        break;
      }
      case shared_memory_kind::surface_buffer: {
        const std::uint64_t handle =
            get_context_param<std::uint64_t>(parameters, context_keys::surface_handle);
        require_shared_kind();
        memory = {8, handle, 0, 0};
        break;
      }
      default: {
        std::ostringstream name;
        write_shared_memory_kind(name, kind);  // rejects the value with its own error
        INFERIUM_THROW("Unsupported shared memory kind ", name.str());
      }
    }
  }
  auto self = shared_from_this();  // bad_weak_ptr once the context is no longer shared
  return core::tensor_handle(std::make_shared<gfx_tensor>(std::move(self), shape, type, memory), nullptr);
}

// Prefers engine memory of kind 4, the same kind a host buffer request gets, but decides by
// whether the engine can allocate host-visible memory. The fallback is an ordinary host
// allocation, which does not hold this context.
core::tensor_handle second_plugin_context::create_host_tensor(const core::element_type& type,
                                                              const core::static_shape& shape) {
  if (engine_->can_allocate_host_visible()) {
    return core::tensor_handle(
        std::make_shared<gfx_tensor>(shared_from_this(), shape, type, tensor_memory_description{4, 0, 0, 0}),
        nullptr);
  }
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

}  // namespace inferium::gfx
