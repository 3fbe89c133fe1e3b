/*
 * Turns text into numbers, booleans, small groups of 32-bit numbers and maps, and prints some of
 * them back. Number and boolean reads take one white-space delimited token from the stream and
 * convert only that token, so a bad value shows up as an exception while the token is already
 * consumed. The map reader works character by character instead, because keys may hold blanks and
 * values may nest, and it keeps each value as text without interpreting it. Destinations passed by
 * reference are assigned only after their own conversion has succeeded.
 */
#include "inferium/core/value_text.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::core {

const char* const bool_true_text = "YES";
const char* const bool_false_text = "NO";

namespace {

constexpr char pair_separator = ' ';
constexpr const char* list_opening = "[";
constexpr const char* list_separator = ", ";
constexpr const char* list_closing = "]";
constexpr const char* bad_bool_message = "Expected YES or NO, got: ";
constexpr const char* bad_map_start_message = "Map text must start with '{', got: ";
constexpr const char* truncated_map_message = "Map text ends before its closing '}'";

// The standard library names its conversion errors after the conversion; keep those texts.
constexpr const char* int_name = "stoi";
constexpr const char* long_name = "stol";
constexpr const char* ulong_name = "stoul";
constexpr const char* llong_name = "stoll";
constexpr const char* ullong_name = "stoull";
constexpr const char* float_name = "stof";
constexpr const char* double_name = "stod";

// An exhausted stream gives an empty token. The conversions then report it as having no digits and
// the boolean reader as a bad value, so the callers need no test of the stream state.
std::string read_token(std::istream& in) {
  std::string token;
  in >> token;
  return token;
}

// Converts with a strto* routine: nothing read is std::invalid_argument, a value out of the
// routine's range (ERANGE) is std::out_of_range, each carrying the name of the standard call.
template <typename V, typename Convert>
V strto_checked(const std::string& token, Convert convert, const char* name) {
  const char* begin = token.c_str();
  char* end = nullptr;
  // The strto* routines set errno on a range error but do not clear it on success, so an ERANGE
  // left by an earlier call would make a good number look out of range.
  errno = 0;
  V value = convert(begin, &end);
  // Only a conversion that consumed nothing fails here: "12abc" stops after two characters and
  // yields 12, while "abc" leaves `end` at the start.
  if (end == begin) throw std::invalid_argument(name);
  // For the floating routines ERANGE can also mean a magnitude too small to represent, not just
  // one too large.
  if (errno == ERANGE) throw std::out_of_range(name);
  return value;
}

// Parses in 64 bits first and narrows by comparison, so the result does not depend on the width of
// long. With 32-bit bounds "3000000000" parses well but exceeds 2147483647 and is refused under
// the given name. With the full 64-bit bounds the comparison cannot fail and the ERANGE test does
// the work.
std::int64_t signed_in_range(const std::string& token, std::int64_t low, std::int64_t high,
                             const char* name) {
  const long long value = strto_checked<long long>(
      token, [](const char* b, char** e) { return std::strtoll(b, e, 10); }, name);
  if (value < low || value > high) throw std::out_of_range(name);
  return value;
}

// strtoul with a 32-bit long: a sign, then a magnitude of at most 4294967295, negated in the
// unsigned type when the sign is a minus.
std::uint32_t unsigned32(const std::string& token) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) {
    negative = token[pos] == '-';
    ++pos;
  }
  // A digit must follow the optional sign at once. strtoull would accept a sign of its own, so
  // without this test "+-5" would be read as a number.
  if (pos >= token.size() || !std::isdigit(static_cast<unsigned char>(token[pos]))) {
    throw std::invalid_argument(ulong_name);
  }
  errno = 0;
  // The sign has been skipped so that strtoull sees the bare magnitude. Given "-1" whole, it would
  // negate in 64 bits and the 32-bit range test would refuse the result.
  unsigned long long magnitude = std::strtoull(token.c_str() + pos, nullptr, 10);
  if (errno == ERANGE || magnitude > std::numeric_limits<std::uint32_t>::max()) {
    throw std::out_of_range(ulong_name);
  }
  std::uint32_t value = static_cast<std::uint32_t>(magnitude);
  // Unsigned subtraction wraps modulo 2^32: "-1" has magnitude 1 and gives 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

// The same conversions applied to a whole token already in hand.
std::int32_t int32_from_token(const std::string& token) {
  return static_cast<std::int32_t>(signed_in_range(token, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max(), int_name));
}

std::uint32_t uint32_from_token(const std::string& token) { return unsigned32(token); }

std::int64_t int64_from_token(const std::string& token) {
  return signed_in_range(token, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), llong_name);
}

std::uint64_t uint64_from_token(const std::string& token) {
  return strto_checked<unsigned long long>(
      token, [](const char* b, char** e) { return std::strtoull(b, e, 10); }, ullong_name);
}

float float_from_token(const std::string& token) {
  return strto_checked<float>(
      token, [](const char* b, char** e) { return std::strtof(b, e); }, float_name);
}

double double_from_token(const std::string& token) {
  return strto_checked<double>(
      token, [](const char* b, char** e) { return std::strtod(b, e); }, double_name);
}

}  // namespace

std::int32_t read_int32_token(std::istream& in) { return int32_from_token(read_token(in)); }

