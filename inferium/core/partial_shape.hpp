#pragma once
// Tensor shapes known only partly: a dynamic rank, or a list of dimensions each of which may be an
// interval. The shape caches whether it is static, since shape inference asks on every node.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"

namespace inferium::core {

// Axis lengths of a fully known shape, outermost first.
using static_shape = std::vector<std::uint64_t>;

// Texts of the shape printers, shared with the layout printer.
inline constexpr const char* shape_open_text = "[";
inline constexpr const char* shape_separator_text = ",";
inline constexpr const char* shape_close_text = "]";
inline constexpr const char* shape_dynamic_rank_text = "...";

// Ranks made from a rank dimension (dynamic_of_rank, merge_rank) are limited so that a bad rank
// value gives an error instead of an allocation that exhausts memory.
inline constexpr std::int64_t partial_shape_rank_limit = std::int64_t{1} << 20;

// How an operation with several inputs lines up their shapes.
enum class broadcast_kind : std::int32_t {
  none = 0,           // shapes must agree; nothing is broadcast
  right_aligned = 1,  // trailing axes line up; a length 1 stretches
  axis_aligned = 2,   // the second shape starts at `axis` of the first
};

struct INFERIUM_API broadcast_spec {
  broadcast_kind kind = broadcast_kind::none;
  // axis_aligned only: position in the first shape where the second starts; -1 aligns the ends.
  std::int64_t axis = -1;
};

inline bool operator==(const broadcast_spec& a, const broadcast_spec& b) {
  return a.kind == b.kind && a.axis == b.axis;
}

// State of the cached static-ness answer.
enum class shape_static_cache : std::uint32_t {
  undetermined = 0,
  mutable_handed_out = 1,  // a dimension may have changed: recompute on every test
  known_static = 2,
  known_dynamic = 3,
};

class partial_shape;

INFERIUM_API partial_shape partial_shape_make_empty();
INFERIUM_API partial_shape partial_shape_make_dynamic();
INFERIUM_API partial_shape partial_shape_from_lengths(const std::vector<std::int64_t>& lengths);
INFERIUM_API partial_shape partial_shape_from_static_shape(const static_shape& shape);
INFERIUM_API partial_shape partial_shape_from_dimension_list(std::initializer_list<dimension> dims);
INFERIUM_API partial_shape partial_shape_from_dimensions(std::vector<dimension>&& dims);
INFERIUM_API partial_shape partial_shape_from_text(std::string_view text);
INFERIUM_API partial_shape partial_shape_dynamic_of_rank(const dimension& rank);

INFERIUM_API dimension partial_shape_rank(const partial_shape& shape);
INFERIUM_API bool partial_shape_rank_is_static(const partial_shape& shape);
INFERIUM_API std::size_t partial_shape_static_rank(const partial_shape& shape);
INFERIUM_API bool partial_shape_is_static(const partial_shape& shape);
INFERIUM_API shape_static_cache partial_shape_cache_state(const partial_shape& shape);
INFERIUM_API const std::vector<dimension>& partial_shape_dimensions(const partial_shape& shape);
INFERIUM_API const dimension& partial_shape_at(const partial_shape& shape, std::int64_t i);
INFERIUM_API dimension& partial_shape_at_mutable(partial_shape& shape, std::int64_t i);

INFERIUM_API bool partial_shape_equal(const partial_shape& a, const partial_shape& b);
INFERIUM_API bool partial_shape_not_equal(const partial_shape& a, const partial_shape& b);
INFERIUM_API bool partial_shape_compatible(const partial_shape& a, const partial_shape& b);
INFERIUM_API bool partial_shape_covers(const partial_shape& a, const partial_shape& b);
INFERIUM_API bool partial_shape_same_kind(const partial_shape& a, const partial_shape& b);

// Merges report incompatibility by returning false; they never raise (except for an unknown
// broadcast kind).
INFERIUM_API bool partial_shape_merge_into(partial_shape& dst, const partial_shape& src);
INFERIUM_API bool partial_shape_merge_rank(partial_shape& shape, const dimension& rank);
INFERIUM_API bool partial_shape_broadcast_merge(partial_shape& dst, const partial_shape& src,
                                                const broadcast_spec& spec);

INFERIUM_API static_shape partial_shape_to_lengths(const partial_shape& shape);
INFERIUM_API static_shape partial_shape_to_lengths_strict(const partial_shape& shape);
INFERIUM_API std::vector<std::int64_t> partial_shape_upper_bounds(const partial_shape& shape);
INFERIUM_API std::vector<std::int64_t> partial_shape_lower_bounds(const partial_shape& shape);

INFERIUM_API std::ostream& partial_shape_print(std::ostream& out, const partial_shape& shape);
INFERIUM_API std::string partial_shape_to_text(const partial_shape& shape);
INFERIUM_API std::ostream& shape_print(std::ostream& out, const static_shape& shape);

// i + n for a negative i, else i; anything outside -n <= i < n is a general error.
INFERIUM_API std::uint64_t normalize_index_checked(std::int64_t i, std::uint64_t n);

class INFERIUM_API partial_shape {
 public:
  // Static rank 0 (a scalar).
  partial_shape() = default;
  // A copy reads the source's static-ness cache atomically: other threads may be filling it.
  partial_shape(const partial_shape& other);
  partial_shape& operator=(const partial_shape& other);
  // The source is left a fresh scalar.
  partial_shape(partial_shape&& other) noexcept;
  partial_shape& operator=(partial_shape&& other) noexcept;

 private:
  partial_shape(bool rank_is_static, std::vector<dimension>&& dims, shape_static_cache cache)
      : rank_is_static_(rank_is_static), cache_(cache), dims_(std::move(dims)) {}

  bool rank_is_static_ = true;
  mutable shape_static_cache cache_ = shape_static_cache::undetermined;
  std::vector<dimension> dims_;

  friend partial_shape partial_shape_make_dynamic();
  friend partial_shape partial_shape_from_static_shape(const static_shape& shape);
  friend partial_shape partial_shape_from_dimensions(std::vector<dimension>&& dims);
  friend bool partial_shape_rank_is_static(const partial_shape& shape);
  friend bool partial_shape_is_static(const partial_shape& shape);
  friend shape_static_cache partial_shape_cache_state(const partial_shape& shape);
  friend const std::vector<dimension>& partial_shape_dimensions(const partial_shape& shape);
  friend dimension& partial_shape_at_mutable(partial_shape& shape, std::int64_t i);
};

inline bool operator==(const partial_shape& a, const partial_shape& b) { return partial_shape_equal(a, b); }
inline std::ostream& operator<<(std::ostream& out, const partial_shape& s) {
  return partial_shape_print(out, s);
}

}  // namespace inferium::core
