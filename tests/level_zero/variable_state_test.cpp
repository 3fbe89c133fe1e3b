// A request's state and its reset marker: a reset zeroes the state and sets the marker, a set
// value clears it, and a state without a marker never has a reset pending.

#include "inferium/level_zero/variable_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::level_zero {
namespace {

core::tensor_handle f32(const std::vector<float>& data) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, {data.size()}, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), data.data(), data.size() * sizeof(float));
  return t;
}

uint8_t marker_byte(const core::tensor_handle& marker) {
  return *static_cast<const uint8_t*>(core::tensor_handle_data(marker));
}

TEST(VariableStateMarker, AResetSetsTheMarkerAndASetValueClearsIt) {
  const core::tensor_handle value = f32({3, 4});
  const core::tensor_handle marker =
      core::tensor_handle_allocate(core::element_type_u8, {1}, core::make_default_allocator());
  *static_cast<uint8_t*>(core::tensor_handle_data(marker)) = 0;
  const auto state = make_variable_state("acc", value);
  state->set_reset_marker(marker);
  EXPECT_FALSE(state->reset_pending());
  state->reset();
  EXPECT_TRUE(state->reset_pending());
  EXPECT_EQ(marker_byte(marker), 1);
  const float* data = static_cast<const float*>(core::tensor_handle_data(value));
  EXPECT_EQ(data[0], 0.0f);
  EXPECT_EQ(data[1], 0.0f);
  // A value of zeros set from outside is a value, not a reset.
  state->set_state(f32({0, 0}));
  EXPECT_FALSE(state->reset_pending());
  EXPECT_EQ(marker_byte(marker), 0);
  // A refused value leaves the pending reset as it was.
  state->reset();
  EXPECT_THROW(state->set_state(f32({1, 2, 3})), core::general_error);
  EXPECT_TRUE(state->reset_pending());
}

TEST(VariableStateMarker, AStateWithoutAMarkerHasNoPendingReset) {
  const auto state = make_variable_state("acc", f32({1}));
  state->reset();
  EXPECT_FALSE(state->reset_pending());
}

TEST(VariableStateMarker, AMarkerWithoutAByteIsRefused) {
  const auto state = make_variable_state("acc", f32({1}));
  EXPECT_THROW(state->set_reset_marker(
                   core::tensor_handle_allocate(core::element_type_u8, {0}, core::make_default_allocator())),
               core::check_failure_error);
  EXPECT_THROW(state->set_reset_marker(core::tensor_handle()), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::level_zero
