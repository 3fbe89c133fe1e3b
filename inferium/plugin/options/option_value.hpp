#pragma once
// Option values: the immutable value objects that option sets hold, the value types ("kinds")
// that options are built from, and their parse rules and printed forms.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "inferium/core/any_value.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/plugin/options/option_registry.hpp"

namespace inferium::plugin {

// Abstract base of every value object.
class option_value {
 public:
  virtual ~option_value() = default;
  // Names the value's type (used in the getters' type-mismatch message).
  virtual std::string_view option_value_type_name() const = 0;
  // The value printed as text.
  virtual std::string option_value_to_text() const = 0;
};

// The value class of one option: every option has its own, even where two share a value type,
// so that a typed getter accepts only the class of its own option.
template <typename Option>
class typed_option_value final : public option_value {
 public:
  using payload_type = typename Option::kind::payload;
  using printer_type = std::string (*)(const payload_type&);

  typed_option_value(payload_type payload, printer_type printer)
      : payload_(std::move(payload)), printer_(printer) {}

  std::string_view option_value_type_name() const override { return Option::kind::type_name; }
  std::string option_value_to_text() const override { return printer_(payload_); }
  const payload_type& payload() const { return payload_; }

 private:
  payload_type payload_;
  printer_type printer_;
};

template <typename Option>
option_value_pointer option_functions<Option>::parse(std::string_view text) {
  // The payload is parsed before any object exists, so a rejected text leaves nothing behind.
  auto payload = Option::kind::parse(text);
  return std::make_shared<const typed_option_value<Option>>(std::move(payload), &Option::kind::print);
}

// The static type text of a value type (the same literal as the objects' type name).
template <typename Kind>
std::string_view option_value_type_text() {
  return Kind::type_name;
}

// Error-text builders: prefix, the text, suffix; and the same with the list of accepted words.
std::string option_parse_error_text(std::string_view text, std::string_view suffix);
std::string option_choice_error_text(std::string_view text, std::string_view accepted);

// Parsers of the plain value types.
bool parse_bool_option_text(std::string_view text);
std::int32_t parse_int32_text(std::string_view text);
std::uint32_t parse_uint32_text(std::string_view text);
std::int64_t parse_int64_text(std::string_view text);
std::uint64_t parse_uint64_text(std::string_view text);
double parse_float64_text(std::string_view text);

// The boolean words: "YES" and "NO".
std::string bool_option_text(bool value);

// Log level: six words for -1 to 4.
// Reads one blank-delimited word from the stream and stores its level; any other word (none at
// all included) is a general error naming the word.
void parse_mode_name(std::istream& in, std::int32_t& level);
std::int32_t parse_log_level_text(std::string_view text);
std::string log_level_text(std::int32_t level);

// Printers shared by the kinds.
std::string print_int32_decimal(const std::int32_t& value);
std::string print_uint32_decimal(const std::uint32_t& value);
std::string print_int64_decimal(const std::int64_t& value);
std::string print_uint64_decimal(const std::uint64_t& value);
std::string print_float64_fixed2(const double& value);
std::string print_element_type_short(const core::element_type& value);
std::string print_string_unchanged(const std::string& value);
std::string print_bool_word(const bool& value);
std::string print_log_level(const std::int32_t& value);

// Value types of options. Each provides the payload type, the type text, the parse rule and the
// printer.
struct bool_option_kind {
  using payload = bool;
  static constexpr std::string_view type_name = "bool";
  static payload parse(std::string_view text) { return parse_bool_option_text(text); }
  static std::string print(const payload& value) { return print_bool_word(value); }
};

struct string_option_kind {
  using payload = std::string;
  static constexpr std::string_view type_name = "std::string";
  static payload parse(std::string_view text) { return std::string(text); }
  static std::string print(const payload& value) { return print_string_unchanged(value); }
};

// Decimal 32-bit integer that must be greater than 0.
std::int32_t parse_positive_int32_text(std::string_view text);
struct positive_int32_option_kind {
  using payload = std::int32_t;
  static constexpr std::string_view type_name = "int";
  static payload parse(std::string_view text) { return parse_positive_int32_text(text); }
  static std::string print(const payload& value) { return print_int32_decimal(value); }
};

struct uint32_option_kind {
  using payload = std::uint32_t;
  static constexpr std::string_view type_name = "unsigned int";
  static payload parse(std::string_view text) { return parse_uint32_text(text); }
  static std::string print(const payload& value) { return print_uint32_decimal(value); }
};

struct int64_option_kind {
  using payload = std::int64_t;
  static constexpr std::string_view type_name = "int64_t";  // the long name of element type i64
  static payload parse(std::string_view text) { return parse_int64_text(text); }
  static std::string print(const payload& value) { return print_int64_decimal(value); }
};

struct uint64_option_kind {
  using payload = std::uint64_t;
  static constexpr std::string_view type_name = "std::size_t";
  static payload parse(std::string_view text) { return parse_uint64_text(text); }
  static std::string print(const payload& value) { return print_uint64_decimal(value); }
};

struct float64_option_kind {
  using payload = double;
  static constexpr std::string_view type_name = "double";  // the long name of element type f64
  static payload parse(std::string_view text) { return parse_float64_text(text); }
  static std::string print(const payload& value) { return print_float64_fixed2(value); }
};

// The empty text or one of "f16", "i8", "f32".
core::element_type parse_element_type_choice(std::string_view text);
struct element_type_choice_option_kind {
  using payload = core::element_type;
  static constexpr std::string_view type_name = "inferium::core::element_type_";
  static payload parse(std::string_view text) { return parse_element_type_choice(text); }
  static std::string print(const payload& value) { return print_element_type_short(value); }
};

struct log_level_option_kind {
  using payload = std::int32_t;
  static constexpr std::string_view type_name = "log_level_type";
  static payload parse(std::string_view text) { return parse_log_level_text(text); }
  static std::string print(const payload& value) { return print_log_level(value); }
};

static_assert(bool_option_kind::type_name.size() == 4 && string_option_kind::type_name.size() == 11);
static_assert(positive_int32_option_kind::type_name.size() == 3 &&
              uint32_option_kind::type_name.size() == 12);
static_assert(int64_option_kind::type_name.size() == 7 && uint64_option_kind::type_name.size() == 11);
static_assert(float64_option_kind::type_name.size() == 6);
static_assert(element_type_choice_option_kind::type_name.size() == 29);
static_assert(log_level_option_kind::type_name.size() == 14);

// Words of the log level, for -1 to 4.
inline constexpr std::string_view log_level_words[6] = {"LOG_NONE", "LOG_ERROR", "LOG_WARNING",
                                                        "LOG_INFO", "LOG_DEBUG", "LOG_TRACE"};

// {name, any_value holding the enumerator} for the property-text enumerations.
std::pair<std::string, core::any_value> make_property_pair(const char* name, core::any_value enumerator);

}  // namespace inferium::plugin
