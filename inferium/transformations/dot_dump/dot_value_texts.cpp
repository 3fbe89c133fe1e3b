// Value and symbol texts of the dot dump: numbering of dimension symbols, constant values with a
// display limit and special-value texts, optional statistics, and known value bounds of outputs.

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <sstream>

#include "inferium/core/hashing.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/host/env_settings.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/transformations/dot_dump/dot_graph_dump_step.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* values_open_text = "{";
constexpr const char* values_close_text = "}";
constexpr const char* values_hidden_text = " hidden";
constexpr const char* empty_list_text = "empty";
constexpr const char* zero_limit_text = "not shown";
constexpr const char* left_out_text = "...";
constexpr const char* value_separator_text = ", ";
constexpr const char* first_special_text = "max";
constexpr const char* second_special_text = "min";
constexpr const char* statistics_open_text = "(";
constexpr const char* statistics_close_text = ")";
constexpr const char* minimum_prefix_text = "min: ";
constexpr const char* maximum_prefix_text = " max: ";
constexpr const char* outlier_count_prefix_text = " outliers: ";
constexpr const char* after_count_text = " at [";
constexpr const char* index_value_text = ": ";
constexpr const char* more_outliers_text = "+";
constexpr const char* outliers_close_text = "]";
// These prefixes begin with the two-character label line break, so each part of the value
// information starts its own line in the drawn label.
constexpr const char* lower_prefix_text = "\\nlower: ";
constexpr const char* upper_prefix_text = "\\nupper: ";
constexpr const char* symbols_prefix_text = "\\nsymbols: ";
constexpr const char* missing_text = "none";

// The float values shown as the special texts, and the magnitudes outside which a value counts
// as an outlier in the statistics.
constexpr double first_special_float = std::numeric_limits<float>::max();
// lowest() is the most negative finite float; min() would be the smallest positive normal one.
constexpr double second_special_float = std::numeric_limits<float>::lowest();
constexpr double outlier_low = 1e-5;
constexpr double outlier_high = 1e5;

// Asked for at each formatting call, unlike the display limit, which is kept from its first read.
bool statistics_on() { return host::read_env_flag(dot_value_statistics_variable, false); }

// Zero is no outlier, and neither is NaN, since both comparisons fail for it; an infinity is one.
// Converting to double before fabs avoids the overflow that negating the smallest 64-bit integer
// would cause. For integers only the upper bound can apply, and exactly 100000 is still inside it.
template <typename T>
bool is_outlier(T v) {
  const double m = std::fabs(static_cast<double>(v));
  return (m > 0 && m < outlier_low) || m > outlier_high;
}

// Needs at least one value, because front() on an empty vector is undefined. The values 1, 200000,
// 0 and 3000000 as doubles give "min: 0 max: 3e+06 outliers: 2 at [1: 200000, 3: 3e+06]", where
// the number before each colon is the index. A NaN in first place stays as both extremes, since
// nothing compares below or above it; later NaNs change neither.
template <typename T>
std::string value_statistics(const std::vector<T>& values) {
  T lowest = values.front();
  T highest = values.front();
  std::ostringstream records;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const T v = values[i];
    if (v < lowest) lowest = v;
    if (v > highest) highest = v;
    if (!is_outlier(v)) continue;
    // The first three outliers are listed, the fourth adds a single "+", and further ones only
    // raise the count, which keeps the text short for large constants.
    if (count < 3) {
      if (count > 0) records << value_separator_text;
      records << i << index_value_text << v;
    } else if (count == 3) {
      records << more_outliers_text;
    }
    ++count;
  }
  std::ostringstream out;
  out << minimum_prefix_text << lowest << maximum_prefix_text << highest;
  if (count != 0)
    out << outlier_count_prefix_text << count << after_count_text << records.str() << outliers_close_text;
  return out.str();
}

