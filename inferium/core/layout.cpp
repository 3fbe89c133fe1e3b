/*
 * Parses, prints, compares and rearranges layouts, which give names to the axes of a shape. A
 * layout keeps two maps, name to index and index to name, that are filled together and must stay
 * inverse to each other. Axes in front of an ellipsis have indices from 0 up, and those behind it
 * have negative indices counted from the end, until layout_with_rank resolves them against a
 * static rank. Conversion, squeezing and unsqueezing build on that: they compare names, which are
 * stored in normalized form, and return new values instead of changing their inputs.
 */
#include "inferium/core/layout.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/text_utils.hpp"

namespace inferium::core {

namespace {

// An axis without a name still takes up an index and counts towards the rank, but has no entry in
// either map.
constexpr const char* unnamed_axis_text = dimension_dynamic_text;
// Must equal the length of layout_ellipsis_text: parsing steps over this many characters and
// subtracts it when counting the axes behind the ellipsis.
constexpr std::size_t ellipsis_length = 3;

constexpr const char* blank_layout_message = "A layout text must not be blank";
constexpr const char* second_ellipsis_prefix = "A layout may hold only one ellipsis '";
constexpr const char* second_ellipsis_suffix = "'";
constexpr const char* stray_dot_message = "A dot in a layout text must start the ellipsis";
constexpr const char* no_comma_before_prefix = "Expected ',' before the ellipsis in '";
constexpr const char* no_comma_after_prefix = "Expected ',' after the ellipsis in '";
constexpr const char* bracket_suffix = "'";
constexpr const char* empty_list_message = "A layout name list must not be empty";
constexpr const char* empty_name_message = "A layout axis name must not be empty";
constexpr const char* bad_name_prefix = "Layout axis name '";
constexpr const char* bad_character_suffix = "' may hold only letters, digits and '_'";
constexpr const char* no_alnum_suffix = "' must hold a letter or a digit";
constexpr const char* duplicate_suffix = "' is given twice";
constexpr const char* not_held_text = " is not an axis of the layout";
constexpr const char* dynamic_rank_message = "An ellipsis layout needs a static rank";
constexpr const char* short_rank_prefix = "Rank ";
constexpr const char* short_rank_middle = " is below the named axes of layout ";
constexpr const char* count_mismatch_prefix = "Layouts of different ranks: ";
constexpr const char* and_text = " and ";
constexpr const char* shape_mismatch_middle = " do not fit shape ";
constexpr const char* count_text = ": axes ";
constexpr const char* rank_text = ", rank ";
constexpr const char* missing_name_prefix = "Axis ";
constexpr const char* missing_name_middle = " is missing from layout ";
constexpr const char* no_free_axis_prefix = "No free axis left converting ";
constexpr const char* order_entry_prefix = "Order entry ";
constexpr const char* order_range_suffix = " is out of range";
constexpr const char* order_repeat_suffix = " is repeated";
constexpr const char* order_length_prefix = "Order length does not match layout ";
constexpr const char* order_ellipsis_prefix = "An order cannot be applied to layout ";
constexpr const char* unnamed_axes_prefix = "Every axis must be named to squeeze ";
constexpr const char* unnamed_target_prefix = "Every target axis must be named to unsqueeze ";
constexpr const char* into_text = " into ";
constexpr const char* unnamed_side_text = ": unnamed axis in ";
constexpr const char* missing_names_open = ", missing axes: ";
constexpr const char* missing_name_open = "'";
constexpr const char* missing_name_close = "' ";
constexpr const char* extra_source_axes_prefix = "Source axes are not named by the target: ";

// Unnamed axes are not counted, so this can be smaller than the rank.
std::int64_t named_count(const layout& l) { return static_cast<std::int64_t>(l.name_to_index.size()); }

// Meant for layouts without an ellipsis, where left_count is the whole rank: the sizes agree
// exactly when no axis is unnamed. The layouts a and b only fill the message, while l is the one
// tested.
void require_fully_named(const layout& l, const char* prefix, const layout& a, const layout& b) {
  INFERIUM_CHECK(l.left_count == static_cast<std::int64_t>(l.index_to_name.size()), prefix, layout_to_text(a),
                 into_text, layout_to_text(b), unnamed_side_text, layout_to_text(l));
}

}  // namespace

// Keys are upper case because the lookup happens after upper-casing. Names without an entry stand
// for themselves.
const std::map<std::string, std::string>& layout_name_alias_map() {
  static const std::map<std::string, std::string> aliases = {
      {layout_dim_a, layout_dim_a}, {"BATCH", layout_dim_a},   {"B", layout_dim_a},
      {"CHANNELS", layout_dim_b},   {"CHANNEL", layout_dim_b}, {"HEIGHT", layout_dim_d},
      {"WIDTH", layout_dim_c},      {"DEPTH", layout_dim_e},
  };
  return aliases;
}

layout layout_make_default() { return layout(); }

bool layout_is_default(const layout& l) { return layout_equal(l, layout_make_default()); }

// "batch", "Batch" and "b" all end up as layout_dim_a. Each name stored or looked up must go
// through here, or equal axes would not match.
std::string layout_normalize_name(std::string_view name) {
  std::string upper = core::to_upper_copy(name);
  const auto& aliases = layout_name_alias_map();
  auto it = aliases.find(upper);
  return it == aliases.end() ? upper : it->second;
}

// All checks run before the first write, so a rejected name leaves the layout as it was. The index
// is not checked: the caller must pass one that is not in use.
void layout_add_dimension_name(layout& l, std::string_view name, std::int64_t index) {
  INFERIUM_CHECK(!name.empty(), empty_name_message);
  bool has_alnum = false;
  for (char c : name) {
    bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    INFERIUM_CHECK(alnum || c == '_', bad_name_prefix, name, bad_character_suffix);
    has_alnum = has_alnum || alnum;
  }
  INFERIUM_CHECK(has_alnum, bad_name_prefix, name, no_alnum_suffix);
  std::string normalized = layout_normalize_name(name);
  // Compared after normalization, so "b" and "batch" in one layout count as the same name given
  // twice.
  INFERIUM_CHECK(l.name_to_index.count(normalized) == 0, bad_name_prefix, normalized, duplicate_suffix);
  // This copy has to come before the move in the next statement, which gives the string away.
  l.index_to_name[index] = normalized;
  l.name_to_index[std::move(normalized)] = index;
}

// Returns the index after the last piece: "x,y" starting at 0 gives 2, and starting at -2 gives 0.
// An empty piece between two commas is rejected as an empty name.
std::int64_t layout_add_name_list(layout& l, std::string_view text, std::int64_t first_index) {
  INFERIUM_CHECK(!text.empty(), empty_list_message);
  std::int64_t index = first_index;
  // Split the way a stream line reader does: a ',' at the very end adds no piece.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string_view piece = trim_space_view(text.substr(start, end - start));
    if (piece != unnamed_axis_text) layout_add_dimension_name(l, piece, index);
    // Advances for unnamed axes too, so that the names behind them keep their positions.
    ++index;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return index;
}

// Accepts an empty text (the default layout), the scalar text, a compact form with one character
// per axis, and a bracketed form with names separated by commas. A text made only of spaces is an
// error, unlike an empty one.
layout layout_parse(std::string_view text) {
  layout l;
  if (text.empty()) return l;
  l.is_dynamic = false;
  std::string_view t = trim_space_view(text);
  INFERIUM_CHECK(!t.empty(), blank_layout_message);
  if (t == layout_scalar_text) {
    l.is_scalar = true;
    return l;
  }
  const std::string_view ellipsis(layout_ellipsis_text);
  const bool bracketed = t.size() >= 2 && t.front() == '[' && t.back() == ']';
  if (!bracketed) {
    const std::size_t length = t.size();
    // Stays npos when there is no ellipsis; the first dot then fails the position check below,
    // because i never equals npos.
    const std::size_t o = t.find(ellipsis);
    bool ellipsis_read = false;
    std::int64_t index = 0;
    // For "xy...z" the length is 6 and o is 2: x gets 0, y gets 1, the dots set the index to -(6 -
    // 2 - 3) = -1, and z gets -1. That leaves left_count 2 and right_count 1.
    for (std::size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
      if (c == '.') {
        INFERIUM_CHECK(!ellipsis_read, second_ellipsis_prefix, layout_ellipsis_text, second_ellipsis_suffix);
        INFERIUM_CHECK(i == o, stray_dot_message);
        ellipsis_read = true;
        // Skips all but one of the dots; the loop's own increment skips the last.
        i += ellipsis_length - 1;
        // Indices after the ellipsis count back from the end: the last character gets -1.
        index = -static_cast<std::int64_t>(length - o - ellipsis_length);
        continue;
      }
      if (c != unnamed_axis_text[0]) layout_add_dimension_name(l, std::string_view(&c, 1), index);
      ++index;
    }
    if (ellipsis_read) {
      l.is_dynamic = true;
      l.left_count = static_cast<std::int64_t>(o);
      l.right_count = static_cast<std::int64_t>(length - o - ellipsis_length);
    } else {
      l.left_count = static_cast<std::int64_t>(length);
    }
    return l;
  }
  const bool has_inner = t.size() != 2;
  INFERIUM_CHECK(has_inner, blank_layout_message);
  std::string_view inner = t.substr(1, t.size() - 2);
  const std::size_t h = inner.find(ellipsis);
  if (h == std::string_view::npos) {
    // Numbering starts at 0, so the returned end index is also the number of axes.
    l.left_count = layout_add_name_list(l, inner, 0);
    return l;
  }
  std::string_view before = trim_space_view(inner.substr(0, h));
  if (!before.empty()) {
    // The comma next to the ellipsis is required and then removed; it separates and does not
    // announce another name. With "[,...]" nothing remains and the name list is rejected as empty.
    INFERIUM_CHECK(before.back() == ',', no_comma_before_prefix, inner, bracket_suffix);
    before.remove_suffix(1);
    l.left_count = layout_add_name_list(l, before, 0);
  }
  std::string_view after = trim_space_view(inner.substr(h + ellipsis_length));
  if (!after.empty()) {
    INFERIUM_CHECK(after.front() == ',', no_comma_after_prefix, inner, bracket_suffix);
    after.remove_prefix(1);
    // The first index must be known before the names are read, so the commas are counted up front.
    // For "[...,x,y]" the rest is "x,y" with one comma: numbering starts at -2, x gets -2 and y
    // gets -1.
    std::int64_t commas = static_cast<std::int64_t>(std::count(after.begin(), after.end(), ','));
    layout_add_name_list(l, after, -(commas + 1));
    l.right_count = commas + 1;
  }
  l.is_dynamic = true;
  return l;
}

// A scalar prints as its own text. Otherwise the axes in front come first, then the ellipsis if
// there is one, then those behind it from -right_count to -1.
std::string layout_to_text(const layout& l) {
  if (l.is_scalar) return layout_scalar_text;
  std::ostringstream out;
  auto name_of = [&](std::int64_t i) -> const std::string& {
    // Static because the lambda returns a reference, which would dangle if it referred to a local
    // string.
    static const std::string unnamed(unnamed_axis_text);
    auto it = l.index_to_name.find(i);
    return it == l.index_to_name.end() ? unnamed : it->second;
  };
  out << shape_open_text;
  for (std::int64_t i = 0; i < l.left_count; ++i) {
    if (i != 0) out << shape_separator_text;
    out << name_of(i);
  }
  if (l.is_dynamic) {
    if (l.left_count > 0) out << shape_separator_text;
    out << layout_ellipsis_text;
    for (std::int64_t i = -l.right_count; i < 0; ++i) out << shape_separator_text << name_of(i);
  }
  out << shape_close_text;
  return out.str();
}

// index_to_name is left out because it is the inverse of name_to_index. The counts are still
// needed: unnamed axes show up only there.
bool layout_equal(const layout& a, const layout& b) {
  return a.is_scalar == b.is_scalar && a.is_dynamic == b.is_dynamic && a.left_count == b.left_count &&
         a.right_count == b.right_count && a.name_to_index == b.name_to_index;
}

bool layout_not_equal(const layout& a, const layout& b) { return !layout_equal(a, b); }

// Throws when the axis is missing, so callers that are unsure ask layout_has first. For an axis
// behind the ellipsis the result is negative, counted from the end.
std::int64_t layout_index_of(const layout& l, std::string_view name) {
  std::string normalized = layout_normalize_name(name);
  auto it = l.name_to_index.find(normalized);
  INFERIUM_CHECK(it != l.name_to_index.end(), name, not_held_text);
  return it->second;
}

bool layout_has(const layout& l, std::string_view name) {
  return l.name_to_index.count(layout_normalize_name(name)) != 0;
}

// These shorthands keep the rules of layout_index_of and layout_has, negative indices and the
// throw on a missing name included.
std::int64_t layout_index_of_dim_a(const layout& l) { return layout_index_of(l, layout_dim_a); }
std::int64_t layout_index_of_dim_b(const layout& l) { return layout_index_of(l, layout_dim_b); }
std::int64_t layout_index_of_dim_c(const layout& l) { return layout_index_of(l, layout_dim_c); }
std::int64_t layout_index_of_dim_d(const layout& l) { return layout_index_of(l, layout_dim_d); }
bool layout_has_dim_a(const layout& l) { return layout_has(l, layout_dim_a); }
bool layout_has_dim_b(const layout& l) { return layout_has(l, layout_dim_b); }
bool layout_has_dim_c(const layout& l) { return layout_has(l, layout_dim_c); }
bool layout_has_dim_d(const layout& l) { return layout_has(l, layout_dim_d); }

bool layout_fits_rank(const layout& l, const partial_shape& shape) {
  const std::int64_t counted = l.left_count + l.right_count;
  // An ellipsis may stand for zero or more axes, so the named sides give only a lower bound:
  // counts 2 and 1 ask for rank 3 or more. Without an ellipsis both bounds are the same.
  dimension wanted = dimension_from_bounds(counted, l.is_dynamic ? interval_unbounded : counted);
  return dimension_compatible(partial_shape_rank(shape), wanted);
}

// Replaces the ellipsis by as many unnamed axes as the rank needs. A layout without one comes back
// unchanged even if its rank differs, so callers compare the ranks themselves.
layout layout_with_rank(const layout& l, const dimension& rank) {
  if (!l.is_dynamic) return l;
  INFERIUM_CHECK(dimension_is_static(rank), dynamic_rank_message);
  const std::int64_t n = dimension_length(rank);
  // A smaller rank would move axes after the ellipsis onto (or before) those in front of it.
  INFERIUM_CHECK(n >= l.left_count + l.right_count, short_rank_prefix, n, short_rank_middle,
                 layout_to_text(l));
  layout result;
  result.is_dynamic = false;
  result.left_count = n;
  for (const auto& [name, index] : l.name_to_index) {
    // With rank 5, index -1 becomes 4 and index 1 stays 1.
    std::int64_t resolved = index < 0 ? index + n : index;
    result.name_to_index[name] = resolved;
    result.index_to_name[resolved] = name;
  }
  return result;
}

// Entry i of the result is the source axis that moves to target position i: from [X,Y,Z] to
// [Y,Z,X] the order is {1,2,0}. An empty result means that nothing has to move, because the
// layouts are equal, one is the default, or the order found is the identity.
std::vector<std::int64_t> layout_conversion_order(const layout& source, const partial_shape& shape,
                                                  const layout& target) {
  if (layout_equal(source, target) || layout_is_default(source) || layout_is_default(target)) return {};
  const dimension rank = partial_shape_rank(shape);
  const layout s = layout_with_rank(source, rank);
  const layout t = layout_with_rank(target, rank);
  INFERIUM_CHECK(s.left_count == t.left_count, count_mismatch_prefix, layout_to_text(source), and_text,
                 layout_to_text(target));
  // Layouts without an ellipsis passed layout_with_rank untested, so their rank is compared with
  // the shape here. A dynamic rank leaves nothing to compare.
  if (dimension_is_static(rank)) {
    INFERIUM_CHECK(dimension_length(rank) == s.left_count, count_mismatch_prefix, layout_to_text(source),
                   and_text, layout_to_text(target), shape_mismatch_middle, shape, count_text, s.left_count,
                   rank_text, dimension_length(rank));
  }
  const std::int64_t n = s.left_count;
  // -1 marks target positions that no name has claimed yet.
  std::vector<std::int64_t> order(static_cast<std::size_t>(n), -1);
  // The name matching below needs each source name in the target, which is impossible when the
  // target has fewer. The opposite conversion is computed and inverted instead; with the sides
  // swapped this branch is not taken again, so the recursion is one level deep.
  if (named_count(t) < named_count(s)) {
    std::vector<std::int64_t> inverse = layout_conversion_order(t, shape, s);
    if (inverse.empty()) return {};
    // From [X,Y,Z] to a target naming only Z at position 0, the opposite order is {1,2,0}.
    // Inverting it gives {2,0,1}, which puts source axis 2, Z, first.
    for (std::size_t k = 0; k < inverse.size(); ++k) order[static_cast<std::size_t>(inverse[k])] = k;
  } else {
    std::vector<bool> taken(static_cast<std::size_t>(n), false);
    for (const auto& [name, s_index] : s.name_to_index) {
      auto it = t.name_to_index.find(name);
      INFERIUM_CHECK(it != t.name_to_index.end(), missing_name_prefix, name, missing_name_middle,
                     layout_to_text(target));
      // Target position on the left, source axis on the right; swapping them would give the
      // inverse order.
      order[static_cast<std::size_t>(it->second)] = s_index;
      taken[static_cast<std::size_t>(s_index)] = true;
    }
    // Positions still open take the unclaimed source axes in ascending order. A source with X at
    // 0, an unnamed axis and Y at 2 converts to [X,Y,Z] as {0,2,1}: the unnamed axis 1 fills the
    // place of Z.
    std::size_t next_free = 0;
    for (std::int64_t& entry : order) {
      if (entry != -1) continue;
      while (next_free < taken.size() && taken[next_free]) ++next_free;
      INFERIUM_CHECK(next_free < taken.size(), no_free_axis_prefix, layout_to_text(source), into_text,
                     layout_to_text(target));
      entry = static_cast<std::int64_t>(next_free);
      taken[next_free] = true;
    }
  }
  // One entry out of place is enough to need the order; an identity falls through to the empty
  // result.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] != static_cast<std::int64_t>(i)) return order;
  }
  return {};
}

