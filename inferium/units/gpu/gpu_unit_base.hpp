#pragma once
// The base of every GPU kernel unit: the device of its context and the device's Level Zero
// handles, one command list, the tile sizes of its kernels, the preparation of each kernel (obtained
// once by name, group counts from the size of the frame it writes), the binding of frame slots and
// their device addresses, argument chains and the hand-over of the recorded list as work.

#include <level_zero/ze_api.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

// Kernel name -> {tile width, tile height}: the pixels one work-group covers.
using kernel_tile_sizes_map = std::map<std::string, kernel_tile_sizes, std::less<>>;

// The state of one kernel of a unit. The group counts are laid out as Level Zero's group-count
// record and passed to the launch in place.
struct kernel_launch_state {
  ze_kernel_handle_t kernel = nullptr;
  ze_group_count_t groups{0, 0, 0};
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
};

// One frame slot of a GPU unit and the device addresses of its memory.
struct frame_binding {
  std::shared_ptr<unit_frame> frame;
  void* buffer = nullptr;         // code 17 frames
  void* second_buffer = nullptr;  // set by the units that use it
  void* plane0 = nullptr;         // code 3 frames: the luma plane
  void* plane1 = nullptr;         // code 3 frames: the interleaved chroma plane
};

// The kind of device handles that every GPU unit asks for.
inline constexpr std::int32_t gpu_handle_kind = 9;

class gpu_unit_base {
 public:
  virtual ~gpu_unit_base();

  // Device, handles and command list. A failure of the handle query raises the framework's check
  // failure; a command list that cannot be created is logged and its status returned.
  unit_run_status initialise_base(unit_context& context);
  // Destroys the command list; always 0. A list that cannot be destroyed stays held (see the
  // destructor).
  unit_run_status teardown_base();

  unit_device* device = nullptr;
  std::array<void*, 4> handles{};
  ze_command_list_handle_t command_list = nullptr;
  kernel_tile_sizes_map kernel_tile_sizes;

  ze_device_handle_t ze_device() const { return static_cast<ze_device_handle_t>(handles[1]); }
  ze_context_handle_t ze_context() const { return static_cast<ze_context_handle_t>(handles[2]); }
};

// Prepares a kernel: obtains it once by name and fixes its tile size, then computes the group
// counts from the binding's frame (or the positive overrides) and sets one work-item per group.
// A frame missing or without exactly two extents leaves the counts as they were (status 0).
unit_run_status prepare_gpu_kernel(gpu_unit_base& unit, kernel_launch_state& state, std::string name,
                                   const frame_binding& binding, std::int32_t width_override,
                                   std::int32_t height_override);

// The frame of a slot, locked from the slot's weak reference (empty when the frame is gone).
void bind_frame_slot(unit_context& context, std::string_view slot_name, std::shared_ptr<unit_frame>& out);

// The frame's device wrapper (kind 9), and its addresses by pixel-format code: 17 the buffer,
// 3 the two planes. An empty wrapper leaves the addresses as they were.
std::shared_ptr<device_frame_wrapper> bind_device_frame(gpu_unit_base& unit, frame_binding& binding);

// The device address of the frame's whole memory, whatever its pixel format, into the binding's
// buffer field; null when the binding has no frame, the frame cannot be wrapped or has no address.
void bind_frame_buffer(gpu_unit_base& unit, frame_binding& binding);

// Sets arguments from `start` in order; stops at the first failure, logging its index unless it
// is the last argument, and returns that result (ZE_RESULT_SUCCESS when every one was set).
namespace detail {
void log_failed_argument(std::uint32_t index);
}
template <class... Values>
ze_result_t set_kernel_args(ze_kernel_handle_t kernel, std::uint32_t start, const Values&... values) {
  ze_result_t result = ZE_RESULT_SUCCESS;
  std::uint32_t index = start;
  constexpr std::uint32_t count = sizeof...(Values);
  std::uint32_t position = 0;
  auto set_one = [&](const auto& value) {
    if (result != ZE_RESULT_SUCCESS) return;
    result = zeKernelSetArgumentValue(kernel, index, sizeof(value), &value);
    if (result != ZE_RESULT_SUCCESS && position + 1 < count) detail::log_failed_argument(index);
    ++index;
    ++position;
  };
  (set_one(values), ...);
  return result;
}

// The recorded command list as a work object for the context, run on the device's queue.
std::shared_ptr<unit_task> make_command_list_work(void* queue, ze_command_list_handle_t list);

// Logs a failed status at the error level with its place (when the level is admitted) and
// returns it.
unit_run_status log_failure(unit_run_status status, std::string_view path, std::int32_t line,
                            std::string_view function);

// The height and width of a frame as the units read them: the low 16 bits of its first two
// extents (0 for a missing extent).
std::uint16_t frame_height(const unit_frame& frame);
std::uint16_t frame_width(const unit_frame& frame);

// Whether the frame's memory holds at least `bytes` (a GPU kernel writes or reads that many).
bool frame_holds_bytes(const unit_frame& frame, std::uint64_t bytes);

}  // namespace inferium::units
