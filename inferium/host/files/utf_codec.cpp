/*
 * Both directions pass through single code points: utf8_to_wide takes one from decode_one and
 * splits it into one or two 16-bit units, while wide_to_utf8 joins units into one and hands it to
 * append_utf8. Ill-formed input becomes U+FFFD while it is decoded, so the encoding half gets
 * scalar values and checks nothing. The functions share no state.
 */
#include "inferium/host/files/utf_codec.hpp"

#include <cstdint>
#include <cstring>

namespace inferium::host {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one scalar value at text[i]; advances i past the bytes used. A sequence that breaks off
// consumes only its well-formed prefix (the maximal subpart), which yields one U+FFFD.
char32_t decode_one(const unsigned char* text, std::size_t size, std::size_t& i) {
  // The lead byte is consumed before any check, so each call advances i and the loop in
  // utf8_to_wide must end.
  const unsigned char lead = text[i++];
  if (lead < 0x80) return lead;
  int trailing = 0;
  char32_t value = 0;
  // Range of the first continuation byte; it excludes overlong forms, surrogates and values
  // beyond U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could start only overlong forms, so they drop to the last branch together with stray
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return replacement_character;
  }
  for (int k = 0; k < trailing; ++k) {
    if (i >= size) return replacement_character;
    const unsigned char b = text[i];
    const bool in_range = k == 0 ? (b >= low && b <= high) : is_continuation(b);
    // The offending byte is not consumed and gets decoded afresh as a lead: E2 82 41 gives U+FFFD
    // and then 'A'.
    if (!in_range) return replacement_character;
    value = (value << 6) | (b & 0x3F);
    ++i;
  }
  return value;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

wide_string utf8_to_wide(const std::string& narrow) {
  const auto* text = reinterpret_cast<const unsigned char*>(narrow.c_str());
  const std::size_t size = std::strlen(narrow.c_str());
  wide_string out;
  // UTF-16 needs no more units than UTF-8 needs bytes, so this reservation suffices.
  out.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const char32_t cp = decode_one(text, size, i);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 leaves v = 0xF600, which splits into the units D83D and DE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string wide_to_utf8(const wide_string& wide) {
  std::string out;
  out.reserve(wide.size());
  const std::size_t size = wide.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t unit = wide[i];
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A following unit that is no low surrogate stays unread, so D800 0041 gives U+FFFD and then
      // 'A'.
      if (i + 1 < size && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = replacement_character;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = replacement_character;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace inferium::host
