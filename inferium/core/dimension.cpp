/*
 * Computes with axis lengths that may be known only as a range, and reads and prints them as text.
 * Interval functions do the arithmetic on plain bounds, and most of them return through
 * interval_make, which clamps negatives to 0 and turns crossed bounds into the empty interval.
 * Dimension functions wrap them and decide what happens to the symbol: arithmetic drops it unless
 * an operand passes through unchanged, while merging joins the symbols of both sides. Symbols form
 * a forest of parent links, and two are equal when their walks end at the same root.
 */
#include "inferium/core/dimension.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {

constexpr std::int64_t U = interval_unbounded;

// Parts of the messages of the dimension reader; the three failures share the suffix.
constexpr const char* text_not_dimension_prefix = "Cannot read a dimension from '";
constexpr const char* lower_bound_not_digits_prefix = "Cannot read the lower bound '";
constexpr const char* upper_bound_not_digits_prefix = "Cannot read the upper bound '";
constexpr const char* dimension_text_suffix = "': expected decimal digits, '?', '-1' or a range 'a..b'";
constexpr const char* negative_divisor_message = "A dimension cannot be divided by a negative number";
constexpr const char* not_static_length_message = "Only a static dimension has a single length";

// False for the empty interval, whose lower bound is the largest 64-bit value.
bool contains_one(dimension_interval i) { return i.min <= 1 && 1 <= i.max; }

}  // namespace

// ---- intervals ----

dimension_interval interval_make(std::int64_t a, std::int64_t b) {
  // The order is tested before clamping, so (-5, -2) becomes [0, 0] while (3, 2) becomes empty.
  if (b < a) return interval_empty();
  return {std::max<std::int64_t>(a, 0), std::max<std::int64_t>(b, 0)};
}

dimension_interval interval_from_value(std::int64_t v) {
  const std::int64_t x = std::max<std::int64_t>(v, 0);
  return {x, x};
}

dimension_interval interval_empty() { return {U, U}; }

// Testing the lower bound is enough, because only the empty interval has it at the unbounded
// value.
bool interval_is_empty(dimension_interval i) { return i.min == U; }

std::int64_t interval_size(dimension_interval i) {
  // The unbounded top is handled first because max - min + 1 would overflow for [0, unbounded]. A
  // bounded [2, 5] holds 4 values.
  if (i.max == U) return i.min == U ? 0 : U;
  return i.max - i.min + 1;
}

bool interval_is_static(dimension_interval i) { return interval_size(i) == 1; }

bool interval_equal(dimension_interval a, dimension_interval b) { return a.min == b.min && a.max == b.max; }

bool interval_not_equal(dimension_interval a, dimension_interval b) { return !interval_equal(a, b); }

dimension_interval interval_add(dimension_interval a, dimension_interval b) {
  if (interval_is_empty(a) || interval_is_empty(b)) return interval_empty();
  // Sums saturate at the unbounded value. The room left is compared before adding, since signed
  // overflow is undefined. [2, 3] plus [4, unbounded] gives [6, unbounded].
  const std::int64_t upper = (a.max == U || b.max == U || b.max > U - a.max) ? U : a.max + b.max;
  const std::int64_t lower = b.min > U - a.min ? U : a.min + b.min;
  return interval_make(lower, upper);
}

dimension_interval interval_sub(dimension_interval a, dimension_interval b) {
  if (interval_is_empty(a) || interval_is_empty(b)) return interval_empty();
  // The smallest difference pairs a's minimum with b's maximum, and the largest does the reverse,
  // both stopping at 0: [5, 8] minus [2, 3] gives [2, 6].
  const std::int64_t lower = a.min > b.max ? a.min - b.max : 0;
  std::int64_t upper;
  if (a.max <= b.min) {
    upper = 0;
  } else if (a.max == U) {
    upper = U;
  } else {
    upper = a.max - b.min;
  }
  return interval_make(lower, upper);
}

