/*
 * Generates at run time the machine code of the buffer-hash kernels, which treat the data as a
 * polynomial, first bit highest, and reduce it modulo P. Generation runs the same five sections
 * for each mode, and a section emits nothing in modes it does not serve. The sections pass on a
 * running state in one vector register and share the source pointer and the count of bytes left.
 * Slice kernels end by storing an unreduced state; the combining kernel merges two such states,
 * takes in the remaining bytes and reduces to 64 bits, as the whole-buffer kernel does alone.
 */
#include "inferium/host/codegen/buffer_hash_kernel.hpp"

#include <array>
#include <cstddef>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

using Xbyak::Label;
using namespace Xbyak::util;

constexpr const char* no_clmul_message =
    "the buffer-hash kernels need carry-less multiplication (PCLMULQDQ), which this processor lacks";
constexpr const char* bad_pool_isa_message =
    "buffer-hash register pools exist for instruction sets 3 and 5, got ";
constexpr const char* bad_mode_message = "unknown buffer-hash kernel mode ";
constexpr const char* null_entry_condition = "generated buffer-hash code has an entry address";

// Vector registers that VEX-encoded (AVX2) code can name, and all of them for EVEX code.
constexpr std::size_t avx2_vector_registers = 16;
constexpr std::size_t avx512_vector_registers = 32;
constexpr std::size_t avx512_mask_registers = 8;

// x^k mod P, most significant coefficient first.
constexpr std::uint64_t x_power_mod_p(unsigned k) {
  // Multiplies by x once per round: when the x^63 coefficient is shifted out, the resulting x^64
  // is replaced by the polynomial's lower terms. Up to k = 63 the result is the single bit k, and
  // k = 64 gives crc64_polynomial itself.
  std::uint64_t r = 1;
  for (unsigned i = 0; i < k; ++i) r = (r << 1) ^ ((r >> 63) != 0 ? crc64_polynomial : 0);
  return r;
}

// Entry j moves a 128-bit state past d = 16 * (j + 1) bytes: its low half is multiplied by x^(8d)
// and its high half, which stands 64 powers higher, by x^(8d + 64). Entry 0 thus holds x^128 and
// x^192; entry 7, for 128 bytes, is the longest step used, two 64-byte vectors.
constexpr std::array<crc64_fold_entry, 8> make_fold_table() {
  std::array<crc64_fold_entry, 8> table{};
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned d = 16 * (j + 1);
    table[j] = {x_power_mod_p(8 * d), x_power_mod_p(8 * d + 64)};
  }
  return table;
}

constexpr std::array<crc64_fold_entry, 8> fold_table_values = make_fold_table();
static_assert(fold_table_values[0].lo == crc64_k128);

constexpr std::int32_t record_field(std::size_t offset) { return static_cast<std::int32_t>(offset); }

constexpr std::int32_t src_field = record_field(offsetof(buffer_hash_kernel_args, src));
constexpr std::int32_t dst_field = record_field(offsetof(buffer_hash_kernel_args, dst));
constexpr std::int32_t table_field = record_field(offsetof(buffer_hash_kernel_args, fold_table));
constexpr std::int32_t partials_field = record_field(offsetof(buffer_hash_kernel_args, partials));
constexpr std::int32_t count_field = record_field(offsetof(buffer_hash_kernel_args, count));
constexpr std::int32_t total_field = record_field(offsetof(buffer_hash_kernel_args, total));
constexpr std::int32_t slices_field = record_field(offsetof(buffer_hash_kernel_args, slices));

}  // namespace

alignas(64) const crc64_fold_entry crc64_fold_table[8] = {
    fold_table_values[0], fold_table_values[1], fold_table_values[2], fold_table_values[3],
    fold_table_values[4], fold_table_values[5], fold_table_values[6], fold_table_values[7]};

