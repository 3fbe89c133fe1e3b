/*
 * Carries out the steps the GPU units share, from the context's device to a command list and
 * kernels ready to launch. initialise_base fills the device and its handles first; the kernel and
 * binding functions then work with that device. Preparation keeps its result in the caller's
 * kernel_launch_state, so a kernel is looked up by name once and later calls go straight to the
 * group counts. Failures travel as negative statuses, which log_failure hands back unchanged.
 */
#include "inferium/units/gpu/gpu_unit_base.hpp"

#include "inferium/units/framework/port_wrapper_access.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view base_header_path =
    "inferium/units/gpu/gpu_unit_base.hpp (GPU unit base: kernels and launches)";
static_assert(base_header_path.size() == 74);
constexpr std::string_view initialise_name = "gpu_unit_base::initialise(context)";
static_assert(initialise_name.size() == 34);
constexpr std::string_view prepare_name = "prepare_gpu_kernel(unit, state, name, bind)";
static_assert(prepare_name.size() == 43);

}  // namespace

gpu_unit_base::~gpu_unit_base() {
  // A unit destroyed without teardown still gives its command list back.
  if (command_list) (void)zeCommandListDestroy(command_list);
}

// A status of 0 or above passes through unlogged. The place in the message is what the caller
// passes in, not where this function stands.
unit_run_status log_failure(unit_run_status status, std::string_view path, std::int32_t line,
                            std::string_view function) {
  if (status < 0 && unit_log_min_level() <= 4) {
    log_status_at(4, {}, "GPU unit failure {} at {}", status, source_location_record{path, line, function});
  }
  return status;
}

