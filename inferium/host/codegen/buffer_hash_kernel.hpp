#pragma once
// Generated CRC-64 buffer-hash kernels. Each kernel object owns one generated function that folds
// 16-byte lanes of a byte buffer with carry-less multiplication (ECMA-182 polynomial, most
// significant bit first), for one mode and one vector width: 32 bytes (AVX2 class) or 64 bytes
// (AVX-512 class). A whole buffer takes one whole-buffer run; large buffers are split into two
// slices of interleaved blocks whose states a third kernel combines before it hashes the tail.
//
// Every mode and width computes one function H of the bytes b0..b(n-1): pad with zero bytes to a
// multiple of 16 (at least 16), XOR bytes 0-7 with 0xFF and bytes 8-15 with the big-endian byte
// count n, read the result as a polynomial over GF(2) with the first byte's top bit highest, and
// reduce that polynomial times x^64 modulo P = x^64 + 0x42f0e1eba9ea3693.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/host/codegen/jit_generator_base.hpp"
#include "inferium/host/codegen/jit_register_handle.hpp"

namespace inferium::host {

enum class buffer_hash_mode : std::int32_t {
  whole_buffer = 0,
  first_slice = 1,
  other_slice = 2,
  combine_and_tail = 3,
};

// The one argument of every generated hash function, passed by address.
struct buffer_hash_kernel_args {
  std::uint64_t src;         // first byte to hash
  std::uint64_t dst;         // the 64-bit result, or this slice's slot in the partial-state buffer
  std::uint64_t fold_table;  // address of crc64_fold_table
  std::uint64_t partials;    // partial-state buffer (combine_and_tail), else 0
  std::uint64_t count;       // bytes this kernel consumes
  std::uint64_t total;       // byte count of the whole buffer
  std::uint64_t slices;      // number of slices; 1 for whole_buffer and combine_and_tail
};

// Low 64 coefficients of the polynomial (the x^64 term is implicit).
inline constexpr std::uint64_t crc64_polynomial = 0x42f0e1eba9ea3693ULL;
// x^128 mod P.
inline constexpr std::uint64_t crc64_k128 = 0x05f5c3c7eb52fab6ULL;
// Low 64 bits of floor(x^128 / P); its x^64 term is implicit.
inline constexpr std::uint64_t crc64_mu = 0x578d29d06cc4f872ULL;

// Entry j moves a 16-byte lane forward by d = 16(j+1) bytes: lo = x^(8d) mod P, hi = x^(8d+64) mod P.
struct crc64_fold_entry {
  std::uint64_t lo;
  std::uint64_t hi;
};
extern const crc64_fold_entry crc64_fold_table[8];
// Byte shuffle applied to every 16-byte lane of loaded data: it reverses the lane's bytes, so that
// the first byte becomes the most significant one.
extern const std::uint8_t lane_shuffle_mask[16];

// Pool of the hash kernels: avx2 gives the general registers and the 16 vector registers that
// VEX code can name; avx512_core gives 32 vector registers and the 8 mask registers. Other ids fail.
std::shared_ptr<jit_kernel_register_pool> make_register_pool(jit_isa isa,
                                                             const std::vector<Xbyak::Reg>& excluded);

class buffer_hash_kernel : public jit_generator_base {
 public:
  ~buffer_hash_kernel() override;

  // Emits the code: takes the registers and runs the five sections between prologue and epilogue.
  virtual void buffer_hash_kernel_generate();
  // Generates the code and publishes its entry address.
  virtual void buffer_hash_kernel_create();

  // Runs the generated function on one argument record.
  void run_kernel(buffer_hash_kernel_args& args) const {
    reinterpret_cast<void (*)(buffer_hash_kernel_args*)>(const_cast<void*>(entry_))(&args);
  }
  const void* entry() const { return entry_; }

  // Whether the wide loop multiplies whole registers (vector carry-less multiplication).
  bool vector_clmul;
  const buffer_hash_mode mode;
  // Held only while the code is generated.
  std::shared_ptr<jit_kernel_register_pool> register_pool;
  // Carries the argument record's address once the prologue has run.
  const Xbyak::Reg64 record_reg;
  jit_register_handle src_reg;
  jit_register_handle dst_reg;
  jit_register_handle count_reg;
  jit_register_handle table_reg;
  jit_register_handle scratch_reg;
  jit_register_handle fold16_vec;
  jit_register_handle mask_vec;

 protected:
  buffer_hash_kernel(jit_isa isa, buffer_hash_mode mode);

 private:
  bool wide() const { return vector_bytes == 64; }
  jit_register_handle take_vector() const;

  // The five sections, in the order they run.
  void emit_load_initial_block(const jit_register_handle& state_vec);
  void emit_wide_fold_loop(const jit_register_handle& state_vec);
  void emit_slice_combine(const jit_register_handle& state_vec);
  void emit_lane_fold_loop(const jit_register_handle& state_vec);
  void emit_tail_and_reduce(const jit_register_handle& state_vec);

  // Partial loads: the first min(len, N) bytes at `address` into `target`, zero in the rest, all
  // zero for len <= 0. Never touches a byte past the first len.
  void emit_partial_load_32(const jit_register_handle& target, const Xbyak::Reg64& address,
                            const Xbyak::Reg64& len);
  void emit_partial_load_16(const jit_register_handle& target, const Xbyak::Reg64& address,
                            const Xbyak::Reg64& len);
  void emit_masked_partial_load(const jit_register_handle& target, const Xbyak::Reg64& address,
                                const Xbyak::Reg64& len);

  // Helpers that pick the encoding of the kernel's class.
  void emit_vector_xor(const Xbyak::Xmm& dst, const Xbyak::Xmm& a, const Xbyak::Operand& b);
  void emit_vector_load(const Xbyak::Xmm& dst, const Xbyak::Address& src);
  void emit_vector_store(const Xbyak::Address& dst, const Xbyak::Xmm& src);
  void emit_broadcast_lane(const jit_register_handle& dst, const Xbyak::Address& src);
  void emit_extract_lane(const Xbyak::Xmm& dst, const jit_register_handle& src, int lane);
  // lane ^= clmul00(x, entry) ^ clmul11(x, entry) for fold-table entry j; clobbers x and t.
  void emit_fold_into(const Xbyak::Xmm& lane, const Xbyak::Xmm& x, const Xbyak::Xmm& t, int entry);
  void emit_prefetches(const Xbyak::Reg64& address);

  const void* entry_ = nullptr;
};

class buffer_hash_kernel_avx2 final : public buffer_hash_kernel {
 public:
  explicit buffer_hash_kernel_avx2(buffer_hash_mode mode) : buffer_hash_kernel(jit_isa::avx2, mode) {}
};

class buffer_hash_kernel_avx512 final : public buffer_hash_kernel {
 public:
  explicit buffer_hash_kernel_avx512(buffer_hash_mode mode)
      : buffer_hash_kernel(jit_isa::avx512_core, mode) {}
};

// Build, generate and return a kernel. Fail when the processor lacks carry-less multiplication.
std::shared_ptr<buffer_hash_kernel> make_buffer_hash_kernel_avx2(buffer_hash_mode mode);
std::shared_ptr<buffer_hash_kernel> make_buffer_hash_kernel_avx512(buffer_hash_mode mode);

}  // namespace inferium::host
