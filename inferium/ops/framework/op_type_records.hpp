#pragma once
// The sixteen set names, the version text of intermediate bases, the macros by which operation
// classes declare and use their records, and the rows from which the sets are filled. The
// declarations of every record of op_type_table.def are in op_type_catalogue.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/op_type_info.hpp"

namespace inferium::ops {

using graph::common_op_type_info;

inline constexpr std::size_t op_set_count = 16;
// Sets up to this number are constructed with their own name; later ones keep an empty name.
inline constexpr std::size_t last_named_op_set = 9;
// The edition that every later set continues; the last set is a small set of its own.
inline constexpr std::size_t last_edition_op_set = 15;

// Set names, oldest first. Each is also the version text of the classes its set introduced; the
// first is the version text that the graph folder's own operation classes carry.
inline constexpr std::array<const char*, op_set_count> op_set_names = {graph::graph_class_version,
                                                                       "opset2",
                                                                       "opset3",
                                                                       "opset4",
                                                                       "opset5",
                                                                       "opset6",
                                                                       "opset7",
                                                                       "opset8",
                                                                       "opset9",
                                                                       "opset10",
                                                                       "opset11",
                                                                       "opset12",
                                                                       "opset13",
                                                                       "opset14",
                                                                       "opset15",
                                                                       "opset16"};

// The name of set K, checked at compile time.
template <std::size_t K>
constexpr const char* op_set_version_text() {
  static_assert(K >= 1 && K <= op_set_count, "set numbers run from 1 to 16");
  return op_set_names[K - 1];
}

// Version text of every intermediate base record; no set carries it.
inline constexpr const char* op_base_version_text = "op_base";

// The number (1 to 16) of the set whose name is `version`, or 0.
INFERIUM_API std::size_t op_set_number_of_version(const char* version);

// Set membership of a table row: bit k-1 stands for set k.
using op_set_mask = std::uint32_t;
// The row's sets follow from its version and from the newer records of its name.
inline constexpr op_set_mask op_sets_by_version = 0;

// Set numbers outside 1 to 16 throw; in the table, where masks are constants, that is a
// compile-time error.
constexpr op_set_mask op_set_bit(std::size_t set) {
  if (set < 1 || set > op_set_count) throw std::out_of_range("operation sets are numbered from 1 to 16");
  return op_set_mask{1} << (set - 1);
}

constexpr op_set_mask op_set_range(std::size_t first, std::size_t last) {
  op_set_mask mask = 0;
  for (std::size_t k = first; k <= last; ++k) mask |= op_set_bit(k);
  return mask;
}

constexpr op_set_mask op_set_list(std::initializer_list<std::size_t> sets) {
  op_set_mask mask = 0;
  for (std::size_t k : sets) mask |= op_set_bit(k);
  return mask;
}

// The sets that hold a record introduced by set `first` under the rule: from `first` through the
// last edition, ending before the earliest later set in `other_versions`, the sets that introduced
// the other records of its name. Empty when `first` is the last set or none.
INFERIUM_API op_set_mask op_sets_following_versions(std::size_t first,
                                                    std::span<const std::size_t> other_versions);

constexpr bool op_set_mask_has(op_set_mask mask, std::size_t set) { return (mask >> (set - 1)) & 1u; }

using op_record_getter = const core::type_info_record& (*)();
using op_factory_function = std::unique_ptr<graph::node_base> (*)();

// Declares the record getter and the default factory of the table row `id`. Each operation
// header declares its own row at namespace scope, so that only the files that read the whole table
// (op_type_catalogue.hpp) are rebuilt when a row is added.
#define INFERIUM_OP_DECLARE(id)                                            \
  INFERIUM_API const ::inferium::core::type_info_record& id##_type_info(); \
  INFERIUM_API std::unique_ptr<::inferium::graph::node_base> id##_default_factory();
// The same for an intermediate base, which has no factory.
#define INFERIUM_OP_DECLARE_BASE(id) INFERIUM_API const ::inferium::core::type_info_record& id##_type_info();

// The record members of a class that has a row in the table: `type_info()` returns the row's
// record and `node_type_info` reports it. Used inside the class definition.
#define INFERIUM_OP_TABLE_RECORD(id)                                                                         \
  static const ::inferium::core::type_info_record& type_info() { return ::inferium::ops::id##_type_info(); } \
  const ::inferium::core::type_info_record& node_type_info() const override { return type_info(); }

// One record of the table, with the sets it belongs to once the membership rule is applied.
struct INFERIUM_API op_type_row {
  op_record_getter record;
  // Null for bases and for record-only rows: such rows are never registered.
  op_factory_function factory;
  bool is_base;
  // As the table gives it (op_sets_by_version or an explicit mask).
  op_set_mask given_sets;
  // The sets that hold the record; empty for bases.
  op_set_mask sets;
};

// Every row of the table, in table order, with `sets` resolved; computed once.
INFERIUM_API std::span<const op_type_row> op_type_rows();

}  // namespace inferium::ops