// Joins the values in rows of eight and, when switched on, appends statistics. These cover just
// the vector passed in, so for a constant cut by the display limit they describe the shown values
// and not the whole constant.
template <typename T>
std::string format_values(const std::vector<T>& values, bool show_special, T first_special, T second_special,
                          std::string (*statistics)(const std::vector<T>&)) {
  std::ostringstream out;
  for (std::size_t j = 0; j < values.size(); ++j) {
    // The break comes before the separator, so with nine values the second row starts with the
    // comma that precedes the ninth.
    if (j > 0 && j % 8 == 0) out << std::endl;
    if (j > 0) out << value_separator_text;
    if (show_special && values[j] == first_special) {
      out << first_special_text;
    } else if (show_special && values[j] == second_special) {
      out << second_special_text;
    } else {
      out << values[j];
    }
  }
  // The test for an empty vector must stay ahead of the call, as the statistics functions read the
  // first value unconditionally.
  if (!values.empty() && statistics_on()) {
    const std::string text = statistics(values);
    if (!text.empty()) out << std::endl << statistics_open_text << text << statistics_close_text;
  }
  return out.str();
}

// Null symbols are ignored, and a root that already has a number keeps it. The next number is the
// map size plus one, so with three roots present the fourth gets 4; this holds only while nothing
// is removed from the map.
void number_symbol(const core::symbol_ref& s, symbol_number_map& numbers) {
  if (s == nullptr) return;
  const core::symbol_ref root = core::dimension_symbol_root(s);
  if (numbers.count(root) == 0) {
    const auto next = static_cast<std::int64_t>(numbers.size()) + 1;
    numbers.emplace(root, next);
  }
}

}  // namespace

// Hashes the bytes of the pointer, not what it points to, so two references to one symbol object
// land in the same bucket.
std::size_t symbol_address_hash::operator()(const core::symbol_ref& s) const noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(s.get());
  return static_cast<std::size_t>(core::fnv1a_64(&address, sizeof(address)));
}

// Read once, so later changes to the variable have no effect. An unset variable gives 7.
std::int32_t process_value_display_limit() {
  static std::once_flag once;
  static std::int32_t limit = 7;
  std::call_once(once, [] { limit = host::read_env_int(dot_value_limit_variable, 7); });
  return limit;
}

// Bodies are walked before the outputs of their operation, so symbols first met in a body get the
// lower numbers. All levels share one map, and a root seen inside and outside a body therefore has
// a single number.
void number_dimension_symbols(const graph::model& model, symbol_number_map& numbers) {
  for (const graph::node_ptr& node : model.nodes()) {
    if (auto* op = ops::as_multi_body_op(node.get())) {
      for (std::uint64_t b = 0; b < op->multi_body_op_body_count(); ++b) {
        if (const auto& body = op->multi_body_op_body(b)) number_dimension_symbols(*body, numbers);
      }
    }
    for (std::uint64_t q = 0; q < node->output_count(); ++q) {
      const core::partial_shape& shape = node->output_partial_shape(q);
      // This also passes over the value symbols of such an output; output_value_info_text shows
      // them as 0 unless their root is met elsewhere.
      if (!core::partial_shape_rank_is_static(shape)) continue;
      for (const core::dimension& d : core::partial_shape_dimensions(shape))
        number_symbol(core::dimension_symbol(d), numbers);
      for (const core::symbol_ref& s : node->output_descriptor(q).value_symbols()) number_symbol(s, numbers);
    }
  }
}

// Gives an empty text when neither bound nor any symbol is known. Otherwise all three parts
// appear, with "none" for an absent one, for example the lines "lower: {1, 2}", "upper: none" and
// "symbols: 3, 0".
std::string output_value_info_text(const graph::node_base& node, std::uint64_t output,
                                   const symbol_number_map& numbers) {
  const graph::tensor_descriptor& descriptor = node.output_descriptor(output);
  const core::tensor_handle& lower = descriptor.lower_value();
  const core::tensor_handle& upper = descriptor.upper_value();
  const std::vector<core::symbol_ref>& symbols = descriptor.value_symbols();
  const bool has_lower = !core::handle_is_null(lower);
  const bool has_upper = !core::handle_is_null(upper);
  if (!has_lower && !has_upper && symbols.empty()) return "";
  // The count comes from the first part present and serves only to detect a value without
  // elements.
  const std::uint64_t n = has_lower   ? core::tensor_handle_element_count(lower)
                          : has_upper ? core::tensor_handle_element_count(upper)
                                      : symbols.size();
  if (n == 0) return empty_list_text;
  std::ostringstream out;
  out << lower_prefix_text;
  if (has_lower) {
    // The bound is wrapped in a temporary constant node so that constant_values_text can format
    // it, with the same display limit as real constants.
    out << constant_values_text(*std::make_shared<graph::constant_node>(lower), true);
  } else {
    out << missing_text;
  }
  out << upper_prefix_text;
  if (has_upper) {
    out << constant_values_text(*std::make_shared<graph::constant_node>(upper), true);
  } else {
    out << missing_text;
  }
  out << symbols_prefix_text;
  if (symbols.empty()) {
    out << missing_text;
  } else {
    std::vector<std::uint64_t> list;
    for (const core::symbol_ref& s : symbols) {
      // Numbering starts at 1, so 0 is free to mark a null symbol or one whose root has no number.
      std::uint64_t number = 0;
      if (s != nullptr) {
        auto found = numbers.find(core::dimension_symbol_root(s));
        if (found != numbers.end()) number = static_cast<std::uint64_t>(found->second);
      }
      list.push_back(number);
    }
    // Special texts stay off here because format_uint_values would print the marker 0 as "min".
    out << format_uint_values(list, false);
  }
  return out.str();
}

