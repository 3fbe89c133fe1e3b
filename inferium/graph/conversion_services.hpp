#pragma once
// The element codecs and whole-array converters that constants use, under two short names:
// `codec` (8-bit and 4-bit float codes) and `array_convert` (whole-array precision converters).

#include "inferium/host/codegen/precision_converters.hpp"
#include "inferium/core/f8_codecs.hpp"
#include "inferium/core/four_bit_codecs.hpp"

namespace inferium::graph {
namespace codec = core;
namespace array_convert = host;
}  // namespace inferium::graph
