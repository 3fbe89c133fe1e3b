#include "inferium/plugin/options/option_value.hpp"

#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "inferium/core/value_text.hpp"

namespace inferium::plugin {

namespace {

constexpr std::string_view parse_error_prefix = "Option value '";
constexpr std::string_view choice_error_middle = "' is not accepted; ";
constexpr std::string_view choice_error_suffix = "";
constexpr std::string_view bool_error_suffix = "' is neither YES nor NO";
constexpr const char* positive_error = "The value of this option must be greater than 0";
constexpr const char* negative_unsigned_error = "A negative number cannot be given to an unsigned option";
constexpr const char* unknown_level_word = "Unknown log level: ";
constexpr const char* bad_level_value = "A log level must lie between -1 and 4";
constexpr std::string_view element_choice_words = "accepted words are f16, i8 and f32";

}  // namespace

std::string option_parse_error_text(std::string_view text, std::string_view suffix) {
  std::string out;
  out.append(parse_error_prefix).append(text).append(suffix);
  return out;
}

std::string option_choice_error_text(std::string_view text, std::string_view accepted) {
  std::string out;
  out.append(parse_error_prefix)
      .append(text)
      .append(choice_error_middle)
      .append(accepted)
      .append(choice_error_suffix);
  return out;
}

bool parse_bool_option_text(std::string_view text) {
  if (text == core::bool_true_text) return true;
  if (text == core::bool_false_text) return false;
  INFERIUM_THROW(option_parse_error_text(text, bool_error_suffix));
}

std::int32_t parse_int32_text(std::string_view text) { return std::stoi(std::string(text)); }

std::uint32_t parse_uint32_text(std::string_view text) {
  const std::int32_t value = std::stoi(std::string(text));
  if (value < 0) throw std::out_of_range(negative_unsigned_error);
  return static_cast<std::uint32_t>(value);
}

std::int64_t parse_int64_text(std::string_view text) { return std::stoll(std::string(text)); }
std::uint64_t parse_uint64_text(std::string_view text) { return std::stoull(std::string(text)); }
double parse_float64_text(std::string_view text) { return std::stod(std::string(text)); }

std::int32_t parse_positive_int32_text(std::string_view text) {
  const std::int32_t value = parse_int32_text(text);
  if (value <= 0) INFERIUM_THROW(positive_error);
  return value;
}

std::string bool_option_text(bool value) { return value ? core::bool_true_text : core::bool_false_text; }

void parse_mode_name(std::istream& in, std::int32_t& level) {
  std::string word;
  in >> word;
  for (std::int32_t i = 0; i < 6; ++i) {
    if (word == log_level_words[i]) {
      level = i - 1;
      return;
    }
  }
  INFERIUM_THROW(unknown_level_word, word);
}

std::int32_t parse_log_level_text(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::int32_t level = 0;
  parse_mode_name(in, level);
  return level;
}

std::string log_level_text(std::int32_t level) {
  if (level < -1 || level > 4) INFERIUM_THROW(bad_level_value);
  return std::string(log_level_words[level + 1]);
}

core::element_type parse_element_type_choice(std::string_view text) {
  if (text.empty()) return core::element_type_f16;
  for (const core::element_type type :
       {core::element_type_f16, core::element_type_i8, core::element_type_f32}) {
    if (text == core::element_type_describe(type.code()).short_name) return type;
  }
  INFERIUM_THROW(option_choice_error_text(text, element_choice_words));
}

namespace {
template <typename T>
std::string decimal(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
}  // namespace

std::string print_int32_decimal(const std::int32_t& value) { return decimal(value); }
std::string print_uint32_decimal(const std::uint32_t& value) { return decimal(value); }
std::string print_int64_decimal(const std::int64_t& value) { return decimal(value); }
std::string print_uint64_decimal(const std::uint64_t& value) { return decimal(value); }

std::string print_float64_fixed2(const double& value) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << value;
  return out.str();
}

std::string print_element_type_short(const core::element_type& value) {
  std::ostringstream out;
  core::element_type_print(out, value);
  return out.str();
}

std::string print_string_unchanged(const std::string& value) { return value; }
std::string print_bool_word(const bool& value) { return bool_option_text(value); }
std::string print_log_level(const std::int32_t& value) { return log_level_text(value); }

std::pair<std::string, core::any_value> make_property_pair(const char* name, core::any_value enumerator) {
  return {std::string(name), std::move(enumerator)};
}

}  // namespace inferium::plugin
