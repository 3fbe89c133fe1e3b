#pragma once
// Registers held through handles: a handle owns one register index of a pool for as long as it
// lives, gives it back when released and refuses to be used once the pool is gone. The kernel pool
// adds mask registers for the generators of 64-byte vector code.

#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/host/codegen/jit_register_pool.hpp"

namespace inferium::host {

// A register pool that may also hand out the eight mask registers. Built without a mask table, its
// mask operations fail.
class jit_kernel_register_pool : public jit_register_pool {
 public:
  // `mask_count` 0 builds a pool without mask registers; otherwise the mask table has that many
  // entries, and mask registers among `excluded` start taken.
  jit_kernel_register_pool(const std::vector<Xbyak::Reg>& excluded, std::size_t vector_count,
                           std::size_t mask_count);

  bool has_mask_registers() const { return has_masks_; }
  // Number of free mask registers.
  std::size_t count_free_mask_registers() const;
  // Takes the lowest free mask register for -1, else the given one; returns its index.
  int take_mask_register(int index);
  void release_mask_register(int index);

 private:
  bool has_masks_;
  jit_register_bitmap masks_;
};

enum class jit_register_kind : std::uint8_t { none, general, vector, mask };

// One register of a pool. Empty when default-built or moved from; dead when its pool is gone.
class jit_register_handle {
 public:
  jit_register_handle() = default;
  jit_register_handle(jit_register_handle&& other) noexcept;
  // Returns the register this handle holds to its pool first, then takes over `other`'s.
  jit_register_handle& operator=(jit_register_handle&& other) noexcept;
  jit_register_handle(const jit_register_handle&) = delete;
  jit_register_handle& operator=(const jit_register_handle&) = delete;
  ~jit_register_handle();

  // Whether the handle holds a register of a pool that still exists.
  bool usable() const;
  jit_register_kind kind() const { return kind_; }
  // Width in bits the handle views its register with (64 for general registers).
  int bits() const { return bits_; }

  // Register index; fails for an empty or dead handle. Every accessor below checks the same way.
  int index() const;
  Xbyak::Reg64 gp() const;
  // Vector register views: the handle's own width, and the 16-, 32- and 64-byte views of the index.
  Xbyak::Xmm vec() const;
  Xbyak::Xmm xmm() const;
  Xbyak::Ymm ymm() const;
  Xbyak::Zmm zmm() const;
  Xbyak::Opmask mask() const;
  // Address expression with this general register as its base.
  Xbyak::RegExp address() const;
  // This general register plus another address expression.
  Xbyak::RegExp plus(const Xbyak::RegExp& other) const;

  // Gives the register back while the pool exists; does nothing for an empty or dead handle.
  void release();

 private:
  friend jit_register_handle take_register(const std::shared_ptr<jit_register_pool>& pool,
                                           jit_register_kind kind, int bits, int index);

  void check_kind(jit_register_kind wanted) const;

  jit_register_kind kind_ = jit_register_kind::none;
  int bits_ = 0;
  int index_ = -1;
  std::weak_ptr<jit_register_pool> pool_;
};

// Takes a register of the given kind and width (index -1: the lowest free one) from the pool.
jit_register_handle take_register(const std::shared_ptr<jit_register_pool>& pool, jit_register_kind kind,
                                  int bits, int index);

jit_register_handle take_gp_register(const std::shared_ptr<jit_register_pool>& pool);
jit_register_handle take_xmm_register(const std::shared_ptr<jit_register_pool>& pool);
jit_register_handle take_ymm_register(const std::shared_ptr<jit_register_pool>& pool);
jit_register_handle take_zmm_register(const std::shared_ptr<jit_register_pool>& pool);
// The pool must be a kernel pool with mask registers.
jit_register_handle take_mask_register(const std::shared_ptr<jit_register_pool>& pool, int index = -1);

void release_gp_register(jit_register_handle& handle);
void release_vector_register(jit_register_handle& handle);

}  // namespace inferium::host
