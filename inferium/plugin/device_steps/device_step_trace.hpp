#pragma once
// The fixed texts of the device steps' trace lines. The collectors and the input-weight steps
// open their lines with the same head; the input-weight steps close a match with the program
// build's own closing text.

#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::transformations {

// Level of the per-match detail lines of the device steps.
inline constexpr int device_step_trace_level = 5;

inline constexpr const char* device_step_trace_head = "device step: ";
inline constexpr const char* weights_retype_text = " becomes ";
inline constexpr const char* weights_zero_point_text = "zero point ";
inline constexpr const char* weights_scale_text = "scale ";
inline constexpr const char* weights_cut_text = "cutting the dequantizing arithmetic";
inline constexpr const char* weights_reconnect_text = "re-pointing the consumer to the converted weights";
inline constexpr const char* collected_scale_text = "collected scale ";

}  // namespace inferium::transformations

// A device step detail line; the pieces are evaluated only when it is written.
#define INFERIUM_DEVICE_STEP_TRACE(...)                                \
  INFERIUM_TRACE(::inferium::transformations::device_step_trace_level, \
                 ::inferium::transformations::device_step_trace_head, __VA_ARGS__)
