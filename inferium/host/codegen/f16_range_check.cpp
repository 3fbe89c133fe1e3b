/*
 * Counts floats in blocks of eight with code generated at run time, or one at a time in plain C++
 * when AVX2 or the generated code is unavailable. Both paths take their bounds from the same
 * thresholds and have to agree on every input, NaN and signed zeros included. The generated code
 * keeps four 64-bit partial counts through the block loop, passes a zero-padded tail through the
 * same block code and sums the partial counts at the end.
 */
#include "inferium/host/codegen/f16_range_check.hpp"

#include <array>
#include <cmath>

#include "inferium/core/float16.hpp"
#include "inferium/host/codegen/jit_generator_base.hpp"

namespace inferium::host {

namespace {

using namespace Xbyak::util;

// vcmpps predicates.
constexpr std::uint8_t less_ordered = 1;              // x < y, false for NaN
constexpr std::uint8_t not_equal_unordered = 4;       // x != y, true for NaN
constexpr std::uint8_t not_less_equal_unordered = 6;  // !(x <= y), true for NaN
constexpr std::uint8_t greater_ordered_quiet = 0x1E;  // x > y, false for NaN

struct range_thresholds {
  float upper;
  float lower;
  float tiny;
  float minus_tiny;
};

const range_thresholds& thresholds() {
  // The bounds are 65504, -65504 and plus and minus 2^-24; both paths compare strictly, so a value
  // equal to a bound is not counted.
  static const range_thresholds values = {core::f16_to_f32(0x7BFF), core::f16_to_f32(0xFBFF),
                                          core::f16_to_f32(0x0001), -core::f16_to_f32(0x0001)};
  return values;
}

using float_lanes = std::array<float, 8>;

// Turns every all-ones comparison lane into the 32-bit integer 1.
alignas(32) const std::uint32_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};

// The generated code reads these fields at byte offsets 0, 8 and 16, so their order and sizes must
// match it; result holds the address the count is written to.
struct range_check_kernel_args {
  std::uint64_t src;
  std::uint64_t result;
  std::uint64_t count;
};

float_lanes filled(float value) {
  float_lanes lanes;
  lanes.fill(value);
  return lanes;
}

const float* upper_lanes() {
  alignas(32) static const float_lanes lanes = filled(thresholds().upper);
  return lanes.data();
}
const float* lower_lanes() {
  alignas(32) static const float_lanes lanes = filled(thresholds().lower);
  return lanes.data();
}
const float* tiny_lanes() {
  alignas(32) static const float_lanes lanes = filled(thresholds().tiny);
  return lanes.data();
}
const float* minus_tiny_lanes() {
  alignas(32) static const float_lanes lanes = filled(thresholds().minus_tiny);
  return lanes.data();
}

class jit_range_check_kernel : public jit_generator_base {
 public:
  jit_range_check_kernel() : jit_generator_base(jit_isa::avx2, nullptr, default_code_bytes) {
    Xbyak::Label done;
    emit_preamble();
    emit_vector_constant_load(ymm5, upper_lanes());
    emit_vector_constant_load(ymm6, lower_lanes());
    emit_vector_constant_load(ymm7, tiny_lanes());
    emit_vector_constant_load(ymm8, minus_tiny_lanes());
    emit_vector_constant_load(ymm10, ones);
    vxorps(ymm9, ymm9, ymm9);
    vxorps(ymm4, ymm4, ymm4);
    mov(rax, ptr[param_reg]);
    mov(rbx, ptr[param_reg + 8]);
    mov(rdx, ptr[param_reg + 16]);
    xor_(rsi, rsi);
    mov(r8, rdx);
    shr(r8, 3);
    emit_counted_loop(rsi, 1, r8, [&](const Xbyak::Reg64&) {
      emit_block(ptr[rax]);
      add(rax, 32);
    });
    // Turns rsi from blocks into elements: for a count of 19, two blocks give 16, and rdx keeps a
    // tail of 3.
    shl(rsi, 3);
    sub(rdx, rsi);
    test(rdx, rdx);
    jz(done);
    // Tail: the missing lanes of the zeroed buffer stay 0.0, which is never counted.
    sub(rsp, 32);
    mov(r8, rsp);
    vpxor(ymm2, ymm2, ymm2);
    vmovups(ptr[r8], ymm2);
    emit_element_copy<4>(r8, rax, rdx);
    emit_block(ptr[r8]);
    add(rsp, 32);
    L(done);
    // Adds the upper pair of partial counts to the lower pair, then the two remaining sums to each
    // other, leaving the total in the low 64 bits.
    vextractf128(xmm2, ymm4, 0);
    vextractf128(xmm3, ymm4, 1);
    vpaddq(xmm4, xmm2, xmm3);
    vpermilpd(xmm2, xmm4, 1);
    vpaddq(xmm4, xmm4, xmm2);
    vmovq(ptr[rbx], xmm4);
    emit_postamble();
    finish_generation();
  }

  std::uint64_t count(const float* src, std::uint64_t n) const {
    std::uint64_t result = 0;
    range_check_kernel_args args{reinterpret_cast<std::uint64_t>(src),
                                 reinterpret_cast<std::uint64_t>(&result), n};
    run(&args);
    return result;
  }

 private:
  // Adds the flags of eight floats at `a` to the four 64-bit partial counts in ymm4.
  void emit_block(const Xbyak::Address& a) {
    vmovups(ymm1, a);
    vcmpps(ymm3, ymm1, ymm7, less_ordered);
    // This predicate is true for NaN, but the less-than test before it is false there, so the AND
    // drops NaN lanes.
    vcmpps(ymm2, ymm1, ymm8, not_less_equal_unordered);
    vandps(ymm2, ymm2, ymm3);
    vcmpps(ymm3, ymm1, ymm9, not_equal_unordered);
    vandps(ymm2, ymm2, ymm3);
    // Ordered: a NaN is not above the bound, as in the scalar loop.
    vcmpps(ymm3, ymm1, ymm5, greater_ordered_quiet);
    vorps(ymm2, ymm2, ymm3);
    vcmpps(ymm3, ymm1, ymm6, less_ordered);
    vorps(ymm2, ymm2, ymm3);
    vandps(ymm2, ymm2, ymm10);
    // The horizontal add stays within 128-bit halves, so the pair sums end up in quadwords 0 and
    // 2; selector 8 brings those together in the low half, where the widening to 64 bits reads
    // them.
    vphaddd(ymm2, ymm2, ymm2);
    vpermq(ymm2, ymm2, 8);
    vpmovsxdq(ymm2, xmm2);
    vpaddq(ymm4, ymm4, ymm2);
  }
};

std::uint64_t count_scalar(const float* src, std::uint64_t n) {
  const range_thresholds& t = thresholds();
  std::uint64_t counted = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const float x = src[i];
    if ((std::fabs(x) < t.tiny && x != 0.0f) || x > t.upper || t.lower > x) ++counted;
  }
  return counted;
}

}  // namespace

std::uint64_t count_outside_f16_range(const float* src, std::uint64_t count) {
  if (jit_isa_supported(jit_isa::avx2)) {
    // Generated once, on the first call that finds AVX2 support, and shared by later calls.
    static const jit_range_check_kernel kernel;
    if (kernel.has_code()) return kernel.count(src, count);
  }
  return count_scalar(src, count);
}

}  // namespace inferium::host
