/*
 * Lends registers of a pool to generator code through move-only handles that give them back when
 * released or destroyed. take_register marks a register as taken in the pool's bitmap and records
 * kind, width, index and a weak reference in the handle; the accessors check that state before
 * they build an assembler operand. A handle does not keep its pool alive, so using one after the
 * pool is gone throws, while releasing it then just empties it. Mask registers exist only in the
 * kernel pool, which adds a third bitmap to the general and vector ones.
 */
#include "inferium/host/codegen/jit_register_handle.hpp"

#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* no_mask_table_message = "this register pool has no mask registers";
constexpr const char* no_mask_table_take_message =
    "cannot take a mask register from a pool without mask registers";
constexpr const char* dead_handle_message = "register handle used after its register pool was destroyed";
constexpr const char* empty_handle_message = "register handle used while it holds no register";
constexpr const char* wrong_kind_message = "register handle used as the wrong kind of register";
constexpr const char* null_pool_message = "cannot take a register from a null register pool";
constexpr const char* mask_index_out_of_range_message = "mask register index is out of range: ";

// Every kind other than general maps to the vector bitmap, so callers have to branch off mask
// registers first.
jit_register_bitmap& bitmap_of(jit_register_pool& pool, jit_register_kind kind) {
  return kind == jit_register_kind::general ? pool.general : pool.vector;
}

}  // namespace

jit_kernel_register_pool::jit_kernel_register_pool(const std::vector<Xbyak::Reg>& excluded,
                                                   std::size_t vector_count, std::size_t mask_count)
    : jit_register_pool(excluded, vector_count), has_masks_(mask_count > 0), masks_(mask_count) {
  // Only mask registers are handled in this loop, and they are ignored when the pool has no masks.
  // An index beyond the bitmap throws instead of marking a bit outside it.
  for (const Xbyak::Reg& reg : excluded) {
    if (!reg.isOPMASK() || !has_masks_) continue;
    const auto index = static_cast<std::size_t>(reg.getIdx());
    if (index >= masks_.bit_count) INFERIUM_THROW(mask_index_out_of_range_message, index);
    masks_.mark_taken(index);
  }
}

std::size_t jit_kernel_register_pool::count_free_mask_registers() const {
  // A pool without masks is an error here, not a count of zero.
  if (!has_masks_) INFERIUM_THROW(no_mask_table_message);
  return count_free(masks_);
}

int jit_kernel_register_pool::take_mask_register(int index) {
  if (!has_masks_) INFERIUM_THROW(no_mask_table_take_message);
  // The register taken is the one require_free returns, so callers must use the return value and
  // not their argument.
  const int chosen = require_free(masks_, index);
  take(masks_, chosen);
  return chosen;
}

void jit_kernel_register_pool::release_mask_register(int index) {
  if (!has_masks_) INFERIUM_THROW(no_mask_table_message);
  release(masks_, index);
}

jit_register_handle::jit_register_handle(jit_register_handle&& other) noexcept
    : kind_(other.kind_), bits_(other.bits_), index_(other.index_), pool_(std::move(other.pool_)) {
  // Emptying the source keeps its destructor from giving back a register that now belongs to this
  // handle.
  other.kind_ = jit_register_kind::none;
  other.bits_ = 0;
  other.index_ = -1;
  other.pool_.reset();
}

jit_register_handle& jit_register_handle::operator=(jit_register_handle&& other) noexcept {
  // Without this test, a self-move would release the register and then copy the emptied fields.
  if (this == &other) return *this;
  // The register held so far goes back to its own pool, which may differ from the other handle's
  // pool, before the fields are overwritten.
  release();
  kind_ = other.kind_;
  bits_ = other.bits_;
  index_ = other.index_;
  pool_ = std::move(other.pool_);
  other.kind_ = jit_register_kind::none;
  other.bits_ = 0;
  other.index_ = -1;
  other.pool_.reset();
  return *this;
}

jit_register_handle::~jit_register_handle() { release(); }

bool jit_register_handle::usable() const { return kind_ != jit_register_kind::none && !pool_.expired(); }

void jit_register_handle::release() {
  // The pool is held for the duration of the release, so it cannot go away half-way; a pool that is
  // already gone has nothing to give the register back to.
  if (const std::shared_ptr<jit_register_pool> pool = pool_.lock()) {
    if (kind_ == jit_register_kind::mask) {
      // The unchecked cast holds because take_register creates mask handles only after a
      // dynamic_cast to this type has succeeded.
      static_cast<jit_kernel_register_pool&>(*pool).release_mask_register(index_);
    } else if (kind_ != jit_register_kind::none) {
      pool->release(bitmap_of(*pool, kind_), index_);
    }
  }
  // Clearing the state makes a second release do nothing, so an explicit release followed by the
  // destructor returns the register once.
  pool_.reset();
  kind_ = jit_register_kind::none;
  bits_ = 0;
  index_ = -1;
}

