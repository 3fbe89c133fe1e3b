/*
 * Builds, compares, merges and prints shapes whose rank or single dimensions may be unknown. A
 * shape holds a rank flag, a list of dimensions and a cached answer to whether it is fully static.
 * The factories set all three together, while the merges change a shape in place and report a
 * conflict by returning false. Handing out a mutable dimension stops the answer from being cached,
 * so it is worked out afresh on each query until the shape is assigned anew.
 */
#include "inferium/core/partial_shape.hpp"

#include <algorithm>
#include <atomic>
#include <sstream>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {

constexpr const char* empty_piece_prefix = "Cannot read a shape from '";
constexpr const char* empty_piece_suffix = "': a dimension is missing between commas";
constexpr const char* not_static_lengths_message = "Only a static shape has a list of lengths";
constexpr const char* no_single_lengths_message = "The shape has no single length on every axis";
constexpr const char* index_out_of_range_message = "Index outside the range of the axes";
constexpr const char* rank_too_large_prefix = "The rank ";
constexpr const char* rank_too_large_suffix = " is larger than a shape can hold";
constexpr const char* unknown_broadcast_kind_prefix = "Unsupported broadcast kind ";

// Fills in for the leading axes that the shorter shape lacks in right-aligned broadcasting.
const dimension unit_dimension{dimension_interval{1, 1}, nullptr};

// Needs a static rank, which both callers test first. The limit is checked before the vector is
// allocated, so an absurd rank ends in a check failure and not in a huge allocation.
std::vector<dimension> fully_dynamic_dimensions(const dimension& rank) {
  const std::int64_t n = dimension_length(rank);
  INFERIUM_CHECK(n <= partial_shape_rank_limit, rank_too_large_prefix, n, rank_too_large_suffix);
  return std::vector<dimension>(static_cast<std::size_t>(n));
}

// The static-ness cache is filled by a const query, so threads that share a shape (the ports of a
// compiled model read by concurrent requests) may fill it at once: every access goes through an
// atomic reference. Relaxed order is enough, since every thread that fills it stores the same answer
// and the answer is read on its own.
shape_static_cache load_cache(const shape_static_cache& cache) {
  // std::atomic_ref takes a non-const object here, hence the cast; the load itself writes nothing.
  return std::atomic_ref<shape_static_cache>(const_cast<shape_static_cache&>(cache))
      .load(std::memory_order_relaxed);
}

void store_cache(shape_static_cache& cache, shape_static_cache value) {
  std::atomic_ref<shape_static_cache>(cache).store(value, std::memory_order_relaxed);
}

}  // namespace

// The source may be having its cache filled by another thread during the copy, so that field is
// read through load_cache and not copied directly. A mutable_handed_out state is carried over too,
// and the copy then recomputes its static-ness on each query.
partial_shape::partial_shape(const partial_shape& other)
    : rank_is_static_(other.rank_is_static_), cache_(load_cache(other.cache_)), dims_(other.dims_) {}

partial_shape& partial_shape::operator=(const partial_shape& other) {
  if (this != &other) {
    rank_is_static_ = other.rank_is_static_;
    store_cache(cache_, load_cache(other.cache_));
    dims_ = other.dims_;
  }
  return *this;
}

partial_shape::partial_shape(partial_shape&& other) noexcept
    : rank_is_static_(other.rank_is_static_),
      cache_(load_cache(other.cache_)),
      dims_(std::move(other.dims_)) {
  // The moved-from shape becomes a valid rank-0 shape. Its cache has to be reset with the list:
  // after moving out of a shape cached as known_dynamic, the old answer would be wrong for the
  // empty list, which counts as static.
  other.rank_is_static_ = true;
  store_cache(other.cache_, shape_static_cache::undetermined);
  other.dims_.clear();
}

partial_shape& partial_shape::operator=(partial_shape&& other) noexcept {
  // Without this test a self-move would end by clearing the shape's own dimensions.
  if (this != &other) {
    rank_is_static_ = other.rank_is_static_;
    store_cache(cache_, load_cache(other.cache_));
    dims_ = std::move(other.dims_);
    other.rank_is_static_ = true;
    store_cache(other.cache_, shape_static_cache::undetermined);
    other.dims_.clear();
  }
  return *this;
}

