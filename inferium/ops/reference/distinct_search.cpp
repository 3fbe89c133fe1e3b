/*
 * Finds the distinct elements or slices of a tensor by grouping position records instead of moving
 * data. The dispatcher checks the axis, picks the finder for the element type and runs it; the
 * finder builds the records, optionally sorts them, and groups them into entries. Comparisons read
 * the tensor through record positions, so the data must stay valid during the search. The shape
 * helper then derives output shapes from the finished result.
 */
#include "inferium/ops/reference/distinct_search.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_map>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;

// Element i as the value the search compares: 16-bit floats widened to 32-bit floats.
template <C Code>
struct value_reader {
  using stored = core::element_type_t<Code>;
  using value = std::conditional_t<Code == C::bf16 || Code == C::f16, float, stored>;
  const stored* data;
  value operator()(std::uint64_t i) const {
    if constexpr (Code == C::bf16) {
      return core::bf16_to_f32(data[i]);
    } else if constexpr (Code == C::f16) {
      return core::f16_to_f32(data[i]);
    } else {
      return data[i];
    }
  }
};

// A strict weak ordering for every type: NaN after every number, NaNs equivalent.
template <typename V>
bool value_less(V a, V b) {
  if constexpr (std::is_floating_point_v<V>) {
    // With a plain < a NaN would be equivalent to every number, which breaks the ordering that the
    // sort and the binary search rely on. Testing a first also makes two NaNs equivalent.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
  }
  return a < b;
}

// One search over one tensor. run chooses between single elements and slices along an axis; the
// slice helpers depend on axis_, strides_ and slice_elements_, which run fills before the first
// slice comparison.
template <C Code>
class distinct_finder {
 public:
  using reader = value_reader<Code>;
  using value = typename reader::value;

  distinct_finder(reader read, const core::static_shape& shape) : read_(read), shape_(shape) {}

  distinct_search_result run(std::optional<std::int64_t> axis, bool sorted) {
    const auto rank = static_cast<std::int64_t>(shape_.size());
    if (axis.has_value() && *axis < 0) *axis += rank;
    distinct_search_result result;
    // A shape of ones, or of rank 0, holds one element, so the answer is known without reading the
    // data. The record is tagged 0 here even when an axis was given.
    if (std::all_of(shape_.begin(), shape_.end(), [](std::uint64_t l) { return l == 1; })) {
      const position_record only{0, 0, 1, 0};
      result.records.push_back(only);
      result.entries.push_back(only);
      return result;
    }
    // In a rank 1 shape each slice is a single element, so the element search gives the same
    // groups without the slice arithmetic. A length of 0 with an axis goes on to the slice path
    // and yields no records.
    const bool flattened = !axis.has_value() || (rank == 1 && shape_[0] >= 2);
    if (flattened) {
      std::uint64_t n = 1;
      bool fits = true;
      for (std::uint64_t l : shape_) fits = fits && !__builtin_mul_overflow(n, l, &n);
      INFERIUM_CHECK(fits && n <= distinct_record_limit, "A distinct-element search over ", n,
                     " elements exceeds the limit of ", distinct_record_limit);
      result.records = make_position_records(n, 0);
      auto less = [this](const position_record& a, const position_record& b) {
        return value_less(read_(a.position), read_(b.position));
      };
      if (sorted) {
        // Stability keeps equal elements in position order, so the record that opens an entry is
        // the first occurrence. For 3, 1, 3 the records end up at positions 1, 0, 2 with inverse
        // indices 0, 1, 1.
        std::stable_sort(result.records.begin(), result.records.end(), less);
        group_sorted(result, less);
      } else {
        group_by_value(result);
      }
      return result;
    }
    INFERIUM_CHECK(*axis >= 0 && *axis < rank, "The distinct-slice axis ", *axis,
                   " is outside a shape of rank ", rank);
    axis_ = static_cast<std::size_t>(*axis);
    strides_.assign(shape_.size(), 1);
    // Row-major strides, filled from the last axis: shape (2, 3, 4) gives 12, 4, 1.
    for (std::size_t k = shape_.size(); k-- > 1;) strides_[k - 1] = strides_[k] * shape_[k];
    slice_elements_ = 1;
    // Elements per slice. If another axis has length 0 this is 0, the comparison loops do not run
    // and all slices fall into one entry.
    for (std::size_t k = 0; k < shape_.size(); ++k) {
      if (k != axis_) slice_elements_ *= shape_[k];
    }
    const std::uint64_t n = shape_[axis_];
    INFERIUM_CHECK(n <= distinct_record_limit, "A distinct-slice search over ", n,
                   " slices exceeds the limit of ", distinct_record_limit);
    result.records = make_position_records(n, 1);
    auto less = [this](const position_record& a, const position_record& b) { return slice_less(a, b); };
    if (sorted) {
      std::stable_sort(result.records.begin(), result.records.end(), less);
      group_sorted(result, less);
    } else {
      // Slices have no hash here, so each record is compared with the entries opened so far; the
      // cost grows with records times entries times slice length.
      group_by_scan(result,
                    [this](const position_record& e, const position_record& r) { return slice_equal(e, r); });
    }
    return result;
  }