unit_run_status gpu_unit_base::initialise_base(unit_context& context) {
  device = context_device(context);
  unit_result<gpu_device_handle_set> set =
      unit_result<gpu_device_handle_set>::from(gpu_device_handles(device, gpu_handle_kind));
  // Has to come before the list is created: ze_device() and ze_context() read entries 1 and 2 of
  // this array.
  handles = unwrap_result_or_throw(set).handles;
  ze_command_list_desc_t desc{ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
  // A list of an earlier initialise that cannot be destroyed is still a valid list: it is kept and
  // used again instead of being dropped (and lost).
  if (command_list && zeCommandListDestroy(command_list) != ZE_RESULT_SUCCESS) {
    (void)zeCommandListReset(command_list);
    // Leaves before the create below, which would overwrite the handle of the kept list.
    return 0;
  }
  command_list = nullptr;
  const ze_result_t created = zeCommandListCreate(ze_context(), ze_device(), &desc, &command_list);
  // A failed create must not leave a handle behind, because the destructor and the next initialise
  // destroy whatever is not null here.
  if (created != ZE_RESULT_SUCCESS) command_list = nullptr;
  unit_run_status status = status_from_device_result(created, "zeCommandListCreate");
  if (status < 0) return log_failure(status, base_header_path, 73, initialise_name);
  return 0;
}

unit_run_status gpu_unit_base::teardown_base() {
  // A list whose destroy fails is still alive: the handle is kept, so that a later initialise uses
  // it again or the destructor tries once more, instead of losing the list.
  if (command_list &&
      status_from_device_result(zeCommandListDestroy(command_list), "zeCommandListDestroy") >= 0) {
    command_list = nullptr;
  }
  return 0;
}

// Masking wraps a large extent instead of capping it: 70000 is read as 70000 - 65536 = 4464.
std::uint16_t frame_height(const unit_frame& frame) {
  const std::vector<std::int64_t> shape = frame.shape();
  return shape.empty() ? 0 : static_cast<std::uint16_t>(shape[0] & 0xffff);
}

std::uint16_t frame_width(const unit_frame& frame) {
  const std::vector<std::int64_t> shape = frame.shape();
  return shape.size() < 2 ? 0 : static_cast<std::uint16_t>(shape[1] & 0xffff);
}

bool frame_holds_bytes(const unit_frame& frame, std::uint64_t bytes) {
  const std::int64_t held = frame.byte_size();
  // The sign is tested before the cast, since a negative size turned unsigned would pass as a huge
  // one.
  return held >= 0 && static_cast<std::uint64_t>(held) >= bytes;
}

unit_run_status prepare_gpu_kernel(gpu_unit_base& unit, kernel_launch_state& state, std::string name,
                                   const frame_binding& binding, std::int32_t width_override,
                                   std::int32_t height_override) {
  // The kernel handle doubles as the mark of a finished lookup: once it is set, the name is
  // ignored and the tile size stays as first fixed.
  if (state.kernel == nullptr) {
    unit_result_value<device_kernel> found = device_get_kernel(unit.device, name, true);
    if (found.status < 0 || !found.value) {
      return log_failure(found.status < 0 ? found.status : -8, base_header_path, 104, prepare_name);
    }
    state.kernel = static_cast<ze_kernel_handle_t>(found.value->kernel);
    // The unit's own table wins over the device's answer; a kernel known to neither keeps the 1 x
    // 1 tile.
    auto own = unit.kernel_tile_sizes.find(name);
    kernel_tile_sizes tile{1, 1};
    if (own != unit.kernel_tile_sizes.end()) {
      tile = own->second;
    } else if (unit_result_value<kernel_tile_sizes> asked = device_kernel_tile_size(unit.device, name);
               asked.status >= 0 && asked.value) {
      tile = *asked.value;
    }
    // A tile is at least one pixel in each direction.
    state.tile_width = tile.x == 0 ? 1 : tile.x;
    // This also keeps the divisions below from dividing by zero.
    state.tile_height = tile.y == 0 ? 1 : tile.y;
  }
  if (!binding.frame || binding.frame->shape().size() != 2) {
    if (unit_log_min_level() <= 3)
      log_text(3, {}, "kernel preparation skipped: the frame has no two-extent shape");
    return 0;
  }
  const std::uint32_t width =
      width_override > 0 ? static_cast<std::uint32_t>(width_override) : frame_width(*binding.frame);
  const std::uint32_t height =
      height_override > 0 ? static_cast<std::uint32_t>(height_override) : frame_height(*binding.frame);
  // Rounds up so that a partly covered tile at the edge still gets a group: width 100 with tile
  // width 32 gives (100 + 31) / 32 = 4 groups, where plain division gives 3.
  state.groups.groupCountX = (width + state.tile_width - 1) / state.tile_width;
  state.groups.groupCountY = (height + state.tile_height - 1) / state.tile_height;
  state.groups.groupCountZ = 1;
  unit_run_status status =
      status_from_device_result(zeKernelSetGroupSize(state.kernel, 1, 1, 1), "zeKernelSetGroupSize");
  if (status < 0) return log_failure(status, base_header_path, 124, prepare_name);
  return 0;
}

// The lock makes the caller a co-owner, so the frame stays alive until the field is replaced.
void bind_frame_slot(unit_context& context, std::string_view slot_name, std::shared_ptr<unit_frame>& out) {
  out = slot_value_object(read_slot_by_name(context, slot_name)).lock();
}

// The address is cleared first, so each early exit leaves null rather than the address of a frame
// bound before.
void bind_frame_buffer(gpu_unit_base& unit, frame_binding& binding) {
  binding.buffer = nullptr;
  if (!binding.frame) return;
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(unit.device, std::weak_ptr<unit_frame>(binding.frame));
  if (!wrapper) return;
  unit_result_value<void*> address = port_device_pointer(wrapper);
  if (address.status >= 0 && address.value) binding.buffer = *address.value;
}

// The two planes are queried independently, so one may be set while the other keeps its old value.
// Other format codes set no address yet still return the wrapper.
std::shared_ptr<device_frame_wrapper> bind_device_frame(gpu_unit_base& unit, frame_binding& binding) {
  if (!binding.frame) return nullptr;
  std::shared_ptr<device_frame_wrapper> wrapper =
      wrap_unit_port<device_frame_wrapper>(unit.device, std::weak_ptr<unit_frame>(binding.frame));
  if (!wrapper) return nullptr;
  const std::int32_t code = binding.frame->pixel_format();
  if (code == 17) {
    unit_result_value<void*> address = port_device_pointer(wrapper);
    if (address.status >= 0 && address.value) binding.buffer = *address.value;
  } else if (code == 3) {
    unit_result_value<void*> luma = port_plane_pointer(wrapper, 0);
    if (luma.status >= 0 && luma.value) binding.plane0 = *luma.value;
    unit_result_value<void*> chroma = port_plane_pointer(wrapper, 1);
    if (chroma.status >= 0 && chroma.value) binding.plane1 = *chroma.value;
  }
  return wrapper;
}

namespace detail {
void log_failed_argument(std::uint32_t index) {
  if (unit_log_min_level() <= 4) log_with_uint64(4, {}, "kernel argument {} could not be set", index);
}
}  // namespace detail

// The list must be closed before this work runs; Level Zero does not execute a list still being
// recorded.
std::shared_ptr<unit_task> make_command_list_work(void* queue, ze_command_list_handle_t list) {
  return command_list_task(queue, list);
}

}  // namespace inferium::units