// ---- construction ----

partial_shape partial_shape_make_empty() { return partial_shape(); }

partial_shape partial_shape_make_dynamic() {
  // An unknown rank is stored as a false flag with an empty list. The list alone looks like rank
  // 0, so code that reads it must look at the flag first.
  return partial_shape(false, {}, shape_static_cache::undetermined);
}

// The cache starts undetermined, because a length such as -1 does not read as one static value.
partial_shape partial_shape_from_lengths(const std::vector<std::int64_t>& lengths) {
  std::vector<dimension> dims;
  dims.reserve(lengths.size());
  for (std::int64_t n : lengths) dims.push_back(dimension_from_length(n));
  return partial_shape_from_dimensions(std::move(dims));
}

partial_shape partial_shape_from_static_shape(const static_shape& shape) {
  std::vector<dimension> dims;
  dims.reserve(shape.size());
  // Stays true for an empty shape, which agrees with what partial_shape_is_static computes for
  // rank 0.
  bool all_static = true;
  for (std::uint64_t n : shape) {
    dims.push_back(dimension_from_length(static_cast<std::int64_t>(n)));
    all_static = all_static && dimension_is_static(dims.back());
  }
  // A length that does not read as one static value (all ones, or the unbounded marker) must not
  // be cached as static.
  return partial_shape(true, std::move(dims),
                       all_static ? shape_static_cache::known_static : shape_static_cache::undetermined);
}

partial_shape partial_shape_from_dimension_list(std::initializer_list<dimension> dims) {
  return partial_shape_from_dimensions(std::vector<dimension>(dims));
}

partial_shape partial_shape_from_dimensions(std::vector<dimension>&& dims) {
  return partial_shape(true, std::move(dims), shape_static_cache::undetermined);
}

// The brackets are optional: "[2,3]" and "2,3" give the same shape. Empty text and "[]" yield no
// piece at all and so a static rank of 0, not an unknown rank.
partial_shape partial_shape_from_text(std::string_view text) {
  std::string_view rest = trim_space_view(text);
  // The size test comes first because front() and back() need a non-empty view. A bracket without
  // its partner is not stripped and reaches dimension_from_text as part of a piece.
  if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']') {
    rest = trim_space_view(rest.substr(1, rest.size() - 2));
  }
  if (rest == shape_dynamic_rank_text) return partial_shape_make_dynamic();
  // Split like a stream line reader: a comma at the very end closes the list without adding a piece.
  std::vector<dimension> dims;
  std::istringstream in{std::string(rest)};
  std::string piece;
  while (std::getline(in, piece, ',')) {
    // "2,,3" fails here, while "2,3," passes with two dimensions. A piece of blanks is not empty
    // and is left to dimension_from_text to judge.
    INFERIUM_CHECK(!piece.empty(), empty_piece_prefix, text, empty_piece_suffix);
    dims.push_back(dimension_from_text(piece));
  }
  return partial_shape_from_dimensions(std::move(dims));
}

partial_shape partial_shape_dynamic_of_rank(const dimension& rank) {
  // A rank known only as a range gives a shape of unknown rank; the bounds of the range are not
  // kept.
  if (!dimension_is_static(rank)) return partial_shape_make_dynamic();
  return partial_shape_from_dimensions(fully_dynamic_dimensions(rank));
}

// ---- queries ----

dimension partial_shape_rank(const partial_shape& shape) {
  if (!partial_shape_rank_is_static(shape)) return dimension{};
  return dimension_from_length(static_cast<std::int64_t>(partial_shape_dimensions(shape).size()));
}

bool partial_shape_rank_is_static(const partial_shape& shape) { return shape.rank_is_static_; }

std::size_t partial_shape_static_rank(const partial_shape& shape) {
  INFERIUM_CHECK(partial_shape_rank_is_static(shape));
  return partial_shape_dimensions(shape).size();
}

