#include "inferium/dispatcher/typed_reads.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "inferium/core/errors.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* bad_integer_text_lead = "Cannot read a 64-bit integer from the text '";
constexpr const char* bad_integer_text_tail = "'";

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whole-text decimal check: optional blanks, optional sign, digits, optional blanks, in range.
bool is_whole_int64_text(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  std::size_t digits = begin;
  if (digits < end && (text[digits] == '+' || text[digits] == '-')) ++digits;
  if (digits == end) return false;
  for (std::size_t i = digits; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  errno = 0;
  const std::string core_text = text.substr(begin, end - begin);
  (void)std::strtoll(core_text.c_str(), nullptr, 10);
  return errno != ERANGE;
}

}  // namespace

const std::int64_t& any_as_int64(const core::any_value& value) {
  value.check_not_empty();
  if (core::any_value_holds_text(value)) {
    const std::string& text = core::any_as_string(value);
    if (!is_whole_int64_text(text)) INFERIUM_THROW(bad_integer_text_lead, text, bad_integer_text_tail);
  }
  return value.as<std::int64_t>();
}

std::shared_ptr<core::any_impl> make_empty_text_holder() { return core::make_any_holder_string(); }

}  // namespace inferium::dispatcher
