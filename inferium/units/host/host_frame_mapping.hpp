#pragma once
// The mapping of a frame's host memory as the host image units hold it: mapped through the frame's
// host wrapper (kind 0), released explicitly with its status, and released on every other way out
// of a run so that no frame is left mapped.

#include <memory>
#include <utility>
#include <vector>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

class host_frame_mapping {
 public:
  host_frame_mapping() = default;
  host_frame_mapping(const host_frame_mapping&) = delete;
  host_frame_mapping& operator=(const host_frame_mapping&) = delete;
  ~host_frame_mapping() { (void)release(); }

  // Maps the frame for reading (0) or writing (1). A frame whose memory cannot be wrapped or mapped
  // raises the framework's check failure, as every mapping failure of the units does.
  void map(unit_context& context, const std::shared_ptr<unit_frame>& frame, std::int32_t mode) {
    (void)release();
    wrapper_ = wrap_unit_port<host_port_wrapper>(context_device(context), frame);
    auto result = unit_result<mapped_buffer>::from(
        wrapper_ ? port_map_memory(wrapper_, mode)
                 : unit_result_value<mapped_buffer>{port_wrapper_unavailable, std::nullopt});
    buffer_ = unwrap_result_or_throw(result);
    mapped_ = true;
  }

  mapped_buffer& buffer() { return buffer_; }
  bool mapped() const { return mapped_; }

  // Unmaps; the unmapping's status (0 when nothing was mapped).
  unit_run_status release() {
    if (!mapped_) return 0;
    mapped_ = false;
    return port_unmap_memory(buffer_);
  }

 private:
  std::shared_ptr<host_port_wrapper> wrapper_;
  mapped_buffer buffer_;
  bool mapped_ = false;
};

}  // namespace inferium::units

namespace inferium::units {

// Gives the output frame the shape unless it has it already: a frame that keeps its shape keeps
// its memory (and what the memory holds), so a run does not pay for setting the same shape anew.
inline unit_run_status keep_frame_shape(unit_frame& frame, const std::vector<std::int64_t>& shape) {
  if (frame.shape() == shape && frame.has_memory()) return 0;
  return frame_set_shape(frame, shape);
}

}  // namespace inferium::units
