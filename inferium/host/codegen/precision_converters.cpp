#include "inferium/host/codegen/precision_converters.hpp"

#include "inferium/core/float16.hpp"
#include "inferium/host/codegen/jit_convert_kernel.hpp"

namespace inferium::host {

namespace {

// The generated kernels need AVX, AVX2 and F16C; checked on every call, in one look at the probed
// and masked ids.
bool generated_path_available() {
  return jit_isa_supported_all(jit_isa_bit(jit_isa::avx) | jit_isa_bit(jit_isa::avx2) |
                               jit_isa_bit(jit_isa::f16c));
}

// One kernel per descriptor, built on first use and kept for the process.
template <const converter_kernel_descriptor& descriptor>
const jit_convert_kernel& kernel_for() {
  static const jit_convert_kernel kernel(descriptor);
  return kernel;
}

template <const converter_kernel_descriptor& descriptor>
bool run_generated(const void* src, void* dst, std::uint64_t count) {
  if (!generated_path_available()) return false;
  const jit_convert_kernel& kernel = kernel_for<descriptor>();
  if (!kernel.has_code()) return false;
  kernel.convert(src, dst, count);
  return true;
}

float clamp_upper() {
  static const float value = core::f16_to_f32(0x7BFF);
  return value;
}

float clamp_lower() {
  static const float value = core::f16_to_f32(0xFBFF);
  return value;
}

std::uint16_t clamped_f32_to_f16(float x) {
  if (x < clamp_lower()) return 0xFBFF;
  if (x > clamp_upper()) return 0x7BFF;
  return core::f32_to_f16(x);
}

// The processor's truncating conversion: what does not fit a 32-bit integer (NaN included) gives
// 0x80000000. Only the low byte is kept; there is no saturation.
std::int8_t truncate_to_i8(float x) {
  const bool fits = x >= -2147483648.0f && x < 2147483648.0f;
  const std::uint32_t value = fits ? static_cast<std::uint32_t>(static_cast<std::int32_t>(x)) : 0x80000000u;
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xFFu));
}

template <typename Src, typename Dst, typename Rule>
void scalar_loop(const Src* src, Dst* dst, std::uint64_t count, Rule rule) {
  for (std::uint64_t i = 0; i < count; ++i) dst[i] = rule(src[i]);
}

}  // namespace

void convert_u8_to_f16(const std::uint8_t* src, std::uint16_t* dst, std::uint64_t count) {
  if (run_generated<u8_to_f16_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, [](std::uint8_t v) { return core::f32_to_f16(static_cast<float>(v)); });
}

void convert_i32_to_f16_clamped(const std::int32_t* src, std::uint16_t* dst, std::uint64_t count) {
  scalar_loop(src, dst, count, [](std::int32_t v) { return clamped_f32_to_f16(static_cast<float>(v)); });
}

void convert_f32_to_i8(const float* src, std::int8_t* dst, std::uint64_t count) {
  if (run_generated<f32_to_i8_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, truncate_to_i8);
}

void convert_f32_to_f16(const float* src, std::uint16_t* dst, std::uint64_t count) {
  if (run_generated<f32_to_f16_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, [](float v) { return core::f32_to_f16(v); });
}

void convert_f32_to_f16_clamped(const float* src, std::uint16_t* dst, std::uint64_t count) {
  if (run_generated<f32_to_f16_clamped_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, clamped_f32_to_f16);
}

void convert_bf16_to_f32(const std::uint16_t* src, float* dst, std::uint64_t count) {
  if (run_generated<bf16_to_f32_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, [](std::uint16_t v) { return core::bf16_to_f32(v); });
}

void convert_bf16_to_f16(const std::uint16_t* src, std::uint16_t* dst, std::uint64_t count) {
  if (run_generated<bf16_to_f16_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, [](std::uint16_t v) { return core::f32_to_f16(core::bf16_to_f32(v)); });
}

void convert_bf16_to_f16_clamped(const std::uint16_t* src, std::uint16_t* dst, std::uint64_t count) {
  if (run_generated<bf16_to_f16_clamped_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, [](std::uint16_t v) { return clamped_f32_to_f16(core::bf16_to_f32(v)); });
}

void convert_f16_to_f32(const std::uint16_t* src, float* dst, std::uint64_t count) {
  if (run_generated<f16_to_f32_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, [](std::uint16_t v) { return core::f16_to_f32(v); });
}

void convert_f16_to_i8(const std::uint16_t* src, std::int8_t* dst, std::uint64_t count) {
  if (run_generated<f16_to_i8_kernel>(src, dst, count)) return;
  scalar_loop(src, dst, count, [](std::uint16_t v) { return truncate_to_i8(core::f16_to_f32(v)); });
}

}  // namespace inferium::host