// Const, yet it may write the cache. The first query on an undetermined shape scans the dimensions
// and later ones return the stored answer.
bool partial_shape_is_static(const partial_shape& shape) {
  const shape_static_cache cached = load_cache(shape.cache_);
  if (cached == shape_static_cache::known_static) return true;
  if (cached == shape_static_cache::known_dynamic) return false;
  // The flag must be tested along with the list: all_of over the empty list of an unknown-rank
  // shape is true and would make that shape static.
  const bool result =
      shape.rank_is_static_ && std::all_of(shape.dims_.begin(), shape.dims_.end(),
                                           [](const dimension& d) { return dimension_is_static(d); });
  // After a mutable reference was handed out the answer may go stale, so it is not stored.
  if (cached == shape_static_cache::undetermined) {
    store_cache(shape.cache_, result ? shape_static_cache::known_static : shape_static_cache::known_dynamic);
  }
  return result;
}

shape_static_cache partial_shape_cache_state(const partial_shape& shape) { return load_cache(shape.cache_); }

const std::vector<dimension>& partial_shape_dimensions(const partial_shape& shape) { return shape.dims_; }

// Negative indices count from the end. A shape of unknown rank has an empty list, so every index
// throws.
const dimension& partial_shape_at(const partial_shape& shape, std::int64_t i) {
  const auto& dims = partial_shape_dimensions(shape);
  return dims[normalize_index_checked(i, dims.size())];
}

dimension& partial_shape_at_mutable(partial_shape& shape, std::int64_t i) {
  // The index is checked before the cache is marked, so a bad index leaves the shape untouched.
  const std::uint64_t k = normalize_index_checked(i, shape.dims_.size());
  // The caller may write through the reference at any later time, so a known_static or
  // known_dynamic answer cannot be kept.
  store_cache(shape.cache_, shape_static_cache::mutable_handed_out);
  return shape.dims_[k];
}

std::uint64_t normalize_index_checked(std::int64_t i, std::uint64_t n) {
  // Unsigned arithmetic: a negative index below -n wraps to a value that is not below n.
  const std::uint64_t k = i < 0 ? static_cast<std::uint64_t>(i) + n : static_cast<std::uint64_t>(i);
  // With n = 4, index -1 becomes 3 and passes, while -5 wraps to the largest 64-bit value and
  // throws. With n = 0 nothing passes.
  if (k >= n) INFERIUM_THROW(index_out_of_range_message);
  return k;
}

bool partial_shape_equal(const partial_shape& a, const partial_shape& b) {
  if (partial_shape_rank(a) != partial_shape_rank(b)) return false;
  // Both ranks are unknown at this point, and two such shapes count as equal.
  if (!partial_shape_rank_is_static(a)) return true;
  const auto& da = partial_shape_dimensions(a);
  const auto& db = partial_shape_dimensions(b);
  // The second range has no end iterator, which is sound because the equal static ranks checked
  // above mean equal sizes.
  return std::equal(da.begin(), da.end(), db.begin());
}

bool partial_shape_not_equal(const partial_shape& a, const partial_shape& b) {
  return !partial_shape_equal(a, b);
}

namespace {
// For two static-rank shapes: equal ranks and `test` holding for every pair of dimensions.
template <typename Test>
bool all_pairs(const partial_shape& a, const partial_shape& b, Test test) {
  const auto& da = partial_shape_dimensions(a);
  const auto& db = partial_shape_dimensions(b);
  // The sizes must be compared first, since std::equal would otherwise read past the end of a
  // shorter second list.
  return da.size() == db.size() && std::equal(da.begin(), da.end(), db.begin(), test);
}
}  // namespace

bool partial_shape_compatible(const partial_shape& a, const partial_shape& b) {
  if (!partial_shape_rank_is_static(a) || !partial_shape_rank_is_static(b)) return true;
  return all_pairs(a, b, dimension_compatible);
}

// Not symmetric: an unknown rank covers everything, but a static rank never covers an unknown one.
// The order of the arguments carries through to dimension_contains.
bool partial_shape_covers(const partial_shape& a, const partial_shape& b) {
  if (!partial_shape_rank_is_static(a)) return true;
  if (!partial_shape_rank_is_static(b)) return false;
  return all_pairs(a, b, dimension_contains);
}

bool partial_shape_same_kind(const partial_shape& a, const partial_shape& b) {
  const bool sa = partial_shape_rank_is_static(a);
  const bool sb = partial_shape_rank_is_static(b);
  if (!sa || !sb) return sa == sb;
  return all_pairs(a, b, dimension_same_kind);
}

