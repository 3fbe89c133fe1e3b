#pragma once
// Layouts name the axes of a tensor: which position of a shape is the batch, the channels and
// so on. Parsed from short texts ("NCHW", "N...C", "[N,?,...,W]"), compared, printed, and used to
// compute the transposition, removal or insertion of axes between two layouts.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::core {

// Canonical axis names.
inline constexpr const char* layout_dim_a = "N";  // batch
inline constexpr const char* layout_dim_b = "C";  // channels
inline constexpr const char* layout_dim_c = "W";  // width
inline constexpr const char* layout_dim_d = "H";  // height
inline constexpr const char* layout_dim_e = "D";  // depth
inline constexpr const char* layout_scalar_text = "**SCALAR**";
// Any number of unnamed axes; the same text as the unbounded end of an interval.
inline constexpr const char* layout_ellipsis_text = interval_unbounded_text;

// Axes before the ellipsis have indices 0 to left_count - 1; axes after it -right_count to -1.
// An axis written "?" is counted but has no entry in the maps. Default-constructed: the default
// layout, which accepts any rank and names nothing.
struct INFERIUM_API layout {
  std::unordered_map<std::string, std::int64_t> name_to_index;
  std::unordered_map<std::int64_t, std::string> index_to_name;
  bool is_scalar = false;
  bool is_dynamic = true;
  std::int64_t left_count = 0;
  std::int64_t right_count = 0;
};

// Upper-case alias -> canonical name.
INFERIUM_API const std::map<std::string, std::string>& layout_name_alias_map();

INFERIUM_API layout layout_make_default();
INFERIUM_API bool layout_is_default(const layout& l);
INFERIUM_API layout layout_parse(std::string_view text);
INFERIUM_API std::string layout_to_text(const layout& l);
INFERIUM_API bool layout_equal(const layout& a, const layout& b);
INFERIUM_API bool layout_not_equal(const layout& a, const layout& b);
inline bool operator==(const layout& a, const layout& b) { return layout_equal(a, b); }
inline std::ostream& operator<<(std::ostream& out, const layout& l) { return out << layout_to_text(l); }

// Upper-cased, then replaced by its canonical name when it is an alias.
INFERIUM_API std::string layout_normalize_name(std::string_view name);
// Index of a held name; a name the layout does not hold is a check failure.
INFERIUM_API std::int64_t layout_index_of(const layout& l, std::string_view name);
INFERIUM_API bool layout_has(const layout& l, std::string_view name);
INFERIUM_API std::int64_t layout_index_of_dim_a(const layout& l);
INFERIUM_API std::int64_t layout_index_of_dim_b(const layout& l);
INFERIUM_API std::int64_t layout_index_of_dim_c(const layout& l);
INFERIUM_API std::int64_t layout_index_of_dim_d(const layout& l);
INFERIUM_API bool layout_has_dim_a(const layout& l);
INFERIUM_API bool layout_has_dim_b(const layout& l);
INFERIUM_API bool layout_has_dim_c(const layout& l);
INFERIUM_API bool layout_has_dim_d(const layout& l);

// Parser steps, usable on their own.
INFERIUM_API void layout_add_dimension_name(layout& l, std::string_view name, std::int64_t index);
// Adds a comma list of names from `first_index` on; returns the index after the last piece.
INFERIUM_API std::int64_t layout_add_name_list(layout& l, std::string_view text, std::int64_t first_index);

INFERIUM_API bool layout_fits_rank(const layout& l, const partial_shape& shape);
// A layout with an ellipsis resolved for a static rank (negative indices become rank + index).
// A rank below the number of named positions is a check failure.
INFERIUM_API layout layout_with_rank(const layout& l, const dimension& rank);

// Entry j is the source axis that becomes target axis j; empty when no transposition is needed.
INFERIUM_API std::vector<std::int64_t> layout_conversion_order(const layout& source,
                                                               const partial_shape& shape,
                                                               const layout& target);
INFERIUM_API std::vector<std::int64_t>& layout_conversion_order(const layout& source,
                                                                const partial_shape& shape,
                                                                const layout& target,
                                                                std::vector<std::int64_t>& result);
// The layout after transposing by `order`.
INFERIUM_API layout layout_apply_order(const layout& l, const std::vector<std::uint64_t>& order);
INFERIUM_API layout& layout_apply_order(const layout& l, const std::vector<std::uint64_t>& order,
                                        layout& result);

struct INFERIUM_API layout_with_shape {
  layout result_layout;
  partial_shape shape;
};

struct INFERIUM_API layout_unsqueezed {
  std::int64_t inserted = 0;
  layout result_layout;
  partial_shape shape;
};

// Keeps only the axes the target names.
INFERIUM_API layout_with_shape layout_squeeze_to(const layout& source, const partial_shape& shape,
                                                 const layout& target);
INFERIUM_API layout_with_shape& layout_squeeze_to(const layout& source, const partial_shape& shape,
                                                  const layout& target, layout_with_shape& result);
// Inserts the target's extra axes (length 1) in front.
INFERIUM_API layout_unsqueezed layout_unsqueeze_to(const layout& source, const partial_shape& shape,
                                                   const layout& target);
INFERIUM_API layout_unsqueezed& layout_unsqueeze_to(const layout& source, const partial_shape& shape,
                                                    const layout& target, layout_unsqueezed& result);

}  // namespace inferium::core