// Has the same range and result as read_int32_token; only the name carried by the exceptions
// differs.
std::int32_t read_long32_token(std::istream& in) {
  return static_cast<std::int32_t>(signed_in_range(read_token(in), std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max(), long_name));
}

std::uint32_t read_uint32_token(std::istream& in) { return uint32_from_token(read_token(in)); }
std::int64_t read_int64_token(std::istream& in) { return int64_from_token(read_token(in)); }
std::uint64_t read_uint64_token(std::istream& in) { return uint64_from_token(read_token(in)); }
float read_float_token(std::istream& in) { return float_from_token(read_token(in)); }
double read_double_token(std::istream& in) { return double_from_token(read_token(in)); }

// In these wrappers the token is converted before the assignment, so `place` keeps its old value
// when the conversion throws.
void read_int32_from_stream(std::istream& in, std::int32_t& place) { place = read_int32_token(in); }
void read_long32_from_stream(std::istream& in, std::int32_t& place) { place = read_long32_token(in); }
void read_uint32_from_stream(std::istream& in, std::uint32_t& place) { place = read_uint32_token(in); }
void read_int64_from_stream(std::istream& in, std::int64_t& place) { place = read_int64_token(in); }
void read_uint64_from_stream(std::istream& in, std::uint64_t& place) { place = read_uint64_token(in); }
void read_float_from_stream(std::istream& in, float& place) { place = read_float_token(in); }
void read_double_from_stream(std::istream& in, double& place) { place = read_double_token(in); }

// `place` changes only for a recognised token; the error quotes the token that was refused.
void read_bool_text(std::istream& in, bool& place) {
  std::string token = read_token(in);
  if (token == bool_true_text) {
    place = true;
  } else if (token == bool_false_text) {
    place = false;
  } else {
    INFERIUM_THROW(bad_bool_message, token);
  }
}

void print_bool_text(std::ostream& out, bool value) { out << (value ? bool_true_text : bool_false_text); }

// Separate statements fix the order in which the tokens are taken. If the second conversion
// throws, `first` has already been replaced.
void read_uint32_pair(std::istream& in, uint32_pair& place) {
  place.first = read_uint32_token(in);
  place.second = read_uint32_token(in);
}

void read_uint32_triple(std::istream& in, uint32_triple& place) {
  std::get<0>(place) = read_uint32_token(in);
  std::get<1>(place) = read_uint32_token(in);
  std::get<2>(place) = read_uint32_token(in);
}

// The separator has to be white space for the text to be readable again: {3, 7} prints as "3 7",
// which read_uint32_pair splits into two tokens.
void print_uint32_pair(std::ostream& out, const uint32_pair& value) {
  out << value.first << pair_separator << value.second;
}

void print_uint32_triple(std::ostream& out, const uint32_triple& value) {
  out << std::get<0>(value) << pair_separator << std::get<1>(value) << pair_separator << std::get<2>(value);
}

std::ostream& print_uint64_list(std::ostream& out, const std::vector<std::uint64_t>& values) {
  out << list_opening;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << list_separator;
    out << values[i];
  }
  out << list_closing;
  return out;
}

// Adds to whatever the map already holds, and entries read before a failure stay in it. For
// "{A:1,B:[2, 3]}" the first value ends at ',' with A = "1"; the second ends at the last '}' with
// B = "[2,3]", and that terminator stops the outer loop. The stream is left just past the closing
// brace.
void read_any_map(std::istream& in, property_map& map) {
  char c = 0;
  in >> c;
  INFERIUM_CHECK(in && c == '{', bad_map_start_message, in ? std::string(1, c) : std::string());
  char terminator = 0;
  while (terminator != '}') {
    // The key is every character up to ':', blanks included. A blank key that meets '}' ends
    // the map: "{}" and a trailing comma before the brace read as no further entry.
    std::string key;
    bool map_closed = false;
    for (;;) {
      // get() is used rather than >> because it does not skip blanks, so in "{a:1, b:2}" the
      // second key is " b" with its leading blank.
      int next = in.get();
      INFERIUM_CHECK(next != std::char_traits<char>::eof(), truncated_map_message);
      if (next == ':') break;
      if (next == '}' && key.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
        map_closed = true;
        break;
      }
      key.push_back(static_cast<char>(next));
    }
    if (map_closed) break;
    // The value: characters with white space skipped, up to a ',' or a closing bracket at depth 0.
    std::string value;
    // One counter serves both kinds of bracket. In "{a:{b:1,c:2},d:3}" the inner comma is met at
    // depth 1 and kept, so the value of `a` is the text "{b:1,c:2}".
    int depth = 0;
    for (;;) {
      char v = 0;
      in >> v;
      INFERIUM_CHECK(static_cast<bool>(in), truncated_map_message);
      // Tested before the depth is changed, so the bracket that closes a nested value is still at
      // depth 1 here and is kept as part of that value.
      if (depth == 0 && (v == ',' || v == ']' || v == '}')) {
        terminator = v;
        break;
      }
      if (v == '[' || v == '{') {
        ++depth;
      } else if (v == ']' || v == '}') {
        --depth;
      }
      value.push_back(v);
    }
    // emplace leaves an existing entry alone, which makes the first occurrence win, also over keys
    // that were in the map before the call.
    map.emplace(std::move(key), any_value(std::move(value)));
  }
}

}  // namespace inferium::core