// Reverses the 16 bytes of a lane, so that the first byte in memory becomes the most significant
// one, as the polynomial order needs. Generated code holds this array's address as a constant, so
// the array must outlive every kernel.
alignas(16) const std::uint8_t lane_shuffle_mask[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

std::shared_ptr<jit_kernel_register_pool> make_register_pool(jit_isa isa,
                                                             const std::vector<Xbyak::Reg>& excluded) {
  switch (isa) {
    case jit_isa::avx2:
      return std::make_shared<jit_kernel_register_pool>(excluded, avx2_vector_registers, 0);
    case jit_isa::avx512_core:
      return std::make_shared<jit_kernel_register_pool>(excluded, avx512_vector_registers,
                                                        avx512_mask_registers);
    default:
      INFERIUM_THROW(bad_pool_isa_message, static_cast<int>(isa));
  }
}

// Emits no code yet, only checks the mode and the processor. Carry-less multiplication is
// required, while its whole-vector form is optional and merely chooses between two loops that
// compute the same states.
buffer_hash_kernel::buffer_hash_kernel(jit_isa isa, buffer_hash_mode mode)
    : jit_generator_base(isa, nullptr, default_code_bytes), vector_clmul(false), mode(mode), record_reg(rcx) {
  const auto mode_value = static_cast<std::int32_t>(mode);
  if (mode_value < 0 || mode_value > 3) INFERIUM_THROW(bad_mode_message, mode_value);
  if (!jit_isa_supported(jit_isa::pclmulqdq)) INFERIUM_THROW(no_clmul_message);
  vector_clmul = jit_isa_supported(jit_isa::vpclmulqdq);
}

buffer_hash_kernel::~buffer_hash_kernel() {
  mask_vec.release();
  fold16_vec.release();
  scratch_reg.release();
  table_reg.release();
  count_reg.release();
  dst_reg.release();
  src_reg.release();
  register_pool.reset();
}

jit_register_handle buffer_hash_kernel::take_vector() const {
  return wide() ? take_zmm_register(register_pool) : take_ymm_register(register_pool);
}

void buffer_hash_kernel::buffer_hash_kernel_create() {
  buffer_hash_kernel_generate();
  finish_generation();
  entry_ = getCode();
  INFERIUM_CHECK(entry_ != nullptr, null_entry_condition);
}

void buffer_hash_kernel::buffer_hash_kernel_generate() {
  // Some registers must not be handed out by the pool: rcx holds the argument record, which later
  // sections still read, rsp is the stack pointer, and k0 as a write mask means no masking.
  register_pool = make_register_pool(wide() ? jit_isa::avx512_core : jit_isa::avx2, {rax, rcx, rsp, rdi, k0});
  try {
    src_reg = take_gp_register(register_pool);
    dst_reg = take_gp_register(register_pool);
    count_reg = take_gp_register(register_pool);
    table_reg = take_gp_register(register_pool);
    scratch_reg = take_gp_register(register_pool);
    fold16_vec = take_vector();
    mask_vec = take_vector();
    jit_register_handle state_vec = take_vector();

    emit_preamble();
    using section = void (buffer_hash_kernel::*)(const jit_register_handle&);
    // The order follows the data: first block, whole vectors, slice states, whole lanes, tail.
    // Each section relies on the state, source pointer and count left by those before it.
    const section sections[] = {
        &buffer_hash_kernel::emit_load_initial_block, &buffer_hash_kernel::emit_wide_fold_loop,
        &buffer_hash_kernel::emit_slice_combine, &buffer_hash_kernel::emit_lane_fold_loop,
        &buffer_hash_kernel::emit_tail_and_reduce};
    for (section emit : sections) {
      state_vec.index();  // fails when the pool is gone
      (this->*emit)(state_vec);
    }
    emit_postamble();
    // Dropping the pool first leaves every handle dead, so the release below gives nothing back.
    register_pool.reset();
    state_vec.release();
  } catch (...) {
    // Clear the thread's pool mark, so that a later generation on this thread can run.
    register_pool.reset();
    throw;
  }
}

// --- helpers ---

void buffer_hash_kernel::emit_vector_xor(const Xbyak::Xmm& dst, const Xbyak::Xmm& a,
                                         const Xbyak::Operand& b) {
  // AVX-512 has no 512-bit vpxor or vmovdqu; its forms name an element size, which makes no
  // difference without a mask.
  if (wide()) {
    vpxorq(dst, a, b);
  } else {
    vpxor(dst, a, b);
  }
}

void buffer_hash_kernel::emit_vector_load(const Xbyak::Xmm& dst, const Xbyak::Address& src) {
  if (wide()) {
    vmovdqu64(dst, src);
  } else {
    vmovdqu(dst, src);
  }
}

void buffer_hash_kernel::emit_vector_store(const Xbyak::Address& dst, const Xbyak::Xmm& src) {
  if (wide()) {
    vmovdqu64(dst, src);
  } else {
    vmovdqu(dst, src);
  }
}

void buffer_hash_kernel::emit_broadcast_lane(const jit_register_handle& dst, const Xbyak::Address& src) {
  if (wide()) {
    vbroadcasti64x2(dst.zmm(), src);
  } else {
    vbroadcasti128(dst.ymm(), src);
  }
}

void buffer_hash_kernel::emit_extract_lane(const Xbyak::Xmm& dst, const jit_register_handle& src, int lane) {
  if (wide()) {
    vextracti64x2(dst, src.zmm(), static_cast<std::uint8_t>(lane));
  } else {
    vextracti128(dst, src.ymm(), static_cast<std::uint8_t>(lane));
  }
}

void buffer_hash_kernel::emit_fold_into(const Xbyak::Xmm& lane, const Xbyak::Xmm& x, const Xbyak::Xmm& t,
                                        int entry) {
  // Adds x, moved ahead by 16 * (entry + 1) bytes, to lane: low half times low constant and high
  // half times high constant, products that fit 128 bits and need no reduction here. The low
  // product comes first because the second instruction overwrites x; the caller loses both x and
  // t. Entry 0 is at hand in a register, the others are read from the table.
  if (entry == 0) {
    const Xbyak::Xmm fold16 = fold16_vec.xmm();
    vpclmulqdq(t, x, fold16, 0x00);
    vpclmulqdq(x, x, fold16, 0x11);
  } else {
    const Xbyak::RegExp entry_address = table_reg.plus(Xbyak::RegExp(16 * entry));
    vpclmulqdq(t, x, ptr[entry_address], 0x00);
    vpclmulqdq(x, x, ptr[entry_address], 0x11);
  }
  emit_vector_xor(lane, lane, t);
  emit_vector_xor(lane, lane, x);
}

void buffer_hash_kernel::emit_prefetches(const Xbyak::Reg64& address) {
  // Prefetches are hints that do not fault, so near the last blocks they may point past the end of
  // the buffer.
  prefetcht2(ptr[address + 4096]);
  prefetcht1(ptr[address + 1024]);
  prefetcht0(ptr[address + 64]);
}

// --- partial loads ---

void buffer_hash_kernel::emit_partial_load_32(const jit_register_handle& target, const Xbyak::Reg64& address,
                                              const Xbyak::Reg64& len) {
  const Xbyak::Ymm y = target.ymm();
  const Xbyak::Xmm x = target.xmm();
  Label full;
  Label below16;
  Label exchange_back;
  Label done;
  // Lengths are compared as signed numbers: from 32 up a full load, at zero or below an all-zero
  // vector, and in between exactly len bytes are read, with zeros behind them.
  cmp(len, 32);
  jge(full, T_NEAR);
  vpxor(y, y, y);
  cmp(len, 16);
  jl(below16, T_NEAR);
  vmovdqu(x, ptr[address]);  // the 16-byte VEX load clears the upper lane
  cmp(len, 16);
  je(done, T_NEAR);
  // Bytes 16 and up go to the upper lane: insert them into the low lane while the lanes are exchanged.
  // The legacy byte insert leaves the upper lane as it is.
  vperm2i128(y, y, y, 1);
  // With len = 18, bytes 16 and 17 are inserted and the test at i = 2 leaves the loop. Fifteen
  // steps suffice, since len is below 32 here.
  for (int i = 0; i < 15; ++i) {
    cmp(len, 16 + i);
    jle(exchange_back, T_NEAR);
    pinsrb(x, ptr[address + 16 + i], static_cast<std::uint8_t>(i));
  }
  L(exchange_back);
  vperm2i128(y, y, y, 1);
  jmp(done, T_NEAR);
  L(below16);
  for (int i = 0; i < 15; ++i) {
    cmp(len, i);
    jle(done, T_NEAR);
    pinsrb(x, ptr[address + i], static_cast<std::uint8_t>(i));
  }
  jmp(done, T_NEAR);
  L(full);
  vmovdqu(y, ptr[address]);
  L(done);
}

void buffer_hash_kernel::emit_partial_load_16(const jit_register_handle& target, const Xbyak::Reg64& address,
                                              const Xbyak::Reg64& len) {
  const Xbyak::Xmm x = target.xmm();
  Label partial;
  Label done;
  cmp(len, 16);
  jl(partial, T_NEAR);
  vmovdqu(x, ptr[address]);
  jmp(done, T_NEAR);
  L(partial);
  vpxor(x, x, x);
  for (int i = 0; i < 15; ++i) {
    cmp(len, i);
    jle(done, T_NEAR);
    pinsrb(x, ptr[address + i], static_cast<std::uint8_t>(i));
  }
  L(done);
}

void buffer_hash_kernel::emit_masked_partial_load(const jit_register_handle& target,
                                                  const Xbyak::Reg64& address, const Xbyak::Reg64& len) {
  const Xbyak::Reg64 scratch = scratch_reg.gp();
  const jit_register_handle mask = take_mask_register(register_pool);
  Label load;
  // scratch = all ones for len >= 64, the low len bits for 0 < len < 64, and 0 for len <= 0. The bit
  // test-and-set form keeps the kernel free of BMI2 instructions.
  mov(scratch, -1);
  cmp(len, 63);
  jg(load, T_NEAR);
  xor_(scratch, scratch);
  cmp(len, 0);
  jle(load, T_NEAR);
  // For len = 5 this sets bit 5, giving 32, and the decrement leaves 31, the low five bits.
  bts(scratch, len);
  dec(scratch);
  L(load);
  kmovq(mask.mask(), scratch);
  // Bytes outside the mask are neither read nor faulted on.
  vmovdqu8(target.zmm() | mask.mask() | T_z, ptr[address]);
}

// --- section 1: first block, constants ---

void buffer_hash_kernel::emit_load_initial_block(const jit_register_handle& state_vec) {
  const Xbyak::Reg64 src = src_reg.gp();
  const Xbyak::Reg64 count = count_reg.gp();
  const Xbyak::Reg64 scratch = scratch_reg.gp();
  mov(src, qword[record_reg + src_field]);
  mov(dst_reg.gp(), qword[record_reg + dst_field]);
  mov(table_reg.gp(), qword[record_reg + table_field]);
  mov(count, qword[record_reg + count_field]);

  emit_broadcast_lane(fold16_vec, ptr[table_reg.address()]);
  mov(scratch, reinterpret_cast<std::uintptr_t>(lane_shuffle_mask));
  emit_broadcast_lane(mask_vec, ptr[scratch]);

  const Xbyak::Xmm state = state_vec.vec();
  if (mode == buffer_hash_mode::whole_buffer || mode == buffer_hash_mode::first_slice) {
    // The first block is XORed with {all ones, total byte count} in its polynomial order.
    const jit_register_handle first = take_xmm_register(register_pool);
    // The count separates buffers that pad to the same block, such as three bytes and the same
    // three with a zero after them. It is the size of the whole buffer, in a slice too. Both
    // halves are in `first` before the load because the masked load overwrites scratch.
    mov(scratch, qword[record_reg + total_field]);
    vmovq(first.xmm(), scratch);
    mov(scratch, -1);
    vpinsrq(first.xmm(), first.xmm(), scratch, 1);
    if (wide()) {
      emit_masked_partial_load(state_vec, src, count);
    } else {
      emit_partial_load_32(state_vec, src, count);
    }
    vpshufb(state, state, mask_vec.vec());
    // The legacy encoding changes lane 0 only and leaves the other lanes as loaded.
    pxor(state_vec.xmm(), first.xmm());
    // Only lane 0 counts as consumed so far: if the wide loop is skipped, the lane loop reads the
    // following bytes again from here. Slice kernels leave src at their block, where their stride
    // starts.
    if (mode == buffer_hash_mode::whole_buffer) add(src, 16);
  } else if (mode == buffer_hash_mode::other_slice) {
    emit_vector_load(state, ptr[src]);
    vpshufb(state, state, mask_vec.vec());
  }
  // This reaches zero or less for buffers of up to 16 bytes; the later signed comparisons then
  // lead straight to the reduction.
  if (mode != buffer_hash_mode::combine_and_tail) sub(count, 16);
}

// --- section 2: the wide loop over whole vectors ---

void buffer_hash_kernel::emit_wide_fold_loop(const jit_register_handle& state_vec) {
  if (mode == buffer_hash_mode::combine_and_tail) return;
  const bool sliced = mode != buffer_hash_mode::whole_buffer;
  const int vlen = static_cast<int>(vector_bytes);
  const int lanes = vlen / 16;
  const Xbyak::Reg64 src = src_reg.gp();
  const Xbyak::Reg64 count = count_reg.gp();
  const Xbyak::Reg64 dst = dst_reg.gp();

  Label end_section;
  Label loop;
  // Since 16 was already taken off, this asks for at least two whole vectors, 64 bytes under AVX2
  // and 128 under AVX-512.
  cmp(count, 2 * vlen - 16);
  if (sliced) {
    // A slice of a single block has its state from the first load: store it as the slice's result.
    Label run;
    jge(run, T_NEAR);
    emit_vector_store(ptr[dst], state_vec.vec());
    jmp(end_section, T_NEAR);
    L(run);
  } else {
    jl(end_section, T_NEAR);
  }

  const jit_register_handle data = take_vector();
  const jit_register_handle acc = take_vector();
  const jit_register_handle product = take_vector();
  const jit_register_handle constants = take_vector();
  const jit_register_handle lane16 = take_xmm_register(register_pool);
  jit_register_handle extra1;
  jit_register_handle extra2;
  jit_register_handle stride;
  if (wide()) {
    extra1 = take_xmm_register(register_pool);
    extra2 = take_xmm_register(register_pool);
  }
  if (sliced) {
    stride = take_gp_register(register_pool);
    mov(stride.gp(), qword[record_reg + slices_field]);
    // The stride is slices * VLEN, 2 * 32 = 64 bytes under AVX2. The fold distance chosen below is
    // fixed at two vectors, so the record of a slice kernel must say two slices.
    shl(stride.gp(), vlen == 64 ? 6 : 5);
  }

  // Fold distance: one vector for the whole buffer; two vectors (the next block of the same slice)
  // for the slices.
  const int entry = sliced ? 2 * lanes - 1 : lanes - 1;
  emit_broadcast_lane(constants, ptr[table_reg.plus(Xbyak::RegExp(16 * entry))]);
  if (wide()) {
    vmovdqa64(acc.zmm(), state_vec.zmm());
  } else {
    vmovdqa(acc.ymm(), state_vec.ymm());
  }

  // The 16-byte registers that hold lanes 0..L-1 of the accumulator when the lanes are folded one by one.
  std::array<Xbyak::Xmm, 4> lane_regs = {acc.xmm(), state_vec.xmm(), state_vec.xmm(), state_vec.xmm()};
  if (wide()) lane_regs = {acc.xmm(), extra1.xmm(), extra2.xmm(), state_vec.xmm()};
  const auto split_accumulator = [&] {
    for (int k = 1; k < lanes; ++k) emit_extract_lane(lane_regs[static_cast<std::size_t>(k)], acc, k);
  };
  // Without whole-vector multiplication the lanes live in separate registers during the loop. They
  // must be taken out before it, because the first write to acc's low 16 bytes clears the lanes
  // above.
  if (!vector_clmul) split_accumulator();

  if (sliced) {
    add(src, stride.gp());
  } else {
    add(src, vlen - 16);
  }
  emit_prefetches(src);
  // Takes off the vector already held and the one about to be read, so that the sign after each
  // pass tells whether another whole vector remains. With 100 bytes under AVX2, count goes from 84
  // to 36; two passes read bytes 32 to 63 and 64 to 95, leaving 4 and then -28, and adding 32 back
  // gives the 4 bytes left for the later sections.
  sub(count, 2 * vlen - 16);

  align(16);
  L(loop);
  emit_vector_load(data.vec(), ptr[src]);
  vpshufb(data.vec(), data.vec(), mask_vec.vec());
  if (sliced) {
    add(src, stride.gp());
  } else {
    add(src, vlen);
  }
  emit_prefetches(src);
  if (vector_clmul) {
    // Each lane is multiplied by the same pair of constants and the new block is added on. The low
    // product is made first, since the second multiplication overwrites acc.
    vpclmulqdq(product.vec(), acc.vec(), constants.vec(), 0x00);
    vpclmulqdq(acc.vec(), acc.vec(), constants.vec(), 0x11);
    emit_vector_xor(product.vec(), product.vec(), data.vec());
    emit_vector_xor(acc.vec(), acc.vec(), product.vec());
  } else {
    for (int k = 0; k < lanes; ++k) {
      const Xbyak::Xmm lane = lane_regs[static_cast<std::size_t>(k)];
      Xbyak::Xmm data_lane = data.xmm();
      if (k > 0) {
        emit_extract_lane(lane16.xmm(), data, k);
        data_lane = lane16.xmm();
      }
      vpclmulqdq(product.xmm(), lane, constants.xmm(), 0x00);
      vpclmulqdq(lane, lane, constants.xmm(), 0x11);
      vpxor(product.xmm(), product.xmm(), data_lane);
      vpxor(lane, lane, product.xmm());
    }
  }
  sub(count, vlen);
  jge(loop);
  add(count, vlen);

  if (sliced) {
    if (vector_clmul) {
      emit_vector_store(ptr[dst], acc.vec());
    } else {
      // Lane k goes to byte 16 * k, the layout that a whole-vector store gives, so the combining
      // kernel reads both alike.
      for (int k = 0; k < lanes; ++k) vmovdqu(ptr[dst + 16 * k], lane_regs[static_cast<std::size_t>(k)]);
    }
  } else {
    if (vector_clmul) split_accumulator();
    // Lane L-1 is already in lane 0 of the state; fold the lower lanes onto it.
    const Xbyak::Xmm state = state_vec.xmm();
    for (int k = 0; k + 1 < lanes; ++k) {
      // Lane k stands lanes - 1 - k lanes before the last one; under AVX-512 lane 0 is 48 bytes
      // ahead of it and takes entry 2.
      emit_fold_into(state, lane_regs[static_cast<std::size_t>(k)], product.xmm(), lanes - 2 - k);
    }
  }
  L(end_section);
}

// --- section 3: the slices' states ---

void buffer_hash_kernel::emit_slice_combine(const jit_register_handle& state_vec) {
  if (mode != buffer_hash_mode::combine_and_tail) return;
  const Xbyak::Reg64 partials = scratch_reg.gp();
  // The two states lie side by side, slice 0 first, like the last two vectors of one run: 4 lanes
  // under AVX2, 8 under AVX-512. The last lane is the starting state and the earlier ones are
  // folded onto it; lane 0 of 8 uses entry 6, a distance of 112 bytes.
  const int partial_lanes = 2 * static_cast<int>(vector_bytes) / 16;
  mov(partials, qword[record_reg + partials_field]);
  prefetcht0(ptr[partials + 1024]);
  const Xbyak::Xmm state = state_vec.xmm();
  const jit_register_handle x = take_xmm_register(register_pool);
  const jit_register_handle t = take_xmm_register(register_pool);
  emit_vector_load(state, ptr[partials + 16 * (partial_lanes - 1)]);
  for (int k = 0; k + 1 < partial_lanes; ++k) {
    emit_vector_load(x.xmm(), ptr[partials + 16 * k]);
    emit_fold_into(state, x.xmm(), t.xmm(), partial_lanes - 2 - k);
  }
}

// --- section 4: whole 16-byte lanes ---

void buffer_hash_kernel::emit_lane_fold_loop(const jit_register_handle& state_vec) {
  if (mode != buffer_hash_mode::whole_buffer && mode != buffer_hash_mode::combine_and_tail) return;
  const Xbyak::Reg64 src = src_reg.gp();
  const Xbyak::Reg64 count = count_reg.gp();
  const Xbyak::Xmm state = state_vec.xmm();
  const Xbyak::Xmm fold16 = fold16_vec.xmm();
  const jit_register_handle x = take_xmm_register(register_pool);
  const jit_register_handle t = take_xmm_register(register_pool);
  Label skip;
  Label loop;
  // Takes what the wide loop left, or the rest of a buffer too short for it, and ends with fewer
  // than 16 bytes to go.
  cmp(count, 16);
  jl(skip, T_NEAR);
  L(loop);
  vmovdqu(x.xmm(), ptr[src]);
  vpshufb(x.xmm(), x.xmm(), mask_vec.xmm());
  vpclmulqdq(t.xmm(), state, fold16, 0x00);
  vpclmulqdq(state, state, fold16, 0x11);
  emit_vector_xor(state, state, t.xmm());
  emit_vector_xor(state, state, x.xmm());
  add(src, 16);
  sub(count, 16);
  cmp(count, 16);
  jge(loop);
  L(skip);
}

// --- section 5: the last partial lane and the reduction to 64 bits ---

void buffer_hash_kernel::emit_tail_and_reduce(const jit_register_handle& state_vec) {
  if (mode != buffer_hash_mode::whole_buffer && mode != buffer_hash_mode::combine_and_tail) return;
  const Xbyak::Reg64 src = src_reg.gp();
  const Xbyak::Reg64 count = count_reg.gp();
  const Xbyak::Reg64 scratch = scratch_reg.gp();
  const Xbyak::Xmm s = state_vec.xmm();
  const Xbyak::Xmm fold16 = fold16_vec.xmm();
  const jit_register_handle x = take_xmm_register(register_pool);
  const jit_register_handle t = take_xmm_register(register_pool);
  const jit_register_handle b = take_xmm_register(register_pool);
  const jit_register_handle c = take_xmm_register(register_pool);

  Label reduce;
  cmp(count, 0);
  jle(reduce, T_NEAR);
  if (wide()) {
    emit_masked_partial_load(x, src, count);
  } else {
    emit_partial_load_16(x, src, count);
  }
  vpshufb(x.xmm(), x.xmm(), mask_vec.xmm());
  vpclmulqdq(t.xmm(), s, fold16, 0x00);
  vpclmulqdq(s, s, fold16, 0x11);
  emit_vector_xor(t.xmm(), t.xmm(), x.xmm());
  emit_vector_xor(s, s, t.xmm());

  L(reduce);
  // S.hi * x^128 + S.lo * x^64 with x^128 = K128 mod P: a 128-bit value congruent to S * x^64.
  mov(scratch, crc64_k128);
  vmovq(t.xmm(), scratch);
  // The selector 0x01 multiplies the state's high half by the constant's low half. The byte shift
  // then drops that high half and moves the low half up, which multiplies it by x^64.
  vpclmulqdq(t.xmm(), s, t.xmm(), 0x01);
  vpslldq(s, s, 8);
  emit_vector_xor(s, s, t.xmm());
  // Barrett reduction: q = floor(S.hi * (x^64 + MU) / x^64), then S - q * P.
  mov(scratch, crc64_mu);
  vmovq(c.xmm(), scratch);
  vpclmulqdq(t.xmm(), s, c.xmm(), 0x01);
  mov(scratch, 0);
  // MU and P are stored without their x^64 terms. Clearing the low half gives S.hi * x^64, the
  // share of the missing term, and the same is done below for q.
  vpinsrq(b.xmm(), s, scratch, 0);
  emit_vector_xor(t.xmm(), t.xmm(), b.xmm());
  vpinsrq(b.xmm(), t.xmm(), scratch, 0);
  mov(scratch, crc64_polynomial);
  vpinsrq(c.xmm(), c.xmm(), scratch, 1);
  vpclmulqdq(t.xmm(), t.xmm(), c.xmm(), 0x11);
  emit_vector_xor(t.xmm(), t.xmm(), b.xmm());
  emit_vector_xor(s, s, t.xmm());
  // The high half has cancelled to zero; the low half is the remainder, and these eight bytes are
  // the kernel's whole output.
  vpextrq(qword[dst_reg.address()], s, 0);
}

// --- factories ---

std::shared_ptr<buffer_hash_kernel> make_buffer_hash_kernel_avx2(buffer_hash_mode mode) {
  auto kernel = std::make_shared<buffer_hash_kernel_avx2>(mode);
  kernel->buffer_hash_kernel_create();
  return kernel;
}

std::shared_ptr<buffer_hash_kernel> make_buffer_hash_kernel_avx512(buffer_hash_mode mode) {
  auto kernel = std::make_shared<buffer_hash_kernel_avx512>(mode);
  kernel->buffer_hash_kernel_create();
  return kernel;
}

}  // namespace inferium::host
