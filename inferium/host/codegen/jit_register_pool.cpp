#include "inferium/host/codegen/jit_register_pool.hpp"

#include <bit>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* pool_already_active_message = "a register pool is already active on this thread";
constexpr const char* no_free_register_message = "no free register left in the pool";
constexpr const char* require_out_of_range_message = "requested register index is out of range: ";
constexpr const char* require_taken_before_message = "requested register ";
constexpr const char* require_taken_after_message = " is not free";
constexpr const char* take_out_of_range_message = "register index to take is out of range: ";
constexpr const char* take_not_free_message = "register to take is not free: ";
constexpr const char* release_out_of_range_message = "register index to release is out of range: ";
constexpr const char* release_already_free_message = "register to release is already free: ";
constexpr const char* excluded_out_of_range_message = "excluded register is beyond the pool: ";

constexpr std::size_t general_register_count = 16;
constexpr std::size_t stack_pointer_index = 4;

thread_local bool pool_active = false;

void exclude(jit_register_bitmap& bitmap, std::size_t index) {
  if (index >= bitmap.bit_count) INFERIUM_THROW(excluded_out_of_range_message, index);
  bitmap.mark_taken(index);
}

// An index is in range when it names one of the bitmap's entries; negative indices never do.
bool in_range(const jit_register_bitmap& bitmap, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < bitmap.bit_count;
}

}  // namespace

jit_register_bitmap::jit_register_bitmap(std::size_t bits) : words((bits + 31) / 32, 0), bit_count(bits) {
  for (std::size_t i = 0; i < bits; ++i) mark_free(i);
}

jit_register_pool::jit_register_pool(const std::vector<Xbyak::Reg>& excluded, std::size_t vector_count)
    : general(general_register_count), vector(vector_count) {
  // The exclusions are checked before the thread is marked, so that a rejected list does not leave
  // the thread marked with no pool to clear the mark.
  for (const Xbyak::Reg& reg : excluded) {
    if (reg.isXMM() || reg.isYMM() || reg.isZMM()) {
      exclude(vector, static_cast<std::size_t>(reg.getIdx()));
    } else if (reg.isREG()) {
      exclude(general, static_cast<std::size_t>(reg.getIdx()));
    }
  }
  general.mark_taken(stack_pointer_index);
  set_thread_active(true);
}

jit_register_pool::~jit_register_pool() { set_thread_active(false); }

int jit_register_pool::require_free(const jit_register_bitmap& bitmap, int index) const {
  if (index == -1) {
    for (std::size_t w = 0; w < bitmap.words.size(); ++w) {
      if (bitmap.words[w] != 0) return static_cast<int>(w * 32 + std::countr_zero(bitmap.words[w]));
    }
    INFERIUM_THROW(no_free_register_message);
  }
  if (!in_range(bitmap, index)) INFERIUM_THROW(require_out_of_range_message, index);
  if (!bitmap.is_free(static_cast<std::size_t>(index))) {
    INFERIUM_THROW(require_taken_before_message, index, require_taken_after_message);
  }
  return index;
}

void jit_register_pool::take(jit_register_bitmap& bitmap, int index) {
  if (!in_range(bitmap, index)) INFERIUM_THROW(take_out_of_range_message, index);
  if (!bitmap.is_free(static_cast<std::size_t>(index))) INFERIUM_THROW(take_not_free_message, index);
  bitmap.mark_taken(static_cast<std::size_t>(index));
}

void jit_register_pool::release(jit_register_bitmap& bitmap, int index) {
  if (!in_range(bitmap, index)) INFERIUM_THROW(release_out_of_range_message, index);
  if (bitmap.is_free(static_cast<std::size_t>(index))) INFERIUM_THROW(release_already_free_message, index);
  bitmap.mark_free(static_cast<std::size_t>(index));
}

std::size_t jit_register_pool::count_free(const jit_register_bitmap& bitmap) const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < bitmap.bit_count; ++i) count += bitmap.is_free(i) ? 1 : 0;
  return count;
}

void jit_register_pool::set_thread_active(bool active) {
  if (active) {
    if (pool_active) INFERIUM_THROW(pool_already_active_message);
    pool_active = true;
  } else {
    pool_active = false;
  }
}

}  // namespace inferium::host