// The result is assigned after the computation has finished, so it keeps its old content if an
// error is thrown.
std::vector<std::int64_t>& layout_conversion_order(const layout& source, const partial_shape& shape,
                                                   const layout& target, std::vector<std::int64_t>& result) {
  result = layout_conversion_order(source, shape, target);
  return result;
}

// Reads the order as layout_conversion_order writes it: [X,Y,Z] with {1,2,0} becomes [Y,Z,X]. The
// order must be a permutation, which is checked even for the default layout. An empty order means
// "no change" there but fails the length check here for a layout with axes, so callers must skip
// the call in that case.
layout layout_apply_order(const layout& l, const std::vector<std::uint64_t>& order) {
  std::vector<bool> seen(order.size(), false);
  for (std::uint64_t entry : order) {
    INFERIUM_CHECK(entry < order.size(), order_entry_prefix, entry, order_range_suffix);
    INFERIUM_CHECK(!seen[entry], order_entry_prefix, entry, order_repeat_suffix);
    seen[entry] = true;
  }
  if (layout_is_default(l)) return l;
  INFERIUM_CHECK(!l.is_dynamic, order_ellipsis_prefix, layout_to_text(l));
  // An order of another length would name positions outside the layout or drop its names.
  INFERIUM_CHECK(static_cast<std::int64_t>(order.size()) == l.left_count, order_length_prefix,
                 layout_to_text(l));
  layout result;
  result.is_dynamic = false;
  result.left_count = l.left_count;
  for (std::size_t j = 0; j < order.size(); ++j) {
    auto it = l.index_to_name.find(static_cast<std::int64_t>(order[j]));
    // An unnamed axis stays unnamed at its new position.
    if (it == l.index_to_name.end()) continue;
    result.index_to_name[static_cast<std::int64_t>(j)] = it->second;
    result.name_to_index[it->second] = static_cast<std::int64_t>(j);
  }
  return result;
}

