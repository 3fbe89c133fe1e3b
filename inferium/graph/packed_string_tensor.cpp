/*
 * Converts between arrays of std::string and one contiguous byte block. Packing builds the count
 * and offsets in the array form of pack_string_tensor_header, which both holder overloads and
 * pack_string_tensor call; the latter then appends the characters. Unpacking walks the offsets
 * twice, first to check them and then to copy, and assigns the caller's holder as its last step.
 * Both directions reach the 32-bit fields through put_field and get_field, so the byte order is
 * settled in those two functions.
 */
#include "inferium/graph/packed_string_tensor.hpp"

#include <cstring>
#include <limits>

#include "inferium/core/errors.hpp"

namespace inferium::graph {

namespace {

constexpr const char* no_holder_text = "the string tensor has no data";
constexpr const char* index_first_text = "string index ";
constexpr const char* index_second_text = " is not below the string count ";
constexpr const char* too_many_text = "too many strings for the packed form: ";
constexpr const char* too_long_text =
    "the strings are too long for the packed form's 32-bit offsets, at string ";
constexpr const char* no_count_text = "a packed string tensor needs at least 4 bytes for its count, got ";
constexpr const char* negative_count_text = "the packed string count is negative: ";
constexpr const char* short_header_first_text = "a packed string tensor of ";
constexpr const char* short_header_second_text = " strings needs a header of ";
constexpr const char* short_header_third_text = " bytes, got ";
constexpr const char* first_offset_text = "the first offset of a packed string tensor must be 0, got ";
constexpr const char* decreasing_text = "the offsets of a packed string tensor decrease at string ";
constexpr const char* past_end_first_text = "the packed strings end at data byte ";
constexpr const char* past_end_second_text = ", past the block's ";
constexpr const char* past_end_third_text = " data bytes";

// Bytes per count or offset. The 64-bit type keeps the size sums below in 64 bits too.
constexpr std::uint64_t field = sizeof(std::uint32_t);
constexpr std::uint64_t unpack_alignment = 64;

// Splitting by shifts stores the low byte first on any host: 258 becomes the bytes 2, 1, 0, 0. The
// memcpy puts no alignment demand on `to`.
void put_field(std::uint8_t* to, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  std::memcpy(to, b, sizeof b);
}

// Each byte is widened before its shift, since a plain byte would be promoted to int, where a top
// byte of 128 or more does not fit after a shift by 24.
std::uint32_t get_field(const std::uint8_t* from) {
  return static_cast<std::uint32_t>(from[0]) | static_cast<std::uint32_t>(from[1]) << 8 |
         static_cast<std::uint32_t>(from[2]) << 16 | static_cast<std::uint32_t>(from[3]) << 24;
}

// Hands out a pointer into the string object itself, so it holds only while that string lives
// unchanged. The length marks the end, as the characters may include zero bytes.
void element_of(const std::string* texts, std::uint64_t count, const char*& data, std::uint64_t& length,
                std::uint64_t index) {
  INFERIUM_CHECK(index < count, index_first_text, index, index_second_text, count);
  data = texts[index].data();
  length = texts[index].size();
}

}  // namespace

packed_string_header pack_string_tensor_header(const std::string* texts, std::uint64_t count) {
  // The count is read back as a signed number, so its limit is the signed maximum, while the
  // offsets may use the full unsigned range.
  INFERIUM_CHECK(count <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()), too_many_text,
                 count);
  packed_string_header header;
  // Two fixed fields, the count and the leading 0, then one end offset per string: 3 strings need
  // 8 + 12 = 20 bytes.
  header.size = 2 * field + field * count;
  header.bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[header.size]);
  put_field(header.bytes.get(), static_cast<std::uint32_t>(count));
  put_field(header.bytes.get() + field, 0);
  std::uint64_t end = 0;
  // Strings of 2, 0 and 3 bytes store the ends 2, 2 and 5; an empty string repeats the offset
  // before it.
  for (std::uint64_t i = 0; i < count; ++i) {
    end += texts[i].size();
    // Tested before the narrowing cast, which would otherwise wrap the offset silently.
    INFERIUM_CHECK(end <= std::numeric_limits<std::uint32_t>::max(), too_long_text, i);
    put_field(header.bytes.get() + 2 * field + field * i, static_cast<std::uint32_t>(end));
  }
  return header;
}