dimension_interval interval_mul(dimension_interval a, dimension_interval b) {
  if (interval_is_empty(a) || interval_is_empty(b)) return interval_empty();
  std::int64_t upper;
  // Zero must be tested first: it keeps the division below from dividing by zero, and it makes
  // zero times an unbounded top 0 rather than unbounded.
  if (a.max == 0 || b.max == 0) {
    upper = 0;
  } else if (a.max == U || b.max == U || a.max > U / b.max) {
    upper = U;
  } else {
    upper = a.max * b.max;
  }
  std::int64_t lower;
  if (a.min == 0 || b.min == 0) {
    lower = 0;
  } else if (a.min > U / b.min) {
    // Saturates like the upper bound; the division in the test detects overflow without
    // multiplying.
    lower = U;
  } else {
    lower = a.min * b.min;
  }
  return interval_make(lower, upper);
}

dimension_interval interval_intersect(dimension_interval a, dimension_interval b) {
  // Disjoint inputs cross the bounds, which interval_make reports as empty: [1, 2] and [4, 6] give
  // (4, 2).
  return interval_make(std::max(a.min, b.min), std::min(a.max, b.max));
}

bool interval_contains(dimension_interval a, dimension_interval b) {
  return a.min <= b.min && b.min <= a.max && a.min <= b.max && b.max <= a.max;
}

std::ostream& interval_print(std::ostream& out, dimension_interval i) {
  // Prints "[2, 5]" or, with an unbounded top, "[2, ...]".
  out << interval_open_text << i.min << interval_separator_text;
  if (i.max == U) {
    out << interval_unbounded_text;
  } else {
    out << i.max;
  }
  return out << interval_close_text;
}

// ---- symbols ----

symbol_node::~symbol_node() {
  // The loop below stops at a node with another owner, because that owner still needs the node's
  // parent link.
  std::shared_ptr<symbol_node> next = std::move(parent);
  // Each step detaches the next parent before the node holding it is destroyed, so no destructor
  // recurses into another.
  while (next && next.use_count() == 1) next = std::move(next->parent);
}

// Rewrites parent links even though s is const, so a lookup counts as a write when threads share
// symbols.
symbol_ref dimension_symbol_root(const symbol_ref& s) {
  symbol_ref current = s;
  if (!current) return current;
  while (current->parent) {
    // Path halving: skip over the parent, so the next lookup walks half as far.
    if (current->parent->parent) current->parent = current->parent->parent;
    // In a chain a, b, c, root, a has just been linked to c, and the walk goes on from c.
    current = current->parent;
  }
  return current;
}

bool dimension_symbols_equal(const symbol_ref& a, const symbol_ref& b) {
  // Two missing symbols are not equal: no symbol means nothing is known about equality.
  return a && b && dimension_symbol_root(a) == dimension_symbol_root(b);
}

void dimension_symbols_merge(const symbol_ref& a, const symbol_ref& b) {
  if (!a || !b) return;
  symbol_ref root_a = dimension_symbol_root(a);
  symbol_ref root_b = dimension_symbol_root(b);
  // Linking a root to itself would form a cycle, on which root lookups would never end and the
  // node would never be freed.
  if (root_a != root_b) root_a->parent = root_b;
}

symbol_ref dimension_symbol_choose(const symbol_ref& a, const symbol_ref& b, bool prefer_second) {
  // Equal symbols, or a missing b, give a, which may itself be empty. Two different symbols
  // without a preference give none.
  if (dimension_symbols_equal(a, b) || !b) return a;
  if (prefer_second || !a) return b;
  return nullptr;
}

// ---- dimensions ----

dimension dimension_from_length(std::int64_t n) {
  // Only -1 means unknown; other negative lengths are clamped, so -3 becomes [0, 0].
  if (n == -1) return dimension{};
  return {interval_make(n, n), nullptr};
}

dimension dimension_from_bounds(std::int64_t lower, std::int64_t upper) {
  // Here -1 means that side is open: (2, -1) gives [2, unbounded] and (-1, 5) gives [0, 5].
  if (lower == -1) lower = 0;
  if (upper == -1) upper = U;
  return {interval_make(lower, upper), nullptr};
}

