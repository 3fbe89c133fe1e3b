#include "inferium/units/model/base64_decode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace inferium::units {
namespace {

std::string decoded(std::string_view text) {
  std::vector<std::uint8_t> bytes = base64_decode(text);
  return std::string(bytes.begin(), bytes.end());
}

struct decode_case {
  const char* text;
  std::string bytes;
};

TEST(base64_decode, decodes_the_published_test_vectors) {
  // The vectors of the Base64 standard (RFC 4648, section 10).
  const decode_case cases[] = {{"", ""},
                               {"Zg==", "f"},
                               {"Zm8=", "fo"},
                               {"Zm9v", "foo"},
                               {"Zm9vYg==", "foob"},
                               {"Zm9vYmE=", "fooba"},
                               {"Zm9vYmFy", "foobar"}};
  for (const decode_case& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(base64_decode, completes_groups_at_characters_outside_the_alphabet_and_ends_at_padding) {
  const decode_case cases[] = {
      // Partial groups at the end of the text: k characters give k - 1 bytes.
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},
      {"TQ", "M"},
      {"T", ""},
      {"TWFuT", "Man"},
      // A line break between whole groups changes nothing.
      {"TWFu\nTWFu", "ManMan"},
      {"TWFu\r\nTWFu\n", "ManMan"},
      // Inside a group it completes the group: "TW" gives "M", then "Fu" starts a new group (F = 5,
      // u = 46: (5 << 2) | (46 >> 4) = 0x16).
      {"TW\nFu", "M\x16"},
      {"TW Fu", "M\x16"},
      {"T\nWFu", "\x58\x5b"},  // "T" alone gives nothing; "WFu": W = 22, F = 5, u = 46
      // Characters after '=' are ignored, whole groups included.
      {"TWFu=TWFu", "Man"},
      {"TQ==TWFu", "M"},
      {"=TWFu", ""},
      // URL-safe characters are outside the standard alphabet.
      {"TWFu-_", "Man"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const decode_case& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(base64_decode, every_byte_value_survives_a_round_trip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Our own encoding of all 256 byte values (3 bytes per 4 characters, written out by hand).
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t cut : {256u, 255u, 254u}) {
    const std::string bytes = all.substr(0, cut);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      std::uint32_t v = 0;
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      for (std::size_t k = 0; k < 3; ++k)
        v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
      for (std::size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    EXPECT_EQ(decoded(text), bytes) << cut;
  }
}

// Runs a command and returns what it writes to its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(base64_decode, decodes_what_coreutils_base64_encodes_from_random_bytes) {
  if (output_of("command -v base64").empty()) GTEST_SKIP() << "coreutils base64 is not installed";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("inferium_base64_" + std::to_string(::getpid()) + ".bin");
  std::mt19937 random(20261227);
  // Sizes around the group and the 76-character line length, and a larger block.
  for (std::size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 1000u, 65537u}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 255);
    {
      std::ofstream out(file, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The tool's default output wraps lines every 76 characters; -w 0 writes one line.
    for (const char* options : {"", "-w 0", "-w 64"}) {
      const std::string text = output_of(std::string("base64 ") + options + " " + file.string());
      ASSERT_TRUE(size == 0 || !text.empty()) << options;
      EXPECT_TRUE(decoded(text) == bytes) << "size " << size << " options '" << options << "'";
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace inferium::units
