/*
 * Scans the text once and returns a description of the first problem, or no value when the text is
 * acceptable; nothing is decoded. Data characters are counted in groups of four, blanks may stand
 * between groups or after the data, and the first '=' ends the data.
 */
#include "inferium/units/host/program_loader/base64_text_check.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace inferium::units {

namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string character_text(char c) {
  // Where char is signed, a byte above 0x7f would be negative without this cast and print as a
  // long hex number.
  const auto code = static_cast<unsigned char>(c);
  if (code > ' ' && code < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("0x{:02x}", static_cast<unsigned>(code));
}

}  // namespace

std::optional<std::string> base64_text_problem(std::string_view text) {
  std::size_t data_characters = 0;
  int open = 0;             // characters of the group being gathered (0 to 3)
  bool split = false;       // a blank came while a group was open
  std::size_t padding = 0;  // '=' seen so far
  int open_at_padding = 0;  // characters of the last group when the padding began
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_blank(c)) {
      // Only noted here, since blanks may follow an unpadded tail: AB and a newline pass, but with
      // CD after the newline the text is refused at position 3.
      if (open != 0 && padding == 0) split = true;
      continue;
    }
    if (c == '=') {
      if (padding == 0) {
        if (split) return fmt::format("a line break splits the group of four that ends at position {}", i);
        if (open < 2) return fmt::format("padding at position {} does not end a group of two or three", i);
        open_at_padding = open;
      }
      // A tail of three characters takes one '=' and a tail of two takes two, so ABC== is refused
      // at position 4.
      if (++padding > static_cast<std::size_t>(4 - open_at_padding)) {
        return fmt::format("too much padding at position {}", i);
      }
      continue;
    }
    if (!in_alphabet(c))
      return fmt::format("character {} at position {} is not Base64", character_text(c), i);
    if (padding != 0) return fmt::format("data at position {} follows the padding", i);
    if (split) return fmt::format("a line break before position {} splits a group of four", i);
    ++data_characters;
    open = (open + 1) % 4;
  }
  if (data_characters == 0) return std::string("the text holds no Base64 data");
  // Tails of two or three characters may go unpadded; a single one carries 6 bits, too few for a
  // byte.
  if (padding == 0 && open == 1) return std::string("the text ends with a lone character of a group");
  // Catches padding that stops early, such as AB= with one '=' where two are due.
  if (padding != 0 && padding != static_cast<std::size_t>(4 - open_at_padding)) {
    return std::string("the padding does not complete the last group of four");
  }
  return std::nullopt;
}

}  // namespace inferium::units
