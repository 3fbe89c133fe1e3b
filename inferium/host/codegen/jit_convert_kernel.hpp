#pragma once
// The generator behind every generated precision converter: one kernel class, configured per
// conversion by a descriptor (element sizes, tail copy emitters, the eight-element block emitter and
// the constant loads before the loop). Needs AVX, AVX2 and F16C.

#include <cstdint>

#include "inferium/host/codegen/jit_generator_base.hpp"

namespace inferium::host {

// Argument record of the generated conversion function.
struct convert_kernel_args {
  std::uint64_t src;
  std::uint64_t dst;
  std::uint64_t count;
};

class jit_convert_kernel;

using element_copy_emitter = void (jit_generator_base::*)(const Xbyak::Reg64& dst, const Xbyak::Reg64& src,
                                                          const Xbyak::Reg64& count);
// Emits the conversion of eight consecutive elements from `src` to `dst`.
using block_emitter = void (*)(jit_convert_kernel& gen, const Xbyak::Address& src, const Xbyak::Address& dst);
// Emits code once: constant loads before the loop, or an out-of-line routine after the epilogue.
using kernel_part_emitter = void (*)(jit_convert_kernel& gen);

struct converter_kernel_descriptor {
  std::uint64_t src_bytes;
  element_copy_emitter copy_in;
  std::uint64_t dst_bytes;
  element_copy_emitter copy_out;
  block_emitter block;
  kernel_part_emitter prepare;
  // Routine that the block calls when a block holds a NaN, so that NaN results follow the scalar
  // rules; null for conversions that need none. Such kernels gather NaN lanes in the main loop and,
  // when the array holds a NaN, convert its whole blocks a second time with the routine.
  kernel_part_emitter nan_fixup;
};

class jit_convert_kernel : public jit_generator_base {
 public:
  explicit jit_convert_kernel(const converter_kernel_descriptor& descriptor);

  void convert(const void* src, void* dst, std::uint64_t count) const {
    convert_kernel_args args{reinterpret_cast<std::uint64_t>(src), reinterpret_cast<std::uint64_t>(dst),
                             count};
    run(&args);
  }

  // Entry of the out-of-line NaN routine.
  Xbyak::Label nan_fixup_entry;
  // How the blocks of kernels with a NaN routine treat NaN lanes: false while the main loop is
  // emitted (the lanes are only gathered into ymm7, with no branch), true for the second pass and
  // the tail (a check per block and a call of the routine when the block holds a NaN).
  bool nan_check_per_block = false;
  // Whether the blocks being emitted store with streaming (non-temporal) stores.
  bool streaming_stores = false;
};

extern const converter_kernel_descriptor u8_to_f16_kernel;
extern const converter_kernel_descriptor f32_to_i8_kernel;
extern const converter_kernel_descriptor f32_to_f16_clamped_kernel;
extern const converter_kernel_descriptor f32_to_f16_kernel;
extern const converter_kernel_descriptor bf16_to_f32_kernel;
extern const converter_kernel_descriptor bf16_to_f16_clamped_kernel;
extern const converter_kernel_descriptor bf16_to_f16_kernel;
extern const converter_kernel_descriptor f16_to_i8_kernel;
extern const converter_kernel_descriptor f16_to_f32_kernel;

}  // namespace inferium::host
