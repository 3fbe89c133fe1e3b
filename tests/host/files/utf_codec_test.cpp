/*
 * Checks the UTF-8 and UTF-16 conversions in both directions. Tables cover ill-formed input, where
 * the exact number of U+FFFD replacements matters, and a sweep over the scalar values compares
 * well-formed text with iconv. The directions treat NUL differently: utf8_to_wide stops at the
 * first one, wide_to_utf8 carries it through.
 */
#include "inferium/host/files/utf_codec.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace inferium::host {
namespace {

using namespace std::string_literals;

// Expected code units from Python's decode(..., 'replace'), which substitutes one U+FFFD per
// maximal ill-formed subsequence.
TEST(Utf8ToWide, ReplacesIllFormedSequences) {
  struct row {
    std::string narrow;
    std::vector<char16_t> expected;
  };
  // A cut-off sequence that began validly is replaced as one unit: E2 82 gives one U+FFFD. Where
  // the second byte is already not allowed, each byte is replaced by itself: ED A0 80, an encoded
  // surrogate, gives three.
  const row rows[] = {
      {"", {}},
      {"\x61\x62\x63", {0x0061, 0x0062, 0x0063}},
      {"\xc3\xa9", {0x00E9}},
      {"\xe2\x82\xac", {0x20AC}},
      {"\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
      {"\x80", {0xFFFD}},
      {"\xbf\x80", {0xFFFD, 0xFFFD}},
      {"\xc0\xaf", {0xFFFD, 0xFFFD}},
      {"\xc1\xbf", {0xFFFD, 0xFFFD}},
      {"\xe0\x80\xaf", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xe0\x9f\xbf", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xed\x9f\xbf", {0xD7FF}},
      {"\xf0\x8f\xbf\xbf", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xf4\x8f\xbf\xbf", {0xDBFF, 0xDFFF}},
      {"\xf5\x80", {0xFFFD, 0xFFFD}},
      {"\xff", {0xFFFD}},
      {"\xe2\x82", {0xFFFD}},
      {"\xe2\x82\x41", {0xFFFD, 0x0041}},
      {"\xf0\x9f\x98", {0xFFFD}},
      {"\xf0\x9f\x98\x41", {0xFFFD, 0x0041}},
      {"\x61\xc3", {0x0061, 0xFFFD}},
      {"\xc3\xc3\xa9", {0xFFFD, 0x00E9}},
      {"\xe1\x80\xe1\x80\x80", {0xFFFD, 0x1000}},
      // Only the part before the first NUL byte is converted.
      {"ab\0cd"s, {0x0061, 0x0062}},
  };
  for (const row& r : rows) {
    const wide_string got = utf8_to_wide(r.narrow);
    EXPECT_EQ(std::vector<char16_t>(got.begin(), got.end()), r.expected) << r.narrow;
  }
}

// Expected bytes from Python's UTF-16 decode with 'replace', then UTF-8 encode.
TEST(WideToUtf8, ReplacesUnpairedSurrogatesAndKeepsNuls) {
  struct row {
    std::vector<char16_t> wide;
    std::string expected;
  };
  // In D800 D800 DC00 the first unit has no partner and becomes EF BF BD; the other two form
  // U+10000, which is F0 90 80 80. The row with a NUL needs the s suffix, as a plain literal would
  // end there.
  const row rows[] = {
      {{0x0041}, "\x41"},
      {{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {{0xD83D}, "\xef\xbf\xbd"},
      {{0xDE00}, "\xef\xbf\xbd"},
      {{0xD83D, 0x0041}, "\xef\xbf\xbd\x41"},
      {{0xDE00, 0xD83D}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {{0xD800, 0xD800, 0xDC00}, "\xef\xbf\xbd\xf0\x90\x80\x80"},
      {{0x0041, 0x0000, 0x0042}, "\x41\x00\x42"s},
      {{0xFFFF}, "\xef\xbf\xbf"},
      {{0x07FF, 0x0800}, "\xdf\xbf\xe0\xa0\x80"},
      {{}, ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(wide_to_utf8(wide_string(r.wide.begin(), r.wide.end())), r.expected);
  }
}

// Converts every byte of `in` with the C library's iconv.
std::string iconv_convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // iconv does not grow its output. From UTF-32 each character takes four bytes in and at most
  // four out, so twice the input is enough room.
  std::string out(in.size() * 2 + 16, '\0');
  // iconv takes a non-const pointer and moves it along the input, but does not write to the bytes.
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<std::size_t>(-1));
  iconv_close(cd);
  // iconv lowers dst_left by what it writes, so the difference is the length of the result.
  out.resize(out.size() - dst_left);
  return out;
}

TEST(UtfCodec, EveryScalarValueMatchesIconv) {
  // All scalar values but NUL, as UTF-32LE bytes.
  std::string utf32;
  // The sweep starts at 1 because a NUL would end utf8_to_wide at once. Surrogates are left out
  // since they are not scalar values.
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    for (int k = 0; k < 4; ++k) utf32.push_back(static_cast<char>((cp >> (8 * k)) & 0xFF));
  }
  const std::string utf8 = iconv_convert("UTF-8", "UTF-32LE", utf32);
  // Naming the byte order keeps iconv from putting a byte order mark in front, which would shift
  // the comparison.
  const std::string utf16_bytes = iconv_convert("UTF-16LE", "UTF-32LE", utf32);
  wide_string utf16(utf16_bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    // The low byte comes first: AC 20 gives 0x20AC. Without the cast to unsigned char, a signed
    // char of AC would be sign-extended and spoil the high byte.
    utf16[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16_bytes[2 * i]) |
                                     (static_cast<unsigned char>(utf16_bytes[2 * i + 1]) << 8));
  }
  // A plain == keeps gtest from printing strings of over a million characters on a mismatch.
  EXPECT_TRUE(utf8_to_wide(utf8) == utf16);
  EXPECT_TRUE(wide_to_utf8(utf16) == utf8);
}

}  // namespace
}  // namespace inferium::host
