/*
 * Fills and searches the table that maps op classes to callbacks, builds element-type code maps,
 * and reads typed attributes. Registration stores under the exact class record, while lookup also
 * climbs the parent records. The attribute readers share one template, so they fail in the same
 * way.
 */
#include "inferium/plugin/program_build/op_handler_tables.hpp"

#include <exception>

#include "inferium/core/errors.hpp"

namespace inferium::plugin {
namespace {

template <typename T>
T read_attribute(const core::property_map& holder, const std::string& key) {
  const auto it = holder.find(key);
  if (it == holder.end()) INFERIUM_THROW("The attribute ", key, " is not set");
  try {
    return it->second.as<T>();
  } catch (const std::exception& e) {
    INFERIUM_THROW("The attribute ", key, " cannot be read: ", e.what());
  }
}

}  // namespace

void register_op_handler(op_handler_table& table, const std::vector<core::type_info_record>& records,
                         const op_handler& callback) {
  for (const core::type_info_record& record : records) {
    core::type_info_record_hash(record);
    auto it = table.find(record);
    if (it == table.end()) it = table.emplace(record, op_handler()).first;
    // Each record gets its own copy, so state held inside one class's callback is not shared with
    // another's.
    op_handler copy = callback;
    it->second = std::move(copy);
  }
}

// The result points into the table, so it must not be used after its entry is erased.
const op_handler* find_op_handler(const op_handler_table& table, const core::type_info_record& record) {
  for (const core::type_info_record* r = &record; r != nullptr; r = r->parent) {
    const auto it = table.find(*r);
    // An entry with an empty callback ends the search with null, which lets a class opt out of its
    // ancestor's handler.
    if (it != table.end()) return it->second ? &it->second : nullptr;
  }
  return nullptr;
}

element_type_code_map make_element_type_code_map(
    std::initializer_list<std::pair<std::int32_t, std::int32_t>> pairs) {
  element_type_code_map map;
  map.max_load_factor(1.0f);
  map.rehash(8);
  for (const auto& [from, to] : pairs) map.emplace(from, to);
  return map;
}

float read_attribute_float(const core::property_map& holder, const std::string& key) {
  return read_attribute<float>(holder, key);
}
std::int32_t read_attribute_int32(const core::property_map& holder, const std::string& key) {
  return read_attribute<std::int32_t>(holder, key);
}
// Stored as 64 bits and cast to pointer width.
std::uintptr_t read_attribute_value(const core::property_map& holder, const std::string& key) {
  return static_cast<std::uintptr_t>(read_attribute<std::uint64_t>(holder, key));
}
bool read_attribute_bool(const core::property_map& holder, const std::string& key) {
  return read_attribute<bool>(holder, key);
}

}  // namespace inferium::plugin
