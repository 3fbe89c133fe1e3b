#include "inferium/host/codegen/jit_convert_kernel.hpp"

#include <array>
#include <bit>

#include "inferium/core/float16.hpp"

namespace inferium::host {

namespace {

using Xbyak::Address;
using Xbyak::Label;
using namespace Xbyak::util;

// Output size from which the main loop streams its stores past the caches.
constexpr std::uint64_t streaming_output_bytes = std::uint64_t{4} << 20;

// vcmpps predicate that is true exactly for NaN lanes.
constexpr std::uint8_t unordered_predicate = 3;

struct alignas(32) vector_constant {
  std::array<std::uint32_t, 8> lanes;
};

// Byte shuffle of the i8 conversions: the low byte of each 32-bit element goes to bytes 0 to 3 of
// the lower half (elements 0 to 3) and to bytes 4 to 7 of the upper half (elements 4 to 7); every
// other byte becomes zero, so the OR of both halves holds the eight bytes in element order.
alignas(32) const std::uint8_t i8_shuffle_mask[32] = {
    0x00, 0x04, 0x08, 0x0C, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x00, 0x04, 0x08, 0x0C, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Constants of the NaN routine of the f16-producing blocks: mantissa mask, sign bit and exponent
// of the half result, each in all eight lanes.
alignas(32) const vector_constant f16_nan_constants[3] = {
    {{0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF}},
    {{0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}},
    {{0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00}}};

// The quiet bit of a single-precision NaN, in all eight lanes.
alignas(32) const vector_constant f32_quiet_bit = {
    {0x400000, 0x400000, 0x400000, 0x400000, 0x400000, 0x400000, 0x400000, 0x400000}};

const float* clamp_upper_bounds() {
  static const float upper = core::f16_to_f32(0x7BFF);
  alignas(32) static const std::array<float, 8> lanes = {upper, upper, upper, upper,
                                                         upper, upper, upper, upper};
  return lanes.data();
}

const float* clamp_lower_bounds() {
  static const float lower = core::f16_to_f32(0xFBFF);
  alignas(32) static const std::array<float, 8> lanes = {lower, lower, lower, lower,
                                                         lower, lower, lower, lower};
  return lanes.data();
}

// --- prepare emitters ---

void prepare_nothing(jit_convert_kernel&) {}

void prepare_shuffle_mask(jit_convert_kernel& g) { g.emit_vector_constant_load(ymm1, i8_shuffle_mask); }

void prepare_f16_nan_constants(jit_convert_kernel& g) {
  g.emit_vector_constant_load(ymm9, &f16_nan_constants[0]);
  g.emit_vector_constant_load(ymm10, &f16_nan_constants[1]);
  g.emit_vector_constant_load(ymm11, &f16_nan_constants[2]);
}

void prepare_clamp_bounds(jit_convert_kernel& g) {
  g.emit_vector_constant_load(ymm5, clamp_upper_bounds());
  g.emit_vector_constant_load(ymm6, clamp_lower_bounds());
  prepare_f16_nan_constants(g);
}

void prepare_f32_quiet_bit(jit_convert_kernel& g) { g.emit_vector_constant_load(ymm9, &f32_quiet_bit); }

// --- NaN routines, emitted once after the epilogue and called from the blocks ---

// ymm4 holds eight floats, xmm3 their halves from vcvtps2ph and ymm2 the NaN lanes. The processor
// quiets signalling NaNs; the scalar rule keeps the top ten mantissa bits (1 when they are all
// zero). Rebuilds the NaN lanes by that rule and packs the eight halves back into xmm3.
void emit_f16_nan_routine(jit_convert_kernel& g) {
  g.vpsrld(ymm0, ymm4, 13);
  g.vpand(ymm0, ymm0, ymm9);
  g.vpxor(ymm1, ymm1, ymm1);
  g.vpcmpeqd(ymm1, ymm0, ymm1);
  g.vpsrld(ymm1, ymm1, 31);
  g.vpor(ymm0, ymm0, ymm1);
  g.vpsrld(ymm1, ymm4, 16);
  g.vpand(ymm1, ymm1, ymm10);
  g.vpor(ymm0, ymm0, ymm1);
  g.vpor(ymm0, ymm0, ymm11);
  g.vpmovzxwd(ymm1, xmm3);
  g.vpblendvb(ymm1, ymm1, ymm0, ymm2);
  g.vextracti128(xmm0, ymm1, 1);
  g.vpackusdw(xmm3, xmm1, xmm0);
  g.ret();
}

// xmm3 holds eight halves, ymm4 their floats from vcvtph2ps and ymm2 the NaN lanes. The processor
// sets the quiet bit of signalling NaNs; the exact widening keeps the half's bit 9 there instead.
void emit_f32_nan_routine(jit_convert_kernel& g) {
  g.vpmovzxwd(ymm0, xmm3);
  g.vpslld(ymm0, ymm0, 13);
  g.vpand(ymm1, ymm2, ymm9);
  g.vpand(ymm0, ymm0, ymm1);
  g.vpandn(ymm4, ymm1, ymm4);
  g.vpor(ymm4, ymm4, ymm0);
  g.ret();
}

// In the main loop: gathers the NaN lanes of `value` into ymm7. Elsewhere: calls the NaN routine
// when any lane of `value` is a NaN.
void emit_nan_check(jit_convert_kernel& g, const Xbyak::Ymm& value) {
  g.vcmpps(ymm2, value, value, unordered_predicate);
  if (!g.nan_check_per_block) {
    g.vorps(ymm7, ymm7, ymm2);
    return;
  }
  Label no_nan;
  g.vptest(ymm2, ymm2);
  g.jz(no_nan);
  g.call(g.nan_fixup_entry);
  g.L(no_nan);
}

// --- block emitters ---

// Stores a converted block: streaming (non-temporal) in the main loop of large aligned arrays,
// where the output would only push the source out of the caches, plain everywhere else.
void emit_block_store(jit_convert_kernel& g, const Address& dst, const Xbyak::Xmm& value) {
  if (g.streaming_stores) {
    g.vmovntdq(dst, value);
  } else {
    g.vmovdqu(dst, value);
  }
}

void block_u8_to_f16(jit_convert_kernel& g, const Address& src, const Address& dst) {
  g.vpmovzxbd(ymm2, src);
  g.vcvtdq2ps(ymm4, ymm2);
  g.vcvtps2ph(xmm3, ymm4, 0);
  emit_block_store(g, dst, xmm3);
}

void store_low_bytes_of_dwords(jit_convert_kernel& g, const Address& dst) {
  g.vpshufb(ymm2, ymm2, ymm1);
  g.vextracti128(xmm3, ymm2, 1);
  g.vpor(xmm2, xmm2, xmm3);
  g.vmovq(dst, xmm2);
}

void block_f32_to_i8(jit_convert_kernel& g, const Address& src, const Address& dst) {
  g.vcvttps2dq(ymm2, src);
  store_low_bytes_of_dwords(g, dst);
}

void block_f16_to_i8(jit_convert_kernel& g, const Address& src, const Address& dst) {
  g.vcvtph2ps(ymm2, src);
  g.vcvttps2dq(ymm2, ymm2);
  store_low_bytes_of_dwords(g, dst);
}

// The clamp takes the bound as the first operand, so that a NaN (returned as the second operand)
// passes both bounds unchanged, as it does in the scalar rule.
void emit_clamp(jit_convert_kernel& g) {
  g.vminps(ymm4, ymm5, ymm4);
  g.vmaxps(ymm4, ymm6, ymm4);
}

void emit_f32_to_f16_store(jit_convert_kernel& g, const Address& dst) {
  g.vcvtps2ph(xmm3, ymm4, 0);
  emit_nan_check(g, ymm4);
  emit_block_store(g, dst, xmm3);
}

void emit_bf16_load(jit_convert_kernel& g, const Address& src) {
  g.vpmovzxwd(ymm4, src);
  g.vpslld(ymm4, ymm4, 16);
}

void block_f32_to_f16_clamped(jit_convert_kernel& g, const Address& src, const Address& dst) {
  g.vmovups(ymm4, src);
  emit_clamp(g);
  emit_f32_to_f16_store(g, dst);
}

void block_f32_to_f16(jit_convert_kernel& g, const Address& src, const Address& dst) {
  g.vmovups(ymm4, src);
  emit_f32_to_f16_store(g, dst);
}

void block_bf16_to_f32(jit_convert_kernel& g, const Address& src, const Address& dst) {
  emit_bf16_load(g, src);
  emit_block_store(g, dst, ymm4);
}

void block_bf16_to_f16_clamped(jit_convert_kernel& g, const Address& src, const Address& dst) {
  emit_bf16_load(g, src);
  emit_clamp(g);
  emit_f32_to_f16_store(g, dst);
}

void block_bf16_to_f16(jit_convert_kernel& g, const Address& src, const Address& dst) {
  emit_bf16_load(g, src);
  emit_f32_to_f16_store(g, dst);
}

void block_f16_to_f32(jit_convert_kernel& g, const Address& src, const Address& dst) {
  g.vmovdqu(xmm3, src);
  g.vcvtph2ps(ymm4, xmm3);
  emit_nan_check(g, ymm4);
  emit_block_store(g, dst, ymm4);
}

constexpr element_copy_emitter copy1 = &jit_generator_base::emit_element_copy<1>;
constexpr element_copy_emitter copy2 = &jit_generator_base::emit_element_copy<2>;
constexpr element_copy_emitter copy4 = &jit_generator_base::emit_element_copy<4>;

}  // namespace

const converter_kernel_descriptor u8_to_f16_kernel = {
    1, copy1, 2, copy2, block_u8_to_f16, prepare_nothing, nullptr};
const converter_kernel_descriptor f32_to_i8_kernel = {
    4, copy4, 1, copy1, block_f32_to_i8, prepare_shuffle_mask, nullptr};
const converter_kernel_descriptor f32_to_f16_clamped_kernel = {
    4, copy4, 2, copy2, block_f32_to_f16_clamped, prepare_clamp_bounds, emit_f16_nan_routine};
const converter_kernel_descriptor f32_to_f16_kernel = {
    4, copy4, 2, copy2, block_f32_to_f16, prepare_f16_nan_constants, emit_f16_nan_routine};
const converter_kernel_descriptor bf16_to_f32_kernel = {
    2, copy2, 4, copy4, block_bf16_to_f32, prepare_nothing, nullptr};
const converter_kernel_descriptor bf16_to_f16_clamped_kernel = {
    2, copy2, 2, copy2, block_bf16_to_f16_clamped, prepare_clamp_bounds, emit_f16_nan_routine};
const converter_kernel_descriptor bf16_to_f16_kernel = {
    2, copy2, 2, copy2, block_bf16_to_f16, prepare_f16_nan_constants, emit_f16_nan_routine};
const converter_kernel_descriptor f16_to_i8_kernel = {
    2, copy2, 1, copy1, block_f16_to_i8, prepare_shuffle_mask, nullptr};
const converter_kernel_descriptor f16_to_f32_kernel = {
    2, copy2, 4, copy4, block_f16_to_f32, prepare_f32_quiet_bit, emit_f32_nan_routine};

jit_convert_kernel::jit_convert_kernel(const converter_kernel_descriptor& d)
    : jit_generator_base(jit_isa::avx2, nullptr, default_code_bytes) {
  const bool fixes_nan = d.nan_fixup != nullptr;
  const auto emit_block = [&] {
    d.block(*this, ptr[rax], ptr[rbx]);
    add(rax, static_cast<std::uint32_t>(8 * d.src_bytes));
    add(rbx, static_cast<std::uint32_t>(8 * d.dst_bytes));
  };
  // The main loops run the source cursor up to its end address (r9): one compare and one branch
  // per block and no block counter, which is set to the block count afterwards. The loop starts on
  // a 64-byte boundary and its body stays within that line: a loop that straddles two lines runs at
  // half speed on some processors.
  const auto emit_main_loop = [&] {
    Label top;
    Label exit;
    test(r8, r8);
    jz(exit, T_NEAR);
    mov(r9, r8);
    shl(r9, static_cast<int>(std::countr_zero(8 * d.src_bytes)));
    add(r9, rax);
    align(64);
    L(top);
    emit_block();
    // cmp (3 bytes) and jb (2 bytes) are fused; keep the pair from crossing or ending on a 32-byte
    // boundary, where processors with the jump-boundary erratum decode the loop slowly.
    const std::size_t offset = getSize() % 32;
    if (offset >= 27) nop(32 - offset);
    cmp(rax, r9);
    jb(top);
    L(exit);
    mov(rsi, r8);
  };
  const auto emit_block_loop = [&](bool main_loop) {
    if (main_loop) return emit_main_loop();
    emit_counted_loop(rsi, 1, r8, [&](const Xbyak::Reg64&) { emit_block(); });
  };
  Label done;
  // Of the preserved registers only rbx (destination cursor) and r15 (constant loads) are used.
  emit_preamble({rbx, r15});
  d.prepare(*this);
  if (fixes_nan) vpxor(ymm7, ymm7, ymm7);
  mov(rax, ptr[param_reg]);
  mov(rbx, ptr[param_reg + 8]);
  mov(rdx, ptr[param_reg + 16]);
  xor_(rsi, rsi);
  mov(r8, rdx);
  shr(r8, 3);
  nan_check_per_block = false;
  if (d.dst_bytes >= 2) {
    // Large arrays whose destination is aligned to the block's store (8 elements: 16 bytes of
    // halves, 32 bytes of floats), as streaming stores need, take a loop with streaming stores.
    Label plain_loop;
    Label after_loops;
    cmp(rdx, static_cast<std::uint32_t>(streaming_output_bytes / d.dst_bytes));
    jb(plain_loop, T_NEAR);
    test(bl, static_cast<std::uint8_t>(8 * d.dst_bytes - 1));
    jnz(plain_loop, T_NEAR);
    streaming_stores = true;
    emit_block_loop(true);
    streaming_stores = false;
    sfence();
    jmp(after_loops, T_NEAR);
    L(plain_loop);
    emit_block_loop(true);
    L(after_loops);
  } else {
    emit_block_loop(true);
  }
  nan_check_per_block = true;
  if (fixes_nan) {
    // A NaN somewhere in the whole blocks: convert them again, fixing the blocks that hold one.
    Label no_nan;
    vptest(ymm7, ymm7);
    jz(no_nan);
    mov(rax, ptr[param_reg]);
    mov(rbx, ptr[param_reg + 8]);
    xor_(rsi, rsi);
    emit_block_loop(false);
    L(no_nan);
  }
  shl(rsi, 3);
  sub(rdx, rsi);
  test(rdx, rdx);
  jz(done);
  // Tail of 1 to 7 elements: through a zeroed 32-byte buffer on the stack, so that nothing beyond
  // the caller's count is read or written.
  sub(rsp, 32);
  mov(r8, rsp);
  vpxor(ymm4, ymm4, ymm4);
  vmovups(ptr[r8], ymm4);
  (this->*d.copy_in)(r8, rax, rdx);
  d.block(*this, ptr[r8], ptr[r8]);
  (this->*d.copy_out)(rbx, r8, rdx);
  add(rsp, 32);
  L(done);
  emit_postamble();
  if (fixes_nan) {
    L(nan_fixup_entry);
    d.nan_fixup(*this);
  }
  finish_generation();
}

}  // namespace inferium::host