 private:
  // Offset of element j (row-major over the shape without the axis) of slice s.
  std::uint64_t slice_offset(std::uint64_t s, std::uint64_t j) const {
    // Peels j into one index per remaining axis, last axis first. With shape (2, 3, 4), axis 1, s
    // = 2 and j = 5, it adds 8 for the slice, 1 for the last axis and 12 for the first, giving 21.
    std::uint64_t offset = s * strides_[axis_];
    for (std::size_t k = shape_.size(); k-- > 0;) {
      if (k == axis_) continue;
      offset += (j % shape_[k]) * strides_[k];
      j /= shape_[k];
    }
    return offset;
  }

  // Lexicographic order: the first pair of elements that differ decides. Testing both directions
  // lets equivalent elements, two NaNs included, pass on to the next pair.
  bool slice_less(const position_record& a, const position_record& b) const {
    for (std::uint64_t j = 0; j < slice_elements_; ++j) {
      const value x = read_(slice_offset(static_cast<std::uint64_t>(a.position), j));
      const value y = read_(slice_offset(static_cast<std::uint64_t>(b.position), j));
      if (value_less(x, y)) return true;
      if (value_less(y, x)) return false;
    }
    return false;
  }

  // Uses != directly, so unlike slice_less a slice containing a NaN matches no slice and opens its
  // own entry.
  bool slice_equal(const position_record& a, const position_record& b) const {
    for (std::uint64_t j = 0; j < slice_elements_; ++j) {
      if (read_(slice_offset(static_cast<std::uint64_t>(a.position), j)) !=
          read_(slice_offset(static_cast<std::uint64_t>(b.position), j))) {
        return false;
      }
    }
    return true;
  }

  // The number is taken before the push, so it equals the index the entry gets. The copy carries
  // that number and a count of 1, which later members read and raise.
  static void open_entry(distinct_search_result& result, position_record& r) {
    r.inverse_index = static_cast<std::int32_t>(result.entries.size());
    result.entries.push_back(r);
  }

  // Sorted records: each record joins the first entry that does not go before it, if any.
  template <typename Less>
  static void group_sorted(distinct_search_result& result, const Less& less) {
    for (position_record& r : result.records) {
      // Records arrive in ascending order, so no entry goes after r and the entry found is
      // equivalent to it. This holds only if less is the ordering used for the sort.
      const auto e = std::lower_bound(result.entries.begin(), result.entries.end(), r, less);
      if (e == result.entries.end()) {
        open_entry(result, r);
      } else {
        r.inverse_index = e->inverse_index;
        ++e->count;
      }
    }
  }

  // Records in position order: each joins the first equal entry, found by a scan.
  template <typename Equal>
  static void group_by_scan(distinct_search_result& result, const Equal& equal) {
    for (position_record& r : result.records) {
      auto e = std::find_if(result.entries.begin(), result.entries.end(),
                            [&](const position_record& entry) { return equal(entry, r); });
      if (e == result.entries.end()) {
        open_entry(result, r);
      } else {
        r.inverse_index = e->inverse_index;
        ++e->count;
      }
    }
  }

