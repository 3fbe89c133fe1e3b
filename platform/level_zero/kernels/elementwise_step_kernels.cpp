// One element-wise step over a buffer of 32-bit floats: each work-group covers a run of elements
// and writes the step's result of each source element to the same place of the destination. The
// source may be the destination, so that a chain of steps runs in place after its first step.

#include <algorithm>
#include <cmath>

#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

// Elements that one work-group covers.
constexpr std::uint32_t step_tile_width = 4096;

// The steps by their code (argument 3); a code outside the table writes nothing.
enum step_code : std::uint32_t { scale = 0, offset = 1, clamp = 2, rectify = 3, magnitude = 4, copy = 5 };

template <typename Step>
void apply(const float* source, float* destination, std::uint64_t first, std::uint64_t end, Step step) {
  for (std::uint64_t i = first; i < end; ++i) destination[i] = step(source[i]);
}

// Arguments: 0 source address (8), 1 destination address (8), 2 element count (8), 3 step code (4),
// 4 first value (float, 4), 5 second value (float, 4): scale and offset use the first value, clamp
// both as its lower and upper bound.
void elementwise_step_row(const kernel_arguments& arguments, const work_group_position& first,
                          std::uint32_t count) {
  const auto* source = arguments.pointer<const float>(0);
  auto* destination = arguments.pointer<float>(1);
  const auto elements = arguments.get<std::uint64_t>(2);
  const auto code = arguments.get<std::uint32_t>(3);
  const auto a = arguments.get<float>(4);
  const auto b = arguments.get<float>(5);
  if (source == nullptr || destination == nullptr) return;
  const std::uint64_t begin = std::min<std::uint64_t>(std::uint64_t{first.x} * first.tile_width, elements);
  const std::uint64_t end =
      std::min<std::uint64_t>((std::uint64_t{first.x} + count) * first.tile_width, elements);
  switch (code) {
    case scale:
      apply(source, destination, begin, end, [a](float x) { return x * a; });
      break;
    case offset:
      apply(source, destination, begin, end, [a](float x) { return x + a; });
      break;
    case clamp:
      apply(source, destination, begin, end, [a, b](float x) { return std::min(std::max(x, a), b); });
      break;
    case rectify:
      apply(source, destination, begin, end, [](float x) { return x > 0.0f ? x : 0.0f; });
      break;
    case magnitude:
      apply(source, destination, begin, end, [](float x) { return std::fabs(x); });
      break;
    case copy:
      apply(source, destination, begin, end, [](float x) { return x; });
      break;
    default:
      break;
  }
}

const kernel_registration step_registration{kernel_definition{
    "f32_elementwise_step", {8, 8, 8, 4, 4, 4}, step_tile_width, 1, nullptr, elementwise_step_row}};

}  // namespace
}  // namespace inferium::platform::ze_host