// The new layout is complete before the assignment, so result may be the same object as l.
layout& layout_apply_order(const layout& l, const std::vector<std::uint64_t>& order, layout& result) {
  result = layout_apply_order(l, order);
  return result;
}

// Drops the source axes that the target does not name and keeps the rest in source order, not
// target order. Source [X,Y,Z] with shape {2,3,4} and target [Z,X] gives [X,Z] with {2,4}. With an
// ellipsis on either side, or a target that is not shorter, the source and shape come back
// unchanged.
layout_with_shape layout_squeeze_to(const layout& source, const partial_shape& shape, const layout& target) {
  if (source.is_dynamic || target.is_dynamic || target.left_count >= source.left_count) {
    return {source, shape};
  }
  // Axes are matched by name alone, so an unnamed one could be neither kept nor dropped. This also
  // guarantees that the at() lookups below find their entries.
  require_fully_named(source, unnamed_axes_prefix, target, source);
  require_fully_named(target, unnamed_axes_prefix, target, source);
  const bool static_rank = partial_shape_rank_is_static(shape);
  if (static_rank) {
    const auto rank = static_cast<std::int64_t>(partial_shape_static_rank(shape));
    INFERIUM_CHECK(rank == source.left_count, count_mismatch_prefix, layout_to_text(source),
                   shape_mismatch_middle, shape, count_text, source.left_count, rank_text, rank);
  }
  layout_with_shape result;
  result.result_layout.is_dynamic = false;
  result.result_layout.left_count = target.left_count;
  std::vector<dimension> dims;
  if (static_rank) dims.resize(static_cast<std::size_t>(target.left_count));
  const auto& source_dims = partial_shape_dimensions(shape);
  std::int64_t k = 0;
  // i walks the source axes and k counts the kept ones, so k is both the next result position and
  // the number of target names found.
  for (std::int64_t i = 0; i < source.left_count && k < target.left_count; ++i) {
    const std::string& name = source.index_to_name.at(i);
    if (target.name_to_index.count(name) == 0) continue;
    result.result_layout.index_to_name[k] = name;
    result.result_layout.name_to_index[name] = k;
    if (static_rank) dims[static_cast<std::size_t>(k)] = source_dims[static_cast<std::size_t>(i)];
    ++k;
  }
  // Some target name is not in the source. The condition checked below is already known to be
  // false here; the branch exists to collect the missing names for the message.
  if (k < target.left_count) {
    std::ostringstream missing;
    for (std::int64_t j = 0; j < target.left_count; ++j) {
      const std::string& name = target.index_to_name.at(j);
      if (source.name_to_index.count(name) == 0) missing << missing_name_open << name << missing_name_close;
    }
    INFERIUM_CHECK(k == target.left_count, unnamed_axes_prefix, layout_to_text(source), into_text,
                   layout_to_text(target), missing_names_open, missing.str(), bracket_suffix);
  }
  // Without a static rank there are no dimensions to pick, so only the layout is narrowed and the
  // shape stays fully dynamic.
  result.shape = static_rank ? partial_shape_from_dimensions(std::move(dims)) : partial_shape_make_dynamic();
  return result;
}