dimension dimension_from_text(std::string_view text) {
  const std::string_view t = trim_space_view(text);
  if (t == "?" || t == "-1") return dimension{};
  // Either side of the separator may be left out: "2..5" gives [2, 5], "..5" gives [0, 5] and
  // "2.." gives [2, unbounded].
  const std::size_t split = t.size() > 1 ? t.find(dimension_bound_separator_text) : std::string_view::npos;
  if (split != std::string_view::npos) {
    const std::string_view lower_text = trim_space_view(t.substr(0, split));
    const std::string_view upper_text = trim_space_view(t.substr(split + 2));
    std::int64_t lower = 0;
    std::int64_t upper = U;
    if (!lower_text.empty()) {
      // Checked before parsing, because the stream would accept a sign and would read "3x" as 3.
      INFERIUM_CHECK(text_is_decimal_digits(lower_text), lower_bound_not_digits_prefix, lower_text,
                     dimension_text_suffix);
      lower = parse_int64_text(lower_text);
    }
    if (!upper_text.empty()) {
      INFERIUM_CHECK(text_is_decimal_digits(upper_text), upper_bound_not_digits_prefix, upper_text,
                     dimension_text_suffix);
      upper = parse_int64_text(upper_text);
    }
    return {interval_make(lower, upper), nullptr};
  }
  // An empty text passes this check and reads as 0, giving [0, 0].
  INFERIUM_CHECK(text_is_decimal_digits(t), text_not_dimension_prefix, t, dimension_text_suffix);
  return {interval_from_value(parse_int64_text(t)), nullptr};
}

std::int64_t dimension_length(const dimension& d) {
  // An empty interval is not static either, so it throws too.
  if (!dimension_is_static(d)) INFERIUM_THROW(not_static_length_message);
  return d.interval.min;
}

std::int64_t dimension_min_length(const dimension& d) {
  // Returns -1 for the empty interval, whose stored minimum is only a marker.
  return interval_is_empty(d.interval) ? -1 : d.interval.min;
}

std::int64_t dimension_max_length(const dimension& d) { return d.interval.max == U ? -1 : d.interval.max; }

bool dimension_is_dynamic(const dimension& d) {
  // The first test makes the empty interval count as dynamic, although its two bounds are equal.
  return d.interval.max == U || d.interval.max != d.interval.min;
}

bool dimension_is_static(const dimension& d) { return interval_is_static(d.interval); }

bool dimension_is_fully_dynamic(const dimension& d) {
  return interval_equal(d.interval, dimension_interval{});
}

symbol_ref dimension_symbol(const dimension& d) { return d.symbol; }

bool dimension_has_symbol(const dimension& d) { return d.symbol != nullptr; }

void dimension_set_symbol(dimension& d, const symbol_ref& s) { d.symbol = s; }

dimension dimension_add(const dimension& a, const dimension& b) {
  // Adding zero returns the other operand whole, so its symbol survives; any other sum is a new
  // length without a symbol.
  if (interval_equal(b.interval, {0, 0})) return a;
  if (interval_equal(a.interval, {0, 0})) return b;
  return {interval_add(a.interval, b.interval), nullptr};
}

dimension dimension_subtract(const dimension& a, const dimension& b) {
  // Only a zero b can be skipped, since subtraction is not symmetric.
  if (interval_equal(b.interval, {0, 0})) return a;
  return {interval_sub(a.interval, b.interval), nullptr};
}

dimension dimension_multiply(const dimension& a, const dimension& b) {
  // Multiplying by one keeps the other operand and its symbol.
  if (interval_equal(b.interval, {1, 1})) return a;
  if (interval_equal(a.interval, {1, 1})) return b;
  return {interval_mul(a.interval, b.interval), nullptr};
}

dimension dimension_divide(const dimension& d, std::int64_t divisor) {
  INFERIUM_CHECK(divisor >= 0, negative_divisor_message);
  if (divisor == 1) return d;
  if (dimension_is_fully_dynamic(d)) return dimension{};
  // No quotient exists for a zero divisor; the fully dynamic dimension claims nothing about the
  // length, and the double division below would give a non-finite value.
  if (divisor == 0) return dimension{};
  // An empty interval holds no length, so neither does its quotient.
  if (interval_is_empty(d.interval)) return {interval_empty(), nullptr};
  // Both quotients are at most 2^62 here (divisor >= 2), so the conversions are exact and defined.
  const double k = static_cast<double>(divisor);
  // Rounding inward keeps only whole quotients: [5, 9] by 2 gives [3, 4], while [3, 3] by 2 gives
  // the crossed bounds (2, 1) and so an empty interval.
  const double lower = std::ceil(static_cast<double>(d.interval.min) / k);
  const double upper = std::floor(static_cast<double>(d.interval.max) / k);
  return dimension_from_bounds(static_cast<std::int64_t>(lower), static_cast<std::int64_t>(upper));
}

