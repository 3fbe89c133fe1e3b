/*
 * Keeps a registered type in four containers at once: an ordered set of records, two name maps
 * (exact and upper-cased) and a hash map from record to factory. Insertion updates all four;
 * creation by name goes from upper-cased key to record to factory. Nothing here takes the mutex,
 * so whoever fills a set must hold it.
 */
#include "inferium/ops/framework/op_set.hpp"

#include <locale>
#include <memory>
#include <utility>

namespace inferium::ops {

namespace {

constexpr std::size_t initial_factory_buckets = 8;

// Records cannot be assigned (their hash is an atomic word), so a mapped record is replaced by
// destroying it and constructing the new copy in its place.
void replace_record(core::type_info_record& slot, const core::type_info_record& record) {
  // With one and the same object, destroying the slot would also destroy the source of the copy.
  if (&slot == &record) return;
  std::destroy_at(&slot);
  std::construct_at(&slot, record);
}

void store_record(op_set::record_map& map, std::string key, const core::type_info_record& record) {
  // For an existing key, try_emplace leaves the mapped record untouched, so the replacement has to
  // follow.
  auto [it, inserted] = map.try_emplace(std::move(key), record);
  if (!inserted) replace_record(it->second, record);
}

}  // namespace

std::string op_set_name_key(const std::string& name) {
  // The global locale is read anew on each call, so stored keys match later lookups only while it
  // upper-cases the name alike.
  const std::locale locale;
  const auto& facet = std::use_facet<std::ctype<char>>(locale);
  std::string key(name);
  for (char& c : key) c = facet.toupper(c);
  return key;
}

op_set::op_set() : factories_(initial_factory_buckets) { factories_.max_load_factor(1.0f); }

op_set::op_set(const std::string& name) : factories_(initial_factory_buckets), name_(name) {
  factories_.max_load_factor(1.0f);
}

op_set::~op_set() = default;

op_set& op_set::operator=(const op_set& other) {
  if (this == &other) return *this;
  // Copies are made first, so a failed copy leaves this set as it was.
  factory_map factories(other.factories_);
  std::string name(other.name_);
  record_set types(other.types_);
  record_map by_name(other.by_name_);
  record_map by_key(other.by_key_);
  factories_.swap(factories);
  name_.swap(name);
  types_.swap(types);
  by_name_.swap(by_name);
  by_key_.swap(by_key);
  return *this;
}

void op_set::insert(const std::string& name, const core::type_info_record& record, op_factory factory) {
  // Two versions of one name give two entries here but one in each name map, where the later
  // registration wins; the earlier factory is then reached through factory_at.
  types_.insert(record);
  store_record(by_name_, name, record);
  store_record(by_key_, op_set_name_key(name), record);
  factories_[record] = std::move(factory);
}

const op_factory& op_set::factory_at(const core::type_info_record& record) const {
  return factories_.at(record);
}

std::unique_ptr<graph::node_base> op_set::create_ignoring_case(const std::string& name) const {
  const core::type_info_record* record = find_ignoring_case(name);
  if (record == nullptr) return nullptr;
  // The mapped record is a copy, so its factory is found by equality, not by address.
  return factory_at(*record)();
}

const core::type_info_record* op_set::find_by_name(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

const core::type_info_record* op_set::find_ignoring_case(const std::string& name) const {
  auto it = by_key_.find(op_set_name_key(name));
  return it == by_key_.end() ? nullptr : &it->second;
}

}  // namespace inferium::ops
