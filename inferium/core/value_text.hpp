#pragma once
// Text forms of values: number tokens, booleans, pairs and triples of 32-bit unsigned integers,
// lists of 64-bit sizes and the "{key:value,...}" map of values.

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::core {

class any_value;
// Ordered map from text key to value: host properties, runtime attributes and nested maps.
using property_map = std::map<std::string, any_value>;

using uint32_pair = std::pair<std::uint32_t, std::uint32_t>;
using uint32_triple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// Number tokens: one white-space delimited token, converted in base 10 (C rules: optional sign,
// trailing characters ignored). No digits: std::invalid_argument; out of range: std::out_of_range.
// The 32-bit forms check the 32-bit range whatever width the platform's long has.
INFERIUM_API std::int32_t read_int32_token(std::istream& in);
INFERIUM_API std::int32_t read_long32_token(std::istream& in);
INFERIUM_API std::uint32_t read_uint32_token(std::istream& in);
INFERIUM_API std::int64_t read_int64_token(std::istream& in);
INFERIUM_API std::uint64_t read_uint64_token(std::istream& in);
INFERIUM_API float read_float_token(std::istream& in);
INFERIUM_API double read_double_token(std::istream& in);

INFERIUM_API void read_int32_from_stream(std::istream& in, std::int32_t& place);
INFERIUM_API void read_long32_from_stream(std::istream& in, std::int32_t& place);
INFERIUM_API void read_uint32_from_stream(std::istream& in, std::uint32_t& place);
INFERIUM_API void read_int64_from_stream(std::istream& in, std::int64_t& place);
INFERIUM_API void read_uint64_from_stream(std::istream& in, std::uint64_t& place);
INFERIUM_API void read_float_from_stream(std::istream& in, float& place);
INFERIUM_API void read_double_from_stream(std::istream& in, double& place);

extern INFERIUM_API const char* const bool_true_text;   // "YES"
extern INFERIUM_API const char* const bool_false_text;  // "NO"

// "YES" is true and "NO" false, exactly; any other token is a general error.
INFERIUM_API void read_bool_text(std::istream& in, bool& place);
INFERIUM_API void print_bool_text(std::ostream& out, bool value);

INFERIUM_API void read_uint32_pair(std::istream& in, uint32_pair& place);
INFERIUM_API void read_uint32_triple(std::istream& in, uint32_triple& place);
INFERIUM_API void print_uint32_pair(std::ostream& out, const uint32_pair& value);
INFERIUM_API void print_uint32_triple(std::ostream& out, const uint32_triple& value);

// "[a, b, c]".
INFERIUM_API std::ostream& print_uint64_list(std::ostream& out, const std::vector<std::uint64_t>& values);

// Reads "{key:value,...}" into the map, every value kept as its text (white space inside values
// dropped, nested brackets and braces kept); the first occurrence of a key wins. A text that
// does not start with "{" or ends before its closing "}" is a check failure.
INFERIUM_API void read_any_map(std::istream& in, property_map& map);

}  // namespace inferium::core
