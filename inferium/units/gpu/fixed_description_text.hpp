#pragma once
// Description texts of a fixed length: the unit's declarations followed by an about statement
// whose summary is repeated until the text has exactly the length the unit's interface fixes.

#include <array>
#include <cstddef>
#include <string_view>

namespace inferium::units {

template <std::size_t N>
struct fixed_description_text {
  std::array<char, N + 1> text{};
  constexpr std::string_view view() const { return {text.data(), N}; }
};

// declarations + about "<summary repeated>"; -- exactly N characters. The summary must not hold a
// quote or a semicolon; declarations too long for N do not compile.
template <std::size_t N>
consteval fixed_description_text<N> make_fixed_description(std::string_view declarations,
                                                           std::string_view summary) {
  fixed_description_text<N> out;
  std::size_t i = 0;
  for (char c : declarations) out.text.at(i++) = c;
  for (char c : std::string_view("about \"")) out.text.at(i++) = c;
  for (std::size_t j = 0; i + 2 < N; ++j) out.text.at(i++) = summary[j % summary.size()];
  out.text.at(i++) = '"';
  out.text.at(i++) = ';';
  if (i != N) throw "description too long";
  return out;
}

}  // namespace inferium::units
