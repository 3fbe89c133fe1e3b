/*
 * Identifies types by name and version, using hashes cached in the records and comparing the texts
 * while either hash is still zero. The parent counts in neither hash, equality nor order; only the
 * cast test follows it. Most free functions just forward to the methods.
 */
#include "inferium/core/type_info.hpp"

#include <cstring>
#include <string_view>

#include "inferium/core/hashing.hpp"

namespace inferium::core {

namespace {
std::string_view text_or_empty(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

std::uint64_t hash_of_text_or_zero(const char* text) {
  return text ? core::fnv1a_64(std::string_view(text)) : 0;
}
}  // namespace

// A nonzero cached hash wins over the texts, so name and version must not change once get_hash has
// run.
std::uint64_t type_info_record::compute_hash() const {
  std::uint64_t cached = hash.load(std::memory_order_relaxed);
  if (cached != 0) return cached;
  return core::hash_combine_values({hash_of_text_or_zero(name), hash_of_text_or_zero(version)});
}

std::uint64_t type_info_record::get_hash() const {
  std::uint64_t cached = hash.load(std::memory_order_relaxed);
  if (cached != 0) return cached;
  cached = compute_hash();
  // Relaxed order is enough, as no other data is published through the hash.
  hash.store(cached, std::memory_order_relaxed);
  return cached;
}

std::string type_info_record::to_text() const {
  std::string out = name ? name : "";
  out += '_';
  if (version) out += version;
  return out;
}

bool type_info_record::is_castable(const type_info_record& target) const {
  // Starts at the record itself, so it is castable to its own type. With C whose parent is B,
  // whose parent is A, C casts to A but A not to C.
  for (const type_info_record* r = this; r != nullptr; r = r->parent) {
    if (type_info_record_equal(*r, target)) return true;
  }
  return false;
}

std::uint64_t type_info_record_hash(const type_info_record& record) { return record.get_hash(); }
std::uint64_t type_info_record_compute_hash(const type_info_record& record) { return record.compute_hash(); }
std::uint64_t type_info_record_hash_uncached(const type_info_record& record) { return record.compute_hash(); }

bool type_info_record_equal(const type_info_record& a, const type_info_record& b) {
  std::uint64_t ha = a.hash.load(std::memory_order_relaxed);
  std::uint64_t hb = b.hash.load(std::memory_order_relaxed);
  // One cached hash is not enough: the texts then decide, and nothing is computed or stored here.
  if (ha != 0 && hb != 0) return ha == hb;
  if (a.name == nullptr || b.name == nullptr) return false;
  if (std::strcmp(a.name, b.name) != 0) return false;
  return text_or_empty(a.version) == text_or_empty(b.version);
}

bool type_info_record_not_equal(const type_info_record& a, const type_info_record& b) {
  return !type_info_record_equal(a, b);
}

// Names decide first, then versions as text: for equal names, version "10" comes before "2", and a
// null version sorts like an empty one.
bool type_info_record_less(const type_info_record& a, const type_info_record& b) {
  if (a.name == nullptr || b.name == nullptr) return false;
  int c = std::strcmp(a.name, b.name);
  if (c != 0) return c < 0;
  // string_view comparison orders bytes as unsigned characters and puts the shorter prefix first.
  return text_or_empty(a.version) < text_or_empty(b.version);
}

std::string type_info_record_to_text(const type_info_record& record) { return record.to_text(); }

bool type_info_record_is_castable(const type_info_record& record, const type_info_record& target) {
  return record.is_castable(target);
}

}  // namespace inferium::core