// ---- changes ----

bool partial_shape_merge_into(partial_shape& dst, const partial_shape& src) {
  if (!partial_shape_rank_is_static(dst)) {
    // An unknown rank adds no constraint, so the source is taken whole, even when its own rank is
    // unknown as well.
    dst = src;
    return true;
  }
  if (!partial_shape_rank_is_static(src)) return true;
  const std::size_t n = partial_shape_dimensions(dst).size();
  // Returns before any axis is touched, so a rank conflict leaves the destination as it was.
  if (n != partial_shape_dimensions(src).size()) return false;
  // In the loop the merge call stands to the left of "&& ok"; the other way round,
  // short-circuiting would skip the axes after the first failure.
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    dimension& d = partial_shape_at_mutable(dst, k);
    // A failed merge leaves the dimension as it was; the remaining axes are still merged.
    ok = dimension_merge(d, d, partial_shape_at(src, k)) && ok;
  }
  return ok;
}

// A rank that is not static says nothing and is accepted. Otherwise a shape of known rank must
// match it, and one of unknown rank becomes that many fully dynamic axes.
bool partial_shape_merge_rank(partial_shape& shape, const dimension& rank) {
  if (!dimension_is_static(rank)) return true;
  if (partial_shape_rank_is_static(shape)) {
    return static_cast<std::int64_t>(partial_shape_dimensions(shape).size()) == dimension_length(rank);
  }
  shape = partial_shape_from_dimensions(fully_dynamic_dimensions(rank));
  return true;
}

// The result replaces dst. False means the shapes do not broadcast, and dst may have changed by
// then.
bool partial_shape_broadcast_merge(partial_shape& dst, const partial_shape& src, const broadcast_spec& spec) {
  switch (spec.kind) {
    case broadcast_kind::none:
      return true;
    case broadcast_kind::right_aligned: {
      if (!partial_shape_rank_is_static(dst) || !partial_shape_rank_is_static(src)) {
        // One unknown rank makes the result's rank unknown, so even a known rank of dst is given
        // up.
        dst = partial_shape_make_dynamic();
        return true;
      }
      const auto& d1 = partial_shape_dimensions(dst);
      const auto& d2 = partial_shape_dimensions(src);
      const std::size_t r1 = d1.size(), r2 = d2.size(), n = std::max(r1, r2);
      // The result is built apart because d1 refers to the list inside dst, which has to stay
      // intact until the loop is done.
      std::vector<dimension> out(n);
      bool ok = true;
      for (std::size_t i = 0; i < n; ++i) {
        // For [2,3,4] and [4], n is 3 and r2 is 1: axes 0 and 1 pair with the unit dimension and
        // axis 2 with the 4.
        const dimension& left = i >= n - r1 ? d1[i - (n - r1)] : unit_dimension;
        const dimension& right = i >= n - r2 ? d2[i - (n - r2)] : unit_dimension;
        // A failed merge leaves that output axis fully dynamic.
        ok = dimension_broadcast_merge(out[i], left, right) && ok;
      }
      dst = partial_shape_from_dimensions(std::move(out));
      return ok;
    }
    case broadcast_kind::axis_aligned: {
      if (!partial_shape_rank_is_static(dst) || !partial_shape_rank_is_static(src)) {
        dst = partial_shape_make_dynamic();
        return true;
      }
      const auto g = static_cast<std::int64_t>(partial_shape_dimensions(dst).size());
      const auto full = static_cast<std::int64_t>(partial_shape_dimensions(src).size());
      // Axis -1 means aligned to the end. A source longer than dst would then get a negative
      // start, so it is refused here.
      if (spec.axis < -1 || (spec.axis == -1 && full > g)) return false;
      const std::int64_t a = spec.axis == -1 ? g - full : spec.axis;
      // Trailing static 1s of the second shape are dropped, as the axis-aligned kernels drop them:
      // they stretch to anything, so [3,4,1] at axis 1 aligns with [2,3,4] as [3,4] does. The
      // start for axis -1 comes from the full rank, as the kernels take it.
      std::int64_t l = full;
      // For dst [2,3,4,5] and source [4,1] at axis -1, the start is 4 - 2 = 2 and l drops to 1, so
      // the 4 meets axis 2. A trailing axis of unknown length stops the loop.
      while (l > 0 && dimension_is_static(partial_shape_at(src, l - 1)) &&
             dimension_length(partial_shape_at(src, l - 1)) == 1) {
        --l;
      }
      if (a > g - l) return false;  // a + l > g, written so that a huge axis cannot overflow
      bool ok = true;
      for (std::int64_t i = 0; i < l; ++i) {
        const dimension& s = partial_shape_at(src, i);
        const dimension& current = partial_shape_at(dst, a + i);
        // Only the source may stretch: a 1 in the source fits a 5 in dst, but a 5 in the source
        // against a 1 in dst is refused.
        if (dimension_is_static(current) && dimension_is_static(s) &&
            dimension_length(s) > dimension_length(current)) {
          return false;  // the axes merged so far stay merged
        }
        // Taken after the test above, which reads through const access, so an axis that is refused
        // does not itself mark the cache.
        dimension& d = partial_shape_at_mutable(dst, a + i);
        ok = dimension_broadcast_merge(d, d, s) && ok;
      }
      return ok;
    }
  }
  // The name lookup raises its own error for a kind without a name, before this message is built.
  INFERIUM_THROW(unknown_broadcast_kind_prefix,
                 enum_value_to_name(broadcast_kind_names(), static_cast<std::int32_t>(spec.kind)));
}

