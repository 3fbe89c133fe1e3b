/*
 * Decides which instruction sets the host processor can run, and emits the shared pieces of
 * generated functions: prologue, epilogue, tail copy and constant load. The processor is probed
 * once into a feature set; ids are tested against that set, and the answers are cached as one bit
 * per id, to which the test hook's mask is applied at query time. A generator emits the preamble,
 * its body and the postamble, which relies on the register indices the preamble recorded, and then
 * calls finish_generation. Preamble and postamble consult the probed features directly, so masking
 * ids does not change what they emit.
 */
#include "inferium/host/codegen/jit_generator_base.hpp"

#include <xbyak/xbyak_util.h>

#include <atomic>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

// Message before the id when a generator is asked for a vector width it does not have.
constexpr const char* unsupported_isa_message = "code generator needs instruction set 3 or 5, got ";

// The general registers that the System V convention preserves across a call, in push order.
const Xbyak::Reg64 preserved_general_registers[] = {Xbyak::util::rbx, Xbyak::util::rbp, Xbyak::util::r12,
                                                    Xbyak::util::r13, Xbyak::util::r14, Xbyak::util::r15};

jit_cpu_feature_set probe_features() {
  using cpu = Xbyak::util::Cpu;
  const cpu probe;
  struct mapping {
    cpu::Type type;
    jit_cpu_feature feature;
  };
  const mapping table[] = {
      {cpu::tSSE42, jit_cpu_feature::sse42},
      {cpu::tAVX, jit_cpu_feature::avx},
      {cpu::tAVX2, jit_cpu_feature::avx2},
      {cpu::tAVX512F, jit_cpu_feature::avx512f},
      {cpu::tAVX512BW, jit_cpu_feature::avx512bw},
      {cpu::tAVX512VL, jit_cpu_feature::avx512vl},
      {cpu::tAVX512DQ, jit_cpu_feature::avx512dq},
      {cpu::tAVX512CD, jit_cpu_feature::avx512cd},
      {cpu::tAVX512ER, jit_cpu_feature::avx512er},
      {cpu::tAVX512PF, jit_cpu_feature::avx512pf},
      {cpu::tAVX512_4FMAPS, jit_cpu_feature::avx512_4fmaps},
      {cpu::tAVX512_4VNNIW, jit_cpu_feature::avx512_4vnniw},
      {cpu::tAVX512_VNNI, jit_cpu_feature::avx512_vnni},
      {cpu::tAVX512_BF16, jit_cpu_feature::avx512_bf16},
      {cpu::tAVX512_VPOPCNTDQ, jit_cpu_feature::avx512_vpopcntdq},
      {cpu::tF16C, jit_cpu_feature::f16c},
      {cpu::tPCLMULQDQ, jit_cpu_feature::pclmulqdq},
      {cpu::tVPCLMULQDQ, jit_cpu_feature::vpclmulqdq},
  };
  jit_cpu_feature_set features = 0;
  // Features go through the table one by one, so the bit positions of jit_cpu_feature need not
  // match the library's own; a feature without a row here would never be reported.
  for (const mapping& entry : table) {
    if (probe.has(entry.type)) features |= jit_feature_bit(entry.feature);
  }
  return features;
}

bool has_all(jit_cpu_feature_set features, std::initializer_list<jit_cpu_feature> wanted) {
  for (jit_cpu_feature feature : wanted) {
    if ((features & jit_feature_bit(feature)) == 0) return false;
  }
  return true;
}

std::atomic<std::uint32_t> masked_ids{0};

}  // namespace

jit_cpu_feature_set jit_probed_cpu_features() {
  static const jit_cpu_feature_set features = probe_features();
  return features;
}