dimension dimension_intersect(const dimension& a, const dimension& b) {
  // Unlike dimension_merge, this may return an empty interval and leaves the symbols of both
  // inputs untouched.
  return {interval_intersect(a.interval, b.interval), nullptr};
}

bool dimension_merge(dimension& dst, const dimension& a, const dimension& b) {
  const dimension_interval q = interval_intersect(a.interval, b.interval);
  // Returning before any write keeps both dst and the symbol classes unchanged on failure.
  if (interval_is_empty(q)) return false;
  // Taken before dst changes, since dst may be a or b.
  const symbol_ref sa = a.symbol;
  const symbol_ref sb = b.symbol;
  dst.interval = q;
  dimension_symbols_merge(sa, sb);
  // If both symbols exist they are now equal and a's is kept; b's is taken only when a has none.
  dst.symbol = dimension_symbol_choose(sa, sb, true);
  return true;
}

bool dimension_broadcast_merge(dimension& dst, const dimension& a, const dimension& b) {
  const bool a_one = contains_one(a.interval);
  const bool b_one = contains_one(b.interval);
  if (a_one && b_one) {
    // Either side may be 1 and stretch to the other, so any length from both ranges stays
    // possible: [1, 4] with [1, 6] gives [1, 6].
    const dimension_interval hull =
        interval_make(std::min(a.interval.min, b.interval.min), std::max(a.interval.max, b.interval.max));
    // A static hull here means both sides are exactly 1; otherwise the result may differ from
    // either input, so no symbol holds. The symbol classes are not joined.
    symbol_ref chosen =
        interval_is_static(hull) ? dimension_symbol_choose(a.symbol, b.symbol, true) : nullptr;
    dst.interval = hull;
    dst.symbol = std::move(chosen);
    return true;
  }
  if (a_one) {
    // Since b cannot be 1, a either stretches to b or equals it, so the result is b with its
    // symbol: [1, 4] with [3, 3] gives [3, 3].
    dst = b;
    return true;
  }
  if (b_one) {
    dst = a;
    return true;
  }
  // Neither side can stretch, so the lengths must agree.
  return dimension_merge(dst, a, b);
}

bool dimension_compatible(const dimension& a, const dimension& b) {
  return !interval_is_empty(interval_intersect(a.interval, b.interval));
}

bool dimension_contains(const dimension& a, const dimension& b) {
  return interval_contains(a.interval, b.interval);
}

bool dimension_same_kind(const dimension& a, const dimension& b) {
  // Identical intervals match, and so do two that each hold several lengths: [1, 3] matches [2,
  // 7], but [2, 2] does not match [3, 3].
  return interval_equal(a.interval, b.interval) ||
         (interval_size(a.interval) > 1 && interval_size(b.interval) > 1);
}

std::ostream& dimension_print(std::ostream& out, const dimension& d) {
  if (dimension_is_static(d)) return out << d.interval.min;
  // The forms are "4", "?", "..5", "2.." and "2..5", which dimension_from_text reads back. An
  // empty interval reports -1 here and prints as "?".
  if (dimension_min_length(d) <= 0) {
    if (d.interval.max == U) return out << dimension_dynamic_text;
    return out << dimension_bound_separator_text << d.interval.max;
  }
  out << d.interval.min << dimension_bound_separator_text;
  if (d.interval.max != U) out << d.interval.max;
  return out;
}

std::string dimension_to_text(const dimension& d) {
  std::ostringstream out;
  dimension_print(out, d);
  return out.str();
}

// ---- text helpers ----

std::string_view trim_space_view(std::string_view text) {
  // The cast is needed because isspace is undefined for negative char values other than EOF.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The result still points into the caller's text and must not outlive it.
  return text;
}

bool text_is_decimal_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::int64_t parse_int64_text(std::string_view text) {
  // Extraction skips leading white space and stops at the first character that does not fit, so
  // callers needing strict input check the digits first.
  std::istringstream in{std::string(text)};
  std::int64_t value = 0;
  in >> value;  // stores 0 when nothing is read and the nearest limit on overflow
  return value;
}

}  // namespace inferium::core
