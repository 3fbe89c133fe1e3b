/*
 * Reads 64-bit integers from dispatcher values, checking held text in full before the value's own
 * conversion runs, and makes empty text holders.
 */
#include "inferium/dispatcher/typed_reads.hpp"

#include <cerrno>
#include <cstdlib>

#include "inferium/core/dimension.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* bad_integer_text_lead = "Cannot read a 64-bit integer from the text '";
constexpr const char* bad_integer_text_tail = "'";

// Whole-text decimal check: optional blanks, optional sign, digits, optional blanks, in range.
bool is_whole_int64_text(const std::string& text) {
  const std::string_view number = core::trim_space_view(text);
  std::string_view digits = number;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A lone sign or blank text leaves no digits and is refused.
  if (digits.empty() || !core::text_is_decimal_digits(digits)) return false;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse good text.
  errno = 0;
  // The copy supplies the terminating zero that a string_view lacks. Only the range matters here:
  // 9223372036854775808 is one too large and is refused.
  const std::string core_text(number);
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