layout_with_shape& layout_squeeze_to(const layout& source, const partial_shape& shape, const layout& target,
                                     layout_with_shape& result) {
  result = layout_squeeze_to(source, shape, target);
  return result;
}

// Adds the axes that only the target names, with length 1, in front of the source axes, and
// reports how many. Source [X,Z] with shape {5,7} and target [X,Y,Z,W] gives [Y,W,X,Z] with
// {1,1,5,7} and 2 inserted. The result has the target's names but not necessarily its order.
layout_unsqueezed layout_unsqueeze_to(const layout& source, const partial_shape& shape,
                                      const layout& target) {
  if (source.is_dynamic || target.is_dynamic || source.left_count >= target.left_count) {
    return {0, source, shape};
  }
  require_fully_named(target, unnamed_target_prefix, source, target);
  const bool static_rank = partial_shape_rank_is_static(shape);
  if (static_rank) {
    // Source dimensions are read by the source's indices: the shape must have one per axis.
    const auto rank = static_cast<std::int64_t>(partial_shape_static_rank(shape));
    INFERIUM_CHECK(rank == source.left_count, count_mismatch_prefix, layout_to_text(source),
                   shape_mismatch_middle, shape, count_text, source.left_count, rank_text, rank);
  }
  const std::int64_t g = target.left_count - source.left_count;
  layout_unsqueezed result;
  result.inserted = g;
  result.result_layout.is_dynamic = false;
  result.result_layout.left_count = target.left_count;
  std::vector<dimension> dims;
  // Every position starts as a new axis of length 1; those taken from the source are overwritten
  // in the loop.
  if (static_rank) dims.assign(static_cast<std::size_t>(target.left_count), dimension_from_length(1));
  const auto& source_dims = partial_shape_dimensions(shape);
  std::int64_t front = 0;
  for (std::int64_t j = 0; j < target.left_count; ++j) {
    const std::string& name = target.index_to_name.at(j);
    auto it = source.name_to_index.find(name);
    std::int64_t position;
    if (it != source.name_to_index.end()) {
      // The g new axes stand in front, so each source axis moves back by g and keeps its place
      // among the others.
      position = it->second + g;
      if (static_rank)
        dims[static_cast<std::size_t>(position)] = source_dims[static_cast<std::size_t>(it->second)];
    } else {
      // Only the g inserted front positions are free; more missing names would land on source axes.
      INFERIUM_CHECK(front < g, extra_source_axes_prefix, layout_to_text(source), into_text,
                     layout_to_text(target));
      position = front++;
    }
    result.result_layout.index_to_name[position] = name;
    result.result_layout.name_to_index[name] = position;
  }
  result.shape = static_rank ? partial_shape_from_dimensions(std::move(dims)) : partial_shape_make_dynamic();
  return result;
}

// As with the squeeze overload, inputs may refer to parts of result, because it is assigned only
// after the computation.
layout_unsqueezed& layout_unsqueeze_to(const layout& source, const partial_shape& shape, const layout& target,
                                       layout_unsqueezed& result) {
  result = layout_unsqueeze_to(source, shape, target);
  return result;
}

}  // namespace inferium::core