// ---- conversions and text ----

static_shape partial_shape_to_lengths(const partial_shape& shape) {
  if (!partial_shape_is_static(shape)) INFERIUM_THROW(not_static_lengths_message);
  static_shape out;
  out.reserve(partial_shape_dimensions(shape).size());
  for (const dimension& d : partial_shape_dimensions(shape)) {
    out.push_back(static_cast<std::uint64_t>(dimension_length(d)));
  }
  return out;
}

static_shape partial_shape_to_lengths_strict(const partial_shape& shape) {
  // Without this check an unknown rank would come back as an empty list, as if the shape had rank
  // 0.
  INFERIUM_CHECK(partial_shape_rank_is_static(shape), no_single_lengths_message);
  static_shape out;
  out.reserve(partial_shape_dimensions(shape).size());
  for (const dimension& d : partial_shape_dimensions(shape)) {
    // Compares the interval's ends directly, so this variant neither reads nor fills the
    // static-ness cache.
    INFERIUM_CHECK(d.interval.min == d.interval.max, no_single_lengths_message);
    out.push_back(static_cast<std::uint64_t>(d.interval.min));
  }
  return out;
}

// Never fails. An unknown rank gives an empty list just as rank 0 does, so a caller that must tell
// them apart has to ask for the rank; the same holds for the lower bounds.
std::vector<std::int64_t> partial_shape_upper_bounds(const partial_shape& shape) {
  std::vector<std::int64_t> out;
  for (const dimension& d : partial_shape_dimensions(shape)) out.push_back(d.interval.max);
  return out;
}

std::vector<std::int64_t> partial_shape_lower_bounds(const partial_shape& shape) {
  std::vector<std::int64_t> out;
  for (const dimension& d : partial_shape_dimensions(shape)) out.push_back(d.interval.min);
  return out;
}

std::ostream& partial_shape_print(std::ostream& out, const partial_shape& shape) {
  if (!partial_shape_rank_is_static(shape)) return out << shape_dynamic_rank_text;
  out << shape_open_text;
  // Empty for the first axis and set after it, so separators fall only between axes; rank 0 prints
  // just the opening and closing texts.
  const char* separator = "";
  for (const dimension& d : partial_shape_dimensions(shape)) {
    out << separator;
    dimension_print(out, d);
    separator = shape_separator_text;
  }
  return out << shape_close_text;
}

std::string partial_shape_to_text(const partial_shape& shape) {
  std::ostringstream out;
  partial_shape_print(out, shape);
  return out.str();
}

// Uses the same opening, separator and closing texts as partial_shape_print.
std::ostream& shape_print(std::ostream& out, const static_shape& shape) {
  out << shape_open_text;
  const char* separator = "";
  for (std::uint64_t n : shape) {
    out << separator << n;
    separator = shape_separator_text;
  }
  return out << shape_close_text;
}

}  // namespace inferium::core
