/*
 * Reads and writes a state's value through host pointers to its tensor, and records in a separate
 * marker byte whether the next run should start from the initial value. Resetting zeroes the
 * tensor and raises the marker, while setting copies bytes in and lowers it. Both go through
 * mark_reset, which does nothing when no marker is bound, so a state without one only has its
 * bytes changed.
 */
#include "inferium/level_zero/variable_state.hpp"

#include <cstdint>
#include <cstring>

#include "inferium/core/errors.hpp"

namespace inferium::level_zero {

variable_state::variable_state(std::string name, core::tensor_handle tensor)
    : name_(std::move(name)), tensor_(std::move(tensor)) {}

void variable_state::reset() {
  mark_reset(true);
  if (core::handle_is_null(tensor_)) return;
  const uint64_t bytes = core::tensor_handle_byte_size(tensor_);
  // A zero-byte tensor has nothing to clear, so it returns before the pointer check and may have
  // null data.
  if (bytes == 0) return;
  void* data = core::tensor_handle_data(tensor_);
  INFERIUM_CHECK(data != nullptr, "the tensor of state ", name_, " has no host data to reset");
  std::memset(data, 0, bytes);
}

void variable_state::set_state(const core::tensor_handle& tensor) {
  INFERIUM_CHECK(core::handle_is_set(tensor), "state ", name_, " cannot be set from an empty tensor");
  INFERIUM_CHECK(core::handle_is_set(tensor_), "state ", name_, " has no tensor");
  const uint64_t bytes = core::tensor_handle_byte_size(tensor_);
  const uint64_t new_bytes = core::tensor_handle_byte_size(tensor);
  // Only byte sizes are compared, not element types or shapes: two f32 values and one i64 value
  // are both 8 bytes, so either can replace the other.
  if (new_bytes != bytes) {
    INFERIUM_THROW("State ", name_, " holds ", bytes, " bytes; a tensor of ", new_bytes,
                   " bytes cannot become its value");
  }
  mark_reset(false);
  if (bytes == 0) return;
  const void* source = core::tensor_handle_data(tensor);
  void* destination = core::tensor_handle_data(tensor_);
  if (source == nullptr || destination == nullptr) {
    INFERIUM_THROW("State ", name_, " can only be set from and into host-readable memory");
  }
  // Handles that share one buffer need no copy, and memmove also copes with buffers that partly
  // overlap.
  if (source != destination) std::memmove(destination, source, bytes);
}

void variable_state::set_reset_marker(core::tensor_handle marker) {
  // mark_reset and reset_pending dereference the marker's data with only a null-handle test, so
  // they rely on the byte being established here.
  INFERIUM_CHECK(core::handle_is_set(marker) && core::tensor_handle_byte_size(marker) >= 1 &&
                     core::tensor_handle_data(marker) != nullptr,
                 "the reset marker of state ", name_, " needs a byte of host data");
  marker_ = std::move(marker);
}

bool variable_state::reset_pending() const {
  if (core::handle_is_null(marker_)) return false;
  return *static_cast<const uint8_t*>(core::tensor_handle_data(marker_)) != 0;
}

void variable_state::mark_reset(bool pending) {
  if (core::handle_is_null(marker_)) return;
  *static_cast<uint8_t*>(core::tensor_handle_data(marker_)) = pending ? 1 : 0;
}

std::shared_ptr<variable_state> make_variable_state(std::string name, core::tensor_handle tensor) {
  return std::make_shared<variable_state>(std::move(name), std::move(tensor));
}

}  // namespace inferium::level_zero
