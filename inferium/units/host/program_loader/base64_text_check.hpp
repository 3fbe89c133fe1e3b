#pragma once
// The check a unit makes before it hands a text to base64_decode: the decoder never fails, so a
// text that is not Base64 (or that it would read differently from a standard decoder) must be
// caught first.

#include <optional>
#include <string>
#include <string_view>

namespace inferium::units {

// What is wrong with the text as Base64 of the standard alphabet, or nothing when base64_decode
// reads it as a standard decoder would. Accepted: alphabet characters; blanks and line breaks
// between whole groups of four; one or two '=' of padding at the end (blanks may follow them); an
// unpadded last group of two or three characters. Refused: any other character, text after the
// padding, a line break inside a group of four, a lone last character, and a text without data.
std::optional<std::string> base64_text_problem(std::string_view text);

}  // namespace inferium::units