namespace {

// Ids that extend another id recurse into it, so a change to the base carries over:
// avx512_core_bf16 asks for avx512_core_vnni, which asks for avx512_core, six features in total.
bool isa_supported_by(jit_cpu_feature_set features, jit_isa isa) {
  using f = jit_cpu_feature;
  switch (isa) {
    case jit_isa::any:
      return true;
    case jit_isa::sse42:
      return has_all(features, {f::sse42});
    case jit_isa::avx:
      return has_all(features, {f::avx});
    case jit_isa::avx2:
      return has_all(features, {f::avx, f::avx2});
    case jit_isa::avx512f:
      return has_all(features, {f::avx512f});
    case jit_isa::avx512_core:
      return has_all(features, {f::avx512f, f::avx512bw, f::avx512vl, f::avx512dq});
    case jit_isa::avx512_core_vnni:
      return isa_supported_by(features, jit_isa::avx512_core) && has_all(features, {f::avx512_vnni});
    case jit_isa::avx512_mic:
      return has_all(features, {f::avx512f, f::avx512cd, f::avx512er, f::avx512pf});
    case jit_isa::avx512_mic_4ops:
      return isa_supported_by(features, jit_isa::avx512_mic) &&
             has_all(features, {f::avx512_4fmaps, f::avx512_4vnniw});
    case jit_isa::avx512_core_bf16:
      return isa_supported_by(features, jit_isa::avx512_core_vnni) && has_all(features, {f::avx512_bf16});
    case jit_isa::avx512_vpopcntdq:
      return has_all(features, {f::avx512_vpopcntdq});
    case jit_isa::f16c:
      return has_all(features, {f::f16c});
    case jit_isa::pclmulqdq:
      return has_all(features, {f::pclmulqdq});
    case jit_isa::vpclmulqdq:
      return has_all(features, {f::vpclmulqdq});
  }
  // Reached for values that name no enumerator, such as 14, because jit_isa_supported_by casts
  // whatever integer it is given.
  return false;
}

}  // namespace

bool jit_isa_supported_by(jit_cpu_feature_set features, int id) {
  return isa_supported_by(features, static_cast<jit_isa>(id));
}

namespace {

// Bit `id` set when this processor runs instruction-set id `id`, worked out once per process, so
// that the check on every converter call is a load and a test.
std::uint32_t probed_supported_ids() {
  static const std::uint32_t ids = [] {
    const jit_cpu_feature_set features = jit_probed_cpu_features();
    std::uint32_t bits = 0;
    // Ids 14 to 31 match no case and leave their bits clear, which makes a set containing one of
    // them fail in jit_isa_supported_all.
    for (int id = 0; id < 32; ++id) {
      if (jit_isa_supported_by(features, id)) bits |= std::uint32_t{1} << id;
    }
    return bits;
  }();
  return ids;
}

}  // namespace

bool jit_isa_supported(int id) {
  // Must precede the shift, which is undefined for a negative count or a count of 32 and above.
  if (id < 0 || id >= 32) return false;
  const std::uint32_t bit = std::uint32_t{1} << id;
  // The mask is tested on each call instead of being folded into the cached ids, so it can be set
  // and restored after the probe has run.
  if (id > 0 && (masked_ids.load(std::memory_order_relaxed) & bit) != 0) return false;
  return (probed_supported_ids() & bit) != 0;
}

bool jit_isa_supported_all(std::uint32_t ids) {
  // Id 0 is never masked.
  const std::uint32_t masked = masked_ids.load(std::memory_order_relaxed) & ~std::uint32_t{1};
  // An empty set passes. With ids 3 and 5 requested (0x28) on a processor that has AVX2 but no
  // AVX-512, the intersection is 0x08, so the comparison fails.
  return (ids & masked) == 0 && (ids & probed_supported_ids()) == ids;
}

std::uint32_t jit_isa_set_masked_ids(std::uint32_t mask) { return masked_ids.exchange(mask); }

jit_generator_base::jit_generator_base(jit_isa isa, void* code_buffer, std::size_t max_code_bytes)
    : Xbyak::CodeGenerator(max_code_bytes, code_buffer != nullptr ? code_buffer : Xbyak::DontSetProtectRWE),
      evex_offset_reg(Xbyak::util::rbp),
      vector_bytes(0),
      param_reg(Xbyak::util::rcx),
      owns_protection_(code_buffer == nullptr) {
  switch (isa) {
    case jit_isa::avx512_core:
      vector_bytes = 64;
      break;
    case jit_isa::avx2:
      vector_bytes = 32;
      break;
    default:
      // The match is exact: avx512_core_vnni throws here although it includes avx512_core.
      INFERIUM_THROW(unsupported_isa_message, static_cast<int>(isa));
  }
}

void jit_generator_base::emit_preamble() {
  emit_preamble({Xbyak::util::rbx, Xbyak::util::rbp, Xbyak::util::r12, Xbyak::util::r13, Xbyak::util::r14,
                 Xbyak::util::r15});
}

