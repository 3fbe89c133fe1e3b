/*
 * Expands op_type_table.def twice: first into the functions that own the static type records, then
 * into the rows from which the operation sets are filled. op_type_rows takes the raw rows from
 * table_rows and resolves their set masks once. A row without an explicit mask gets its sets from
 * sets_by_version, which gathers the other records of the same name and leaves the range to
 * op_sets_following_versions.
 */
#include "inferium/ops/framework/op_type_catalogue.hpp"

#include <cstring>
#include <type_traits>
#include <vector>

namespace inferium::ops {

// Fills a record once (its parent's getter runs first, so the ancestors are filled and hashed
// before it) and hashes it before handing it out.
#define INFERIUM_DEFINE_OP_RECORD(id, name, version, parent)              \
  const core::type_info_record& id##_type_info() {                        \
    static const core::type_info_record record(name, version, &(parent)); \
    record.get_hash();                                                    \
    return record;                                                        \
  }

#define INFERIUM_OP_BASE(id, name, parent) INFERIUM_DEFINE_OP_RECORD(id, name, op_base_version_text, parent)
// The set number selects the version text as a template argument, so a number outside 1 to 16
// fails to compile. The sets argument is used only in the second expansion, for the row's mask.
#define INFERIUM_OP_RECORD(id, name, set, parent, sets) \
  INFERIUM_DEFINE_OP_RECORD(id, name, op_set_version_text<(set)>(), parent)
#define INFERIUM_OP_CLASS(id, name, set, parent, sets) \
  INFERIUM_DEFINE_OP_RECORD(id, name, op_set_version_text<(set)>(), parent)
// These classes keep their own record, and their getters are defined elsewhere, for instance by
// INFERIUM_OP_BINDING; a definition here as well would be a duplicate.
#define INFERIUM_OP_OWN_RECORD(id, sets)
#define INFERIUM_OP_OWN_UNLISTED(id)
#include "inferium/ops/framework/op_type_table.def"
#undef INFERIUM_OP_BASE
#undef INFERIUM_OP_RECORD
#undef INFERIUM_OP_CLASS
#undef INFERIUM_OP_OWN_RECORD
#undef INFERIUM_OP_OWN_UNLISTED
#undef INFERIUM_DEFINE_OP_RECORD

std::size_t op_set_number_of_version(const char* version) {
  if (version == nullptr) return 0;
  for (std::size_t k = 0; k < op_set_count; ++k) {
    // Compares text rather than pointers, so equal version texts stored at different addresses
    // match. The index is zero-based: opset7 is found at 6 and gives 7.
    if (std::strcmp(op_set_names[k], version) == 0) return k + 1;
  }
  return 0;
}

op_set_mask op_sets_following_versions(std::size_t first, std::span<const std::size_t> other_versions) {
  if (first == 0 || first > last_edition_op_set) return 0;
  std::size_t last = last_edition_op_set;
  for (std::size_t newer : other_versions) {
    // Versions not later than first, including 0 for an unknown one, do not shorten the range.
    // With first = 1 and others 7 and 13, last drops from 15 to 6, 13 then changes nothing, and
    // the result covers sets 1 to 6.
    if (newer > first && newer - 1 < last) last = newer - 1;
  }
  return op_set_range(first, last);
}

namespace {

std::vector<op_type_row> table_rows() {
  std::vector<op_type_row> rows = {
#define INFERIUM_OP_BASE(id, name, parent) {&id##_type_info, nullptr, true, 0, 0},
// Masks are constant expressions, so a set number outside 1 to 16 does not compile.
#define INFERIUM_TABLE_MASK(sets) std::integral_constant<op_set_mask, (sets)>::value
#define INFERIUM_OP_RECORD(id, name, set, parent, sets) \
  {&id##_type_info, nullptr, false, INFERIUM_TABLE_MASK(sets), 0},
#define INFERIUM_OP_CLASS(id, name, set, parent, sets) \
  {&id##_type_info, &id##_default_factory, false, INFERIUM_TABLE_MASK(sets), 0},
#define INFERIUM_OP_OWN_RECORD(id, sets) \
  {&id##_type_info, &id##_default_factory, false, INFERIUM_TABLE_MASK(sets), 0},
// No factory in the row: the class is registered nowhere.
#define INFERIUM_OP_OWN_UNLISTED(id) {&id##_type_info, nullptr, false, op_sets_by_version, 0},
#include "inferium/ops/framework/op_type_table.def"
#undef INFERIUM_OP_BASE
#undef INFERIUM_OP_RECORD
#undef INFERIUM_OP_CLASS
#undef INFERIUM_OP_OWN_RECORD
#undef INFERIUM_OP_OWN_UNLISTED
#undef INFERIUM_TABLE_MASK
  };
  return rows;
}

op_set_mask sets_by_version(const op_type_row& row, const std::vector<op_type_row>& rows) {
  const core::type_info_record& record = row.record();
  std::vector<std::size_t> others;
  for (const op_type_row& other : rows) {
    // The row is recognised by address, so it must be an element of rows, not a copy. Rows without
    // a factory do count: a record-only newer version ends the range of an older class although it
    // is not registered itself.
    if (other.is_base || &other == &row) continue;
    const core::type_info_record& r = other.record();
    if (std::strcmp(r.name, record.name) == 0) others.push_back(op_set_number_of_version(r.version));
  }
  return op_sets_following_versions(op_set_number_of_version(record.version), others);
}

}  // namespace

std::span<const op_type_row> op_type_rows() {
  static const std::vector<op_type_row> rows = [] {
    std::vector<op_type_row> result = table_rows();
    for (op_type_row& row : result) {
      if (row.is_base) continue;
      // An explicit empty mask cannot be told from op_sets_by_version, as both are 0. The row
      // order does not matter here, because sets_by_version reads the records of other rows but
      // not their resolved sets.
      row.sets = row.given_sets != op_sets_by_version ? row.given_sets : sets_by_version(row, result);
    }
    return result;
  }();
  // The span stays valid because it views a static vector that is not changed after its
  // initialisation.
  return rows;
}

}  // namespace inferium::ops
