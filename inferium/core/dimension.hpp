#pragma once
// Axis lengths known only partly: closed intervals of possible lengths with an unbounded top, plus
// optional shared symbols that tie together dimensions known to be equal.

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "inferium/core/export.hpp"

namespace inferium::core {

// The largest signed 64-bit value: as an upper bound it means "no upper bound"; as a lower bound
// it marks the empty interval.
inline constexpr std::int64_t interval_unbounded = std::numeric_limits<std::int64_t>::max();

// Texts shared with the shape and layout printers and readers.
inline constexpr const char* dimension_bound_separator_text = "..";
inline constexpr const char* dimension_dynamic_text = "?";
inline constexpr const char* interval_open_text = "[";
inline constexpr const char* interval_separator_text = ", ";
inline constexpr const char* interval_unbounded_text = "...";
inline constexpr const char* interval_close_text = "]";

// A closed interval of possible lengths. Values made by interval_make satisfy
// 0 <= min <= max; {unbounded, unbounded} is the empty interval.
struct INFERIUM_API dimension_interval {
  std::int64_t min = 0;
  std::int64_t max = interval_unbounded;
};

INFERIUM_API dimension_interval interval_make(std::int64_t a, std::int64_t b);
INFERIUM_API dimension_interval interval_from_value(std::int64_t v);
INFERIUM_API dimension_interval interval_empty();
INFERIUM_API bool interval_is_empty(dimension_interval i);
// Number of values held: 0 when empty, unbounded when the top is unbounded.
INFERIUM_API std::int64_t interval_size(dimension_interval i);
INFERIUM_API bool interval_is_static(dimension_interval i);
INFERIUM_API bool interval_equal(dimension_interval a, dimension_interval b);
INFERIUM_API bool interval_not_equal(dimension_interval a, dimension_interval b);
INFERIUM_API dimension_interval interval_add(dimension_interval a, dimension_interval b);
INFERIUM_API dimension_interval interval_sub(dimension_interval a, dimension_interval b);
INFERIUM_API dimension_interval interval_mul(dimension_interval a, dimension_interval b);
INFERIUM_API dimension_interval interval_intersect(dimension_interval a, dimension_interval b);
INFERIUM_API bool interval_contains(dimension_interval a, dimension_interval b);
INFERIUM_API std::ostream& interval_print(std::ostream& out, dimension_interval i);

inline bool operator==(dimension_interval a, dimension_interval b) { return interval_equal(a, b); }
inline std::ostream& operator<<(std::ostream& out, dimension_interval i) { return interval_print(out, i); }

// One member of an equivalence class of equal lengths (a union-find forest): nodes leading to the
// same root belong to one class.
struct INFERIUM_API symbol_node {
  std::shared_ptr<symbol_node> parent;
  // Releases a chain of parents that this node alone keeps alive one by one, so that a long chain
  // cannot exhaust the stack.
  ~symbol_node();
};
using symbol_ref = std::shared_ptr<symbol_node>;

// Root of s's class; shortens the walked path (path halving). Empty for an empty s.
INFERIUM_API symbol_ref dimension_symbol_root(const symbol_ref& s);
INFERIUM_API bool dimension_symbols_equal(const symbol_ref& a, const symbol_ref& b);
// Puts a's class under b's root; nothing when either is empty.
INFERIUM_API void dimension_symbols_merge(const symbol_ref& a, const symbol_ref& b);
// Symbol of a merged dimension.
INFERIUM_API symbol_ref dimension_symbol_choose(const symbol_ref& a, const symbol_ref& b, bool prefer_second);

// The length of one axis. Copies share the symbol; equality compares intervals only.
// Default-constructed: the fully dynamic dimension [0, unbounded] without a symbol.
struct INFERIUM_API dimension {
  dimension_interval interval;
  symbol_ref symbol;
};

INFERIUM_API dimension dimension_from_length(std::int64_t n);
INFERIUM_API dimension dimension_from_bounds(std::int64_t lower, std::int64_t upper);
INFERIUM_API dimension dimension_from_text(std::string_view text);

INFERIUM_API std::int64_t dimension_length(const dimension& d);
INFERIUM_API std::int64_t dimension_min_length(const dimension& d);
INFERIUM_API std::int64_t dimension_max_length(const dimension& d);
INFERIUM_API bool dimension_is_dynamic(const dimension& d);
INFERIUM_API bool dimension_is_static(const dimension& d);
INFERIUM_API bool dimension_is_fully_dynamic(const dimension& d);

INFERIUM_API symbol_ref dimension_symbol(const dimension& d);
INFERIUM_API bool dimension_has_symbol(const dimension& d);
INFERIUM_API void dimension_set_symbol(dimension& d, const symbol_ref& s);

INFERIUM_API dimension dimension_add(const dimension& a, const dimension& b);
INFERIUM_API dimension dimension_subtract(const dimension& a, const dimension& b);
INFERIUM_API dimension dimension_multiply(const dimension& a, const dimension& b);
INFERIUM_API dimension dimension_divide(const dimension& d, std::int64_t divisor);
INFERIUM_API dimension dimension_intersect(const dimension& a, const dimension& b);

// The destination may be a or b. Both return false and leave dst unchanged when the lengths
// cannot agree.
INFERIUM_API bool dimension_merge(dimension& dst, const dimension& a, const dimension& b);
INFERIUM_API bool dimension_broadcast_merge(dimension& dst, const dimension& a, const dimension& b);

INFERIUM_API bool dimension_compatible(const dimension& a, const dimension& b);
INFERIUM_API bool dimension_contains(const dimension& a, const dimension& b);
INFERIUM_API bool dimension_same_kind(const dimension& a, const dimension& b);

INFERIUM_API std::ostream& dimension_print(std::ostream& out, const dimension& d);
INFERIUM_API std::string dimension_to_text(const dimension& d);

inline bool operator==(const dimension& a, const dimension& b) {
  return interval_equal(a.interval, b.interval);
}
inline std::ostream& operator<<(std::ostream& out, const dimension& d) { return dimension_print(out, d); }

// Text helpers of the dimension and shape readers.
// The text without leading and trailing white space (C isspace).
INFERIUM_API std::string_view trim_space_view(std::string_view text);
// True when every character is a decimal digit (the empty text included; no sign).
INFERIUM_API bool text_is_decimal_digits(std::string_view text);
// Reads a signed decimal through a stream: 0 when nothing can be read, the nearest 64-bit limit when
// the number is out of range.
INFERIUM_API std::int64_t parse_int64_text(std::string_view text);

}  // namespace inferium::core
