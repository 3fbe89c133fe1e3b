#pragma once
// What the catalogue's step classes are configured with and test nodes by: the op handler table
// (one callback per op class), op-kind tests and casts, op-kind records, the configuration
// record of one step class, the element-type code maps of the element-type remap step, and
// typed reads of attribute values by key.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::plugin {

// The callback of a handler table entry: given the node to handle, true when it changed it.
using op_handler = std::function<bool(const std::shared_ptr<graph::node_base>&)>;
using op_handler_table =
    std::map<core::type_info_record, op_handler, transformations::type_info_record_order>;

// Stores a separate copy of the callback under each class record, in list order, replacing an
// earlier callback of the class; the given callback is not changed.
void register_op_handler(op_handler_table& table, const std::vector<core::type_info_record>& records,
                         const op_handler& callback);
// The same for classes named at compile time.
template <typename... Classes>
void register_op_handler(op_handler_table& table, const op_handler& callback) {
  static_assert(sizeof...(Classes) > 0);
  register_op_handler(table, std::vector<core::type_info_record>{Classes::type_info()...}, callback);
}
// The handler of the record's class, or of its nearest ancestor in the table; null when neither
// has one.
const op_handler* find_op_handler(const op_handler_table& table, const core::type_info_record& record);

// True when the node's type record is K's record or has it among its ancestors. A null node is
// not of any kind.
template <typename K>
bool node_is_kind(std::shared_ptr<graph::node_base> node) {
  if (!node) return false;
  return core::type_info_record_is_castable(node->node_type_info(), K::type_info());
}
template <typename K>
bool node_is_kind(const graph::node_base* node) {
  return node != nullptr && core::type_info_record_is_castable(node->node_type_info(), K::type_info());
}

// The node when node_is_kind holds, else empty.
template <typename K>
std::shared_ptr<graph::node_base> shared_node_cast_if_kind(const std::shared_ptr<graph::node_base>& node) {
  return node_is_kind<K>(node) ? node : std::shared_ptr<graph::node_base>();
}

// The node seen as X when its run-time class is X or derives from X (sharing ownership).
template <typename X>
std::shared_ptr<X> dynamic_node_cast(const std::shared_ptr<graph::node_base>& node) {
  return std::dynamic_pointer_cast<X>(node);
}

struct op_kind_entry {
  std::vector<std::uint64_t> wide_values;
  std::vector<std::int32_t> narrow_values;
};

struct op_kind_record {
  core::type_info_record op_class;
  std::uint8_t flag = 0;
  std::vector<op_kind_entry> entries;
  op_handler callback;
};

struct op_kind_list_entry {
  std::uint64_t value = 0;
  std::int32_t count = 1;
};

struct op_kind_list_record {
  core::type_info_record op_class;
  std::uint8_t flag = 0;
  std::vector<op_kind_list_entry> entries;
};

template <typename T>
op_kind_record make_op_kind_record(std::uint8_t flag, const std::vector<op_kind_entry>& entries) {
  return op_kind_record{T::type_info(), flag, entries, op_handler()};
}

// One entry {value, 1} per listed value, in list order.
template <typename T>
op_kind_list_record make_op_kind_list_record(std::uint8_t flag, std::initializer_list<std::uint64_t> values) {
  op_kind_list_record record{T::type_info(), flag, {}};
  record.entries.reserve(values.size());
  for (std::uint64_t v : values) record.entries.push_back({v, 1});
  return record;
}

// Configuration record of the unit-axes reduction removal (catalogue_step_s52): which reductions
// it handles, how many axes, which element types.
struct step_config_record {
  step_config_record(bool first, std::int32_t number, std::vector<std::int32_t> values, bool last)
      : first(first), number(number), values(std::move(values)), last(last) {}
  bool first;
  std::int32_t number;
  std::vector<std::int32_t> values;
  bool last;
};

// Element-type code map of the remap step: pairs inserted in list order, the first value of a
// repeated key kept.
using element_type_code_map = std::unordered_map<std::int32_t, std::int32_t>;
element_type_code_map make_element_type_code_map(
    std::initializer_list<std::pair<std::int32_t, std::int32_t>> pairs);

// Typed reads of the attribute stored under key in the holder. A missing key or a value that
// does not read as the type is a general error naming the key.
float read_attribute_float(const core::property_map& holder, const std::string& key);
std::int32_t read_attribute_int32(const core::property_map& holder, const std::string& key);
std::uintptr_t read_attribute_value(const core::property_map& holder, const std::string& key);
bool read_attribute_bool(const core::property_map& holder, const std::string& key);

}  // namespace inferium::plugin
