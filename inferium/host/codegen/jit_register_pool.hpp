#pragma once
// Register allocation for generators that pick their registers while they generate. One pool may
// be active per thread at a time.

#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inferium::host {

// One bit per register; a set bit means the register is free.
struct jit_register_bitmap {
  std::vector<std::uint32_t> words;
  std::size_t bit_count = 0;

  explicit jit_register_bitmap(std::size_t bits);
  bool is_free(std::size_t index) const { return (words[index / 32] >> (index % 32)) & 1u; }
  void mark_free(std::size_t index) { words[index / 32] |= std::uint32_t{1} << (index % 32); }
  void mark_taken(std::size_t index) { words[index / 32] &= ~(std::uint32_t{1} << (index % 32)); }
};

class jit_register_pool {
 public:
  // General registers are numbered as the processor numbers them (0 rax ... 15 r15); rsp is never
  // handed out. Vector registers are numbered 0 to vector_count - 1. Registers of `excluded` start
  // taken. Fails when a pool is already active on this thread.
  jit_register_pool(const std::vector<Xbyak::Reg>& excluded, std::size_t vector_count);
  virtual ~jit_register_pool();

  jit_register_pool(const jit_register_pool&) = delete;
  jit_register_pool& operator=(const jit_register_pool&) = delete;

  // `index` -1: the lowest free register (fails when none is free). Any other index: that index,
  // which must be in range and free. Marks nothing.
  int require_free(const jit_register_bitmap& bitmap, int index) const;
  void take(jit_register_bitmap& bitmap, int index);
  void release(jit_register_bitmap& bitmap, int index);
  std::size_t count_free(const jit_register_bitmap& bitmap) const;

  // Marks this thread as having an active pool (fails when it already has one) or clears the mark.
  static void set_thread_active(bool active);

  jit_register_bitmap general;
  jit_register_bitmap vector;
};

}  // namespace inferium::host
