#pragma once
// Base of every run-time code generator: vector width by instruction-set id, the argument register,
// prologue and epilogue, a counted-loop emitter and an element-copy emitter for tails; plus the one
// processor check that decides whether a generated path may run.

#include <xbyak/xbyak.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace inferium::host {

// Processor features that the instruction-set ids are built from, one bit each.
enum class jit_cpu_feature : std::uint32_t {
  sse42,
  avx,
  avx2,
  avx512f,
  avx512bw,
  avx512vl,
  avx512dq,
  avx512cd,
  avx512er,
  avx512pf,
  avx512_4fmaps,
  avx512_4vnniw,
  avx512_vnni,
  avx512_bf16,
  avx512_vpopcntdq,
  f16c,
  pclmulqdq,
  vpclmulqdq,
};

using jit_cpu_feature_set = std::uint32_t;

// Instruction-set ids: each names the processor features that a generated path needs. The
// generators themselves are built for `avx2` (32-byte vectors) or `avx512_core` (64-byte vectors).
enum class jit_isa : int {
  any = 0,  // every processor
  sse42 = 1,
  avx = 2,
  avx2 = 3,              // AVX and AVX2
  avx512f = 4,           // AVX-512F alone
  avx512_core = 5,       // AVX-512F, BW, VL and DQ
  avx512_core_vnni = 6,  // avx512_core and VNNI
  avx512_mic = 7,        // AVX-512F, CD, ER and PF
  avx512_mic_4ops = 8,   // avx512_mic and 4FMAPS, 4VNNIW
  avx512_core_bf16 = 9,  // avx512_core_vnni and BF16
  avx512_vpopcntdq = 10,
  f16c = 11,
  pclmulqdq = 12,   // carry-less multiplication
  vpclmulqdq = 13,  // carry-less multiplication of whole vectors
};

// The bit of an id in a set of ids (as `jit_isa_supported_all` and `jit_isa_set_masked_ids` take them).
constexpr std::uint32_t jit_isa_bit(jit_isa isa) { return std::uint32_t{1} << static_cast<int>(isa); }

constexpr jit_cpu_feature_set jit_feature_bit(jit_cpu_feature feature) {
  return jit_cpu_feature_set{1} << static_cast<std::uint32_t>(feature);
}

// The features of this processor, probed once per process with the assembler library's probe (which
// reports the AVX family only when the operating system saves the wider register state).
jit_cpu_feature_set jit_probed_cpu_features();

// Whether a processor with the given features runs instruction-set id `id` (0 to 13; any other id
// is never supported).
bool jit_isa_supported_by(jit_cpu_feature_set features, int id);

// Whether this processor runs instruction-set id `id`. Callable from any thread at any time.
bool jit_isa_supported(int id);
inline bool jit_isa_supported(jit_isa isa) { return jit_isa_supported(static_cast<int>(isa)); }
// Whether this processor runs every instruction-set id whose bit is set in `ids` (as
// jit_isa_supported for each, in one call).
bool jit_isa_supported_all(std::uint32_t ids);

// Test hook: ids whose bit is set in `mask` are reported as unsupported by `jit_isa_supported`
// whatever the processor has (id 0 always stays supported). Returns the previous mask. Lets the
// tests run the scalar fallbacks on a processor that has every extension.
std::uint32_t jit_isa_set_masked_ids(std::uint32_t mask);

class jit_generator_base : public Xbyak::CodeGenerator {
 public:
  // Every generator of the library uses a fixed buffer of this many bytes.
  static constexpr std::size_t default_code_bytes = 16384;

  // `isa` is avx2 (32-byte vectors) or avx512_core (64-byte vectors); any other id is an error. A
  // null `code_buffer` lets the assembler allocate the buffer itself; it is then kept writable while
  // code is generated and made read-and-execute by `finish_generation`.
  jit_generator_base(jit_isa isa, void* code_buffer, std::size_t max_code_bytes);
  ~jit_generator_base() override = default;

  jit_generator_base(const jit_generator_base&) = delete;
  jit_generator_base& operator=(const jit_generator_base&) = delete;

  // Displacement base for EVEX addressing, loaded with 0x400 on processors with AVX-512F.
  const Xbyak::Reg64 evex_offset_reg;
  // Width of one vector register in bytes.
  std::uint64_t vector_bytes;
  // Holds the address of the argument record once the prologue has run.
  const Xbyak::Reg64 param_reg;

  // Saves the registers that the System V convention preserves (rbx, rbp, r12 to r15; no vector
  // register is preserved there) and moves the one argument into `param_reg`. First thing a
  // generator emits. The second form saves only the preserved registers among `used` (plus rbp
  // when the EVEX displacement base is loaded), for generators that know what they touch;
  // emit_vector_constant_load uses r15.
  void emit_preamble();
  void emit_preamble(std::initializer_list<Xbyak::Reg64> used);
  // Restores what `emit_preamble` saved and returns. Last thing a generator emits.
  void emit_postamble();

  // while (index < end) { body(index); index += step; } with a signed comparison. The caller sets
  // the index before the loop. The exit branch is a short jump, so body, add and back jump must stay
  // within 127 bytes.
  template <typename Body>
  void emit_counted_loop(const Xbyak::Reg64& index, std::uint32_t step, const Xbyak::Reg64& end,
                         Body&& body) {
    Xbyak::Label top;
    Xbyak::Label exit;
    L(top);
    cmp(index, end);
    jge(exit);
    body(index);
    add(index, step);
    jmp(top);
    L(exit);
  }

  // Copies `count` elements of `element_bytes` (1, 2 or 4) bytes from [src] to [dst]; rsi and r15
  // serve as index and scratch and are preserved.
  template <int element_bytes>
  void emit_element_copy(const Xbyak::Reg64& dst, const Xbyak::Reg64& src, const Xbyak::Reg64& count);

  // mov r15, address; vmovdqu vec, [r15]: loads a 32-byte constant through r15.
  void emit_vector_constant_load(const Xbyak::Ymm& vec, const void* address);

  // Ends generation: makes the buffer read-and-execute.
  void finish_generation();

  // Whether generation produced code that can be called.
  bool has_code() const { return getSize() > 0 && getCode() != nullptr; }

  // Calls the generated function with the address of its argument record.
  template <typename Args>
  void run(Args* args) const {
    reinterpret_cast<void (*)(Args*)>(const_cast<std::uint8_t*>(getCode()))(args);
  }

 private:
  bool owns_protection_;
  // Indices of the registers the preamble pushed, in push order.
  std::array<int, 6> saved_registers_{};
  std::size_t saved_register_count_ = 0;
};

extern template void jit_generator_base::emit_element_copy<1>(const Xbyak::Reg64&, const Xbyak::Reg64&,
                                                              const Xbyak::Reg64&);
extern template void jit_generator_base::emit_element_copy<2>(const Xbyak::Reg64&, const Xbyak::Reg64&,
                                                              const Xbyak::Reg64&);
extern template void jit_generator_base::emit_element_copy<4>(const Xbyak::Reg64&, const Xbyak::Reg64&,
                                                              const Xbyak::Reg64&);

}  // namespace inferium::host