void jit_generator_base::emit_preamble(std::initializer_list<Xbyak::Reg64> used) {
  const jit_cpu_feature_set features = jit_probed_cpu_features();
  const bool loads_evex_offset = (features & jit_feature_bit(jit_cpu_feature::avx512f)) != 0;
  saved_register_count_ = 0;
  // Walking the fixed table instead of `used` ignores registers the convention does not preserve
  // and pushes a repeated one once. {r12, rax, r12} pushes r12 alone, or rbp and then r12 when the
  // processor has AVX-512F. At most six entries result, which is the size of saved_registers_.
  for (const Xbyak::Reg64& reg : preserved_general_registers) {
    bool wanted = loads_evex_offset && reg.getIdx() == evex_offset_reg.getIdx();
    for (const Xbyak::Reg64& u : used) wanted = wanted || u.getIdx() == reg.getIdx();
    if (!wanted) continue;
    push(reg);
    saved_registers_[saved_register_count_++] = reg.getIdx();
  }
  // Has to follow the pushes, since it overwrites the caller's rbp.
  if (loads_evex_offset) mov(evex_offset_reg, 0x400);
  // The generators read their argument record through rcx; under the System V convention it
  // arrives in rdi.
  mov(param_reg, rdi);
}

void jit_generator_base::emit_postamble() {
  // Pops in reverse push order, so the body must leave rsp where the preamble put it. The
  // condition counts an unsigned index down without wrapping: three saved registers are visited as
  // 2, 1, 0.
  for (std::size_t i = saved_register_count_; i-- > 0;) pop(Xbyak::Reg64(saved_registers_[i]));
  const jit_cpu_feature_set features = jit_probed_cpu_features();
  // Ids 2 and 7 are avx and avx512_mic. Clearing the upper vector halves spares later SSE code a
  // transition penalty. The choice is made during generation, so the emitted code carries no
  // branch for it.
  if (jit_isa_supported_by(features, 2) && !jit_isa_supported_by(features, 7)) vzeroupper();
  ret();
}

template <int element_bytes>
void jit_generator_base::emit_element_copy(const Xbyak::Reg64& dst, const Xbyak::Reg64& src,
                                           const Xbyak::Reg64& count) {
  static_assert(element_bytes == 1 || element_bytes == 2 || element_bytes == 4);
  // None of dst, src and count may be rsi or r15: both are overwritten before the loop has
  // finished reading its operands.
  push(rsi);
  push(r15);
  xor_(rsi, rsi);
  emit_counted_loop(rsi, 1, count, [&](const Xbyak::Reg64& index) {
    if constexpr (element_bytes == 1) {
      mov(r15b, ptr[src + index]);
      mov(ptr[dst + index], r15b);
    } else if constexpr (element_bytes == 2) {
      mov(r15w, ptr[src + index * 2]);
      mov(ptr[dst + index * 2], r15w);
    } else {
      mov(r15d, ptr[src + index * 4]);
      mov(ptr[dst + index * 4], r15d);
    }
  });
  pop(r15);
  pop(rsi);
}

template void jit_generator_base::emit_element_copy<1>(const Xbyak::Reg64&, const Xbyak::Reg64&,
                                                       const Xbyak::Reg64&);
template void jit_generator_base::emit_element_copy<2>(const Xbyak::Reg64&, const Xbyak::Reg64&,
                                                       const Xbyak::Reg64&);
template void jit_generator_base::emit_element_copy<4>(const Xbyak::Reg64&, const Xbyak::Reg64&,
                                                       const Xbyak::Reg64&);

void jit_generator_base::emit_vector_constant_load(const Xbyak::Ymm& vec, const void* address) {
  // The absolute address is baked into the code, so the constant must stay in place for as long as
  // the code can run. The previous value of r15 is lost.
  mov(r15, reinterpret_cast<std::uintptr_t>(address));
  vmovdqu(vec, ptr[r15]);
}

void jit_generator_base::finish_generation() {
  // Nothing may be emitted into an owned buffer after this, as it is no longer writable. For a
  // buffer passed in by the caller, protection is left to the caller.
  if (owns_protection_) setProtectModeRE();
}

}  // namespace inferium::host