  // The same grouping as a scan for equal values, through a map from value to entry; a NaN
  // equals nothing and opens an entry of its own, -0 and +0 share one.
  void group_by_value(distinct_search_result& result) const {
    std::unordered_map<value, std::int32_t> by_value;
    for (position_record& r : result.records) {
      value v = read_(static_cast<std::uint64_t>(r.position));
      if constexpr (std::is_floating_point_v<value>) {
        if (std::isnan(v)) {
          // Kept out of the map, since a NaN key could not be found again.
          open_entry(result, r);
          continue;
        }
        // Replaces -0 with +0, so both zeros reach the map as the same key.
        if (v == 0) v = 0;
      }
      // The number comes from the entries, not from the map's size, because NaN entries are
      // missing from the map: in 5, NaN, 7 the 7 gets entry 2 while the map holds one key.
      const auto [it, inserted] = by_value.try_emplace(v, static_cast<std::int32_t>(result.entries.size()));
      if (inserted) {
        open_entry(result, r);
      } else {
        r.inverse_index = it->second;
        ++result.entries[static_cast<std::size_t>(it->second)].count;
      }
    }
  }

  reader read_;
  // Borrowed from the caller, so the finder must not outlive the shape.
  const core::static_shape& shape_;
  std::size_t axis_ = 0;
  std::vector<std::uint64_t> strides_;
  std::uint64_t slice_elements_ = 0;
};

}  // namespace

std::vector<position_record> make_position_records(std::uint64_t n, std::int32_t mode_tag) {
  std::vector<position_record> records(n);
  // The cast keeps the position only while n is at most distinct_record_limit; run checks this
  // before calling.
  for (std::uint64_t i = 0; i < n; ++i) records[i] = {static_cast<std::int32_t>(i), -1, 1, mode_tag};
  return records;
}

distinct_search_result dispatch_distinct_search(core::element_type type, const void* data,
                                                const core::static_shape& shape,
                                                std::optional<std::int64_t> axis, bool sorted) {
  if (axis.has_value()) {
    const auto rank = static_cast<std::int64_t>(shape.size());
    // Comes before the search so that a bad axis is refused even for a shape of ones, where run
    // returns before its own check. Rank 0 accepts no axis.
    INFERIUM_CHECK(*axis >= -rank && *axis < rank, "The distinct-slice axis ", *axis,
                   " is outside a shape of rank ", rank);
  }
  // Boolean data is searched as signed bytes.
  const core::element_type searched = type.id() == C::boolean ? core::element_type_i8 : type;
  using types = core::element_code_list<C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64, C::bf16,
                                        C::f16, C::f32, C::f64>;
  distinct_search_result result;
  core::dispatch_element_type_or_raise<types>("distinct elements", searched, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    distinct_finder<Code> finder(value_reader<Code>{static_cast<const T*>(data)}, shape);
    result = finder.run(axis, sorted);
  });
  return result;
}

// With an axis, only that length changes: shape (4, 5), axis -1 and 2 entries give values (4, 2),
// entries (2) and inverse (5). Without one, values are a flat list and the inverse has one item
// per record.
distinct_shapes distinct_output_shapes(const distinct_search_result& result, const core::static_shape& shape,
                                       std::optional<std::int64_t> axis) {
  const std::uint64_t entries = result.entries.size();
  if (axis.has_value()) {
    const std::int64_t a = *axis < 0 ? *axis + static_cast<std::int64_t>(shape.size()) : *axis;
    INFERIUM_CHECK(a >= 0 && a < static_cast<std::int64_t>(shape.size()), "The distinct-slice axis ", *axis,
                   " is outside a shape of rank ", shape.size());
    core::static_shape values = shape;
    values[static_cast<std::size_t>(a)] = entries;
    return {values, {entries}, {shape[static_cast<std::size_t>(a)]}};
  }
  return {{entries}, {entries}, {result.records.size()}};
}

}  // namespace inferium::ops