int jit_register_handle::index() const {
  // The empty check comes first because a released handle has also dropped its pool reference, and
  // would otherwise be reported as outliving its pool.
  if (kind_ == jit_register_kind::none) INFERIUM_THROW(empty_handle_message);
  if (pool_.expired()) INFERIUM_THROW(dead_handle_message);
  return index_;
}

void jit_register_handle::check_kind(jit_register_kind wanted) const {
  // Called for its checks alone, so an empty or orphaned handle gets its own message before the
  // kinds are compared.
  index();
  if (kind_ != wanted) INFERIUM_THROW(wrong_kind_message);
}

Xbyak::Reg64 jit_register_handle::gp() const {
  check_kind(jit_register_kind::general);
  return Xbyak::Reg64(index_);
}

Xbyak::Xmm jit_register_handle::vec() const {
  check_kind(jit_register_kind::vector);
  // Returning by value as Xmm keeps the real width, because the assembler stores it in the operand
  // object and not in the type.
  if (bits_ == 512) return Xbyak::Zmm(index_);
  if (bits_ == 256) return Xbyak::Ymm(index_);
  return Xbyak::Xmm(index_);
}

Xbyak::Xmm jit_register_handle::xmm() const {
  // The width the handle was taken with is not consulted: a handle taken as zmm 5 yields xmm5
  // here, the low part of the same register.
  check_kind(jit_register_kind::vector);
  return Xbyak::Xmm(index_);
}

Xbyak::Ymm jit_register_handle::ymm() const {
  check_kind(jit_register_kind::vector);
  return Xbyak::Ymm(index_);
}

Xbyak::Zmm jit_register_handle::zmm() const {
  check_kind(jit_register_kind::vector);
  return Xbyak::Zmm(index_);
}

Xbyak::Opmask jit_register_handle::mask() const {
  check_kind(jit_register_kind::mask);
  return Xbyak::Opmask(index_);
}

Xbyak::RegExp jit_register_handle::address() const { return Xbyak::RegExp(gp()); }

Xbyak::RegExp jit_register_handle::plus(const Xbyak::RegExp& other) const {
  // An x86 address has one base and one index, so `other` can add at most one more register,
  // besides a displacement.
  return Xbyak::RegExp(gp()) + other;
}

jit_register_handle take_register(const std::shared_ptr<jit_register_pool>& pool, jit_register_kind kind,
                                  int bits, int index) {
  if (!pool) INFERIUM_THROW(null_pool_message);
  jit_register_handle handle;
  if (kind == jit_register_kind::mask) {
    // A plain pool fails this cast and throws the same message as a kernel pool created without
    // masks.
    auto* kernel_pool = dynamic_cast<jit_kernel_register_pool*>(pool.get());
    if (kernel_pool == nullptr) INFERIUM_THROW(no_mask_table_take_message);
    handle.index_ = kernel_pool->take_mask_register(index);
  } else {
    jit_register_bitmap& bitmap = bitmap_of(*pool, kind);
    const int chosen = pool->require_free(bitmap, index);
    pool->take(bitmap, chosen);
    handle.index_ = chosen;
  }
  handle.kind_ = kind;
  handle.bits_ = bits;
  // The pool is attached only after the register has been taken, so if an earlier step throws, the
  // handle's destructor has no pool to return anything to.
  handle.pool_ = pool;
  return handle;
}

jit_register_handle take_gp_register(const std::shared_ptr<jit_register_pool>& pool) {
  return take_register(pool, jit_register_kind::general, 64, -1);
}

jit_register_handle take_xmm_register(const std::shared_ptr<jit_register_pool>& pool) {
  return take_register(pool, jit_register_kind::vector, 128, -1);
}

jit_register_handle take_ymm_register(const std::shared_ptr<jit_register_pool>& pool) {
  return take_register(pool, jit_register_kind::vector, 256, -1);
}

jit_register_handle take_zmm_register(const std::shared_ptr<jit_register_pool>& pool) {
  return take_register(pool, jit_register_kind::vector, 512, -1);
}

jit_register_handle take_mask_register(const std::shared_ptr<jit_register_pool>& pool, int index) {
  return take_register(pool, jit_register_kind::mask, 64, index);
}

// The kind is not checked, here or in release_vector_register; the handle itself knows which
// bitmap its register came from.
void release_gp_register(jit_register_handle& handle) { handle.release(); }

void release_vector_register(jit_register_handle& handle) { handle.release(); }

}  // namespace inferium::host