void pack_string_tensor_header(const std::shared_ptr<string_tensor_buffer>& holder,
                               packed_string_header& header) {
  INFERIUM_CHECK(holder != nullptr, no_holder_text);
  header = pack_string_tensor_header(holder->strings(), holder->element_count());
}

void pack_string_tensor_header(const std::shared_ptr<string_tensor_view>& holder,
                               packed_string_header& header) {
  INFERIUM_CHECK(holder != nullptr, no_holder_text);
  header = pack_string_tensor_header(holder->strings(), holder->element_count());
}

void string_tensor_element(const std::shared_ptr<string_tensor_buffer>& holder, const char*& data,
                           std::uint64_t& length, std::uint64_t index) {
  INFERIUM_CHECK(holder != nullptr, no_holder_text);
  element_of(holder->strings(), holder->element_count(), data, length, index);
}

void string_tensor_element(const std::shared_ptr<string_tensor_view>& holder, const char*& data,
                           std::uint64_t& length, std::uint64_t index) {
  INFERIUM_CHECK(holder != nullptr, no_holder_text);
  element_of(holder->strings(), holder->element_count(), data, length, index);
}

std::string pack_string_tensor(const std::string* texts, std::uint64_t count) {
  const packed_string_header header = pack_string_tensor_header(texts, count);
  // The explicit size matters because the header contains zero bytes, at which construction from a
  // plain C string would stop.
  std::string out(reinterpret_cast<const char*>(header.bytes.get()), header.size);
  for (std::uint64_t i = 0; i < count; ++i) out += texts[i];
  return out;
}

void unpack_string_tensor(const void* bytes, std::uint64_t size,
                          std::shared_ptr<string_tensor_buffer>& holder) {
  // This covers reading the count only; even a count of 0 needs 8 bytes to pass the header check
  // below.
  INFERIUM_CHECK(size >= field && bytes != nullptr, no_count_text, size);
  const auto* block = static_cast<const std::uint8_t*>(bytes);
  const auto n = static_cast<std::int32_t>(get_field(block));
  INFERIUM_CHECK(n >= 0, negative_count_text, n);
  // In 64 bits, so that a large count cannot wrap; this also bounds the count by the block size
  // before anything is allocated.
  const std::uint64_t count = static_cast<std::uint64_t>(n);
  const std::uint64_t header = 2 * field + field * count;
  INFERIUM_CHECK(size >= header, short_header_first_text, count, short_header_second_text, header,
                 short_header_third_text, size);
  const std::uint64_t available = size - header;
  const std::uint32_t first = get_field(block + field);
  INFERIUM_CHECK(first == 0, first_offset_text, first);
  std::uint64_t previous = 0;
  // Offsets that start at 0 and never decrease are all bounded by the last one, so a single
  // comparison with the data size after the loop covers every string.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t end = get_field(block + 2 * field + field * i);
    INFERIUM_CHECK(end >= previous, decreasing_text, i);
    previous = end;
  }
  INFERIUM_CHECK(previous <= available, past_end_first_text, previous, past_end_second_text, available,
                 past_end_third_text);
  // Filled as a local, so an exception while the strings are copied also leaves the caller's
  // holder alone.
  auto unpacked =
      std::make_shared<string_tensor_buffer>(count, count * sizeof(std::string), unpack_alignment, true);
  const char* data = reinterpret_cast<const char*>(block + header);
  std::uint64_t begin = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t end = get_field(block + 2 * field + field * i);
    unpacked->strings()[i].assign(data + begin, end - begin);
    begin = end;
  }
  holder = std::move(unpacked);
}

}  // namespace inferium::graph