std::string constant_values_text(const graph::constant_node& constant, bool show_special) {
  return constant_values_text(constant, show_special, process_value_display_limit());
}

// Values are widened to double, int64 or uint64, so three formatters cover all listed types, and
// 8-bit integers print as numbers, not characters. Other types show only their name and "hidden".
std::string constant_values_text(const graph::constant_node& constant, bool show_special,
                                 std::int32_t limit) {
  std::ostringstream out;
  out << values_open_text;
  const core::element_type type = constant.output_element_type(0);
  using core::element_code;
  switch (type.id()) {
    case element_code::bf16:
    case element_code::f16:
    case element_code::f32:
    case element_code::f64:
      out << format_float_values(graph::constant_values_as_vector<double>(constant, limit), show_special);
      break;
    case element_code::i8:
    case element_code::i16:
    case element_code::i32:
    case element_code::i64:
      out << format_int_values(graph::constant_values_as_vector<std::int64_t>(constant, limit), show_special);
      break;
    case element_code::boolean:
    case element_code::u8:
    case element_code::u16:
    case element_code::u32:
    case element_code::u64:
      out << format_uint_values(graph::constant_values_as_vector<std::uint64_t>(constant, limit),
                                show_special);
      break;
    default:
      out << core::element_type_name(type) << values_hidden_text;
  }
  const std::uint64_t count = constant.element_count();
  // Emptiness is tested first, so an empty constant reads "empty" even with a limit of 0. With a
  // limit of 7, ten elements end in "..." right after the last shown value, while exactly seven
  // get no mark.
  if (count == 0) {
    out << empty_list_text;
  } else if (limit == 0) {
    out << zero_limit_text;
  } else if (static_cast<std::int64_t>(count) > limit) {
    out << left_out_text;
  }
  out << values_close_text;
  return out.str();
}

// The special values are the float extremes, which widen exactly to double. The largest half
// value, 65504, and the largest double are therefore printed as numbers.
std::string format_float_values(const std::vector<double>& values, bool show_special) {
  return format_values<double>(values, show_special, first_special_float, second_special_float,
                               &float_value_statistics);
}

// Only the 64-bit extremes count as special, so the largest i32 value prints as 2147483647.
std::string format_int_values(const std::vector<std::int64_t>& values, bool show_special) {
  return format_values<std::int64_t>(values, show_special, std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min(), &int_value_statistics);
}

// The smallest unsigned value is 0, so with show_special on every zero reads "min": 0 and 5 give
// "min, 5".
std::string format_uint_values(const std::vector<std::uint64_t>& values, bool show_special) {
  return format_values<std::uint64_t>(values, show_special, std::numeric_limits<std::uint64_t>::max(), 0,
                                      &uint_value_statistics);
}

// These three give the template plain functions whose addresses format_values can take. The vector
// must not be empty.
std::string float_value_statistics(const std::vector<double>& values) { return value_statistics(values); }
std::string int_value_statistics(const std::vector<std::int64_t>& values) { return value_statistics(values); }
std::string uint_value_statistics(const std::vector<std::uint64_t>& values) {
  return value_statistics(values);
}

}  // namespace inferium::transformations
