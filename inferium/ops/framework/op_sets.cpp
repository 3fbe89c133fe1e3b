/*
 * Builds a set from the operation table when its getter is first called and returns the same
 * object afterwards. A run-time number goes through op_set_by_number to all_getters, which holds
 * one getter per set. The getter takes its object from op_set_storage and has build_op_set
 * register the matching rows in it.
 */
#include "inferium/ops/framework/op_sets.hpp"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

namespace {

constexpr const char* set_number_message = "operation sets are numbered from 1 to 16, not ";

// The set object of K, constructed on first use: with its own name up to the last named set,
// without a name after it.
template <std::size_t K>
op_set& op_set_storage() {
  if constexpr (K <= last_named_op_set) {
    static op_set set{std::string(op_set_names[K - 1])};
    return set;
  } else {
    static op_set set;
    return set;
  }
}

template <std::size_t... K>
constexpr std::array<const op_set& (*)(), sizeof...(K)> getter_table(std::index_sequence<K...>) {
  // Indices 0 to 15 become sets 1 to 16; taking a getter's address builds no set.
  return {&op_set_getter<K + 1>...};
}

constexpr auto all_getters = getter_table(std::make_index_sequence<op_set_count>());

}  // namespace

// The number must be 1 to 16, since op_set_mask_has shifts by number - 1. Rows are registered in
// table order, so when two in one set share a name, the later one answers name lookups.
void build_op_set(std::size_t number, op_set& set) {
  for (const op_type_row& row : op_type_rows()) {
    if (row.factory != nullptr && op_set_mask_has(row.sets, number))
      register_op_type(set, row.record, row.factory);
  }
}

template <std::size_t K>
const op_set& op_set_getter() {
  op_set& set = op_set_storage<K>();
  static std::once_flag built;
  // After a build that throws, the next call fills the same object again; insert allows this
  // because repeated names and factories are overwritten.
  std::call_once(built, [&set] { build_op_set(K, set); });
  return set;
}

// The getter's body is visible in this source file alone, so a set needs its instantiation here
// besides the extern declaration in the header.
template const op_set& op_set_getter<1>();
template const op_set& op_set_getter<2>();
template const op_set& op_set_getter<3>();
template const op_set& op_set_getter<4>();
template const op_set& op_set_getter<5>();
template const op_set& op_set_getter<6>();
template const op_set& op_set_getter<7>();
template const op_set& op_set_getter<8>();
template const op_set& op_set_getter<9>();
template const op_set& op_set_getter<10>();
template const op_set& op_set_getter<11>();
template const op_set& op_set_getter<12>();
template const op_set& op_set_getter<13>();
template const op_set& op_set_getter<14>();
template const op_set& op_set_getter<15>();
template const op_set& op_set_getter<16>();

const std::map<std::string, op_set_getter_function>& op_set_getters() {
  static const std::map<std::string, op_set_getter_function> getters = [] {
    std::vector<std::pair<std::string, op_set_getter_function>> list;
    for (std::size_t k = 0; k < op_set_count; ++k) list.emplace_back(op_set_names[k], all_getters[k]);
    // The keys sort as text, so opset10 comes before opset2 and iteration does not follow the set
    // numbers.
    return std::map<std::string, op_set_getter_function>(list.begin(), list.end());
  }();
  return getters;
}

const op_set& op_set_by_number(std::size_t number) {
  INFERIUM_CHECK(number >= 1 && number <= op_set_count, set_number_message, number);
  return all_getters[number - 1]();
}

}  // namespace inferium::ops
