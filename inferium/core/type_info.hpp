#pragma once
// Static run-time type descriptors: every node, step, attribute and value-holder class has one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "inferium/core/export.hpp"

namespace inferium::core {

struct INFERIUM_API type_info_record {
  const char* name = nullptr;
  const char* version = nullptr;
  const type_info_record* parent = nullptr;
  // 0 means not yet computed; concurrent first calls store the same value.
  mutable std::atomic<std::uint64_t> hash{0};

  constexpr type_info_record() = default;
  constexpr type_info_record(const char* n, const char* v, const type_info_record* p)
      : name(n), version(v), parent(p) {}
  type_info_record(const type_info_record& other)
      : name(other.name),
        version(other.version),
        parent(other.parent),
        hash(other.hash.load(std::memory_order_relaxed)) {}
  type_info_record& operator=(const type_info_record&) = delete;

  // Cached hash: computed once and stored.
  std::uint64_t get_hash() const;
  // The hash without storing it (the cached value when there is one).
  std::uint64_t compute_hash() const;
  std::string to_text() const;
  bool is_castable(const type_info_record& target) const;
};

INFERIUM_API std::uint64_t type_info_record_hash(const type_info_record& record);
INFERIUM_API std::uint64_t type_info_record_compute_hash(const type_info_record& record);
INFERIUM_API std::uint64_t type_info_record_hash_uncached(const type_info_record& record);
INFERIUM_API bool type_info_record_equal(const type_info_record& a, const type_info_record& b);
INFERIUM_API bool type_info_record_not_equal(const type_info_record& a, const type_info_record& b);
INFERIUM_API bool type_info_record_less(const type_info_record& a, const type_info_record& b);
INFERIUM_API std::string type_info_record_to_text(const type_info_record& record);
INFERIUM_API bool type_info_record_is_castable(const type_info_record& record,
                                               const type_info_record& target);

inline bool operator==(const type_info_record& a, const type_info_record& b) {
  return type_info_record_equal(a, b);
}
inline bool operator<(const type_info_record& a, const type_info_record& b) {
  return type_info_record_less(a, b);
}

// Hash functor for containers keyed by records.
struct INFERIUM_API type_info_record_hasher {
  std::size_t operator()(const type_info_record& record) const {
    return static_cast<std::size_t>(type_info_record_hash_uncached(record));
  }
};

}  // namespace inferium::core
