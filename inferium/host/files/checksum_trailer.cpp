#include "inferium/host/files/checksum_trailer.hpp"

#include <cstring>
#include <limits>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

std::uint32_t checksum_one_by_one(std::uint32_t h, const std::uint8_t* data, std::uint64_t size) {
  for (std::uint64_t i = 0; i < size; ++i) h = h * 129u + data[i];
  return h;
}

// 129 to the power n, wrapping at 32 bits.
std::uint32_t power_of_129(std::uint64_t n) {
  std::uint32_t result = 1, base = 129u;
  for (; n != 0; n >>= 1, base *= base)
    if (n & 1) result *= base;
  return result;
}

}  // namespace

std::uint32_t blob_checksum_update(std::uint32_t h, const std::uint8_t* data, std::uint64_t size) {
  // Byte by byte, each byte waits for the product before it. Instead, blocks of `width` bytes: the
  // byte at place l of every block goes to the sum acc[l], which is multiplied by 129^width a
  // block, so that the sums are independent of one another (and side by side in registers); at the
  // end byte l of the blocks weighs 129^(width - 1 - l) more. The same value as byte by byte.
  constexpr std::uint64_t width = 32;
  const std::uint64_t blocks = size / width;
  std::uint32_t sums[width] = {};
  const std::uint32_t block_factor = power_of_129(width);
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint8_t* block = data + i * width;
    for (std::uint64_t l = 0; l < width; ++l) sums[l] = sums[l] * block_factor + block[l];
  }
  h *= power_of_129(width * blocks);
  std::uint32_t weight = 1;
  for (std::uint64_t l = width; l-- > 0; weight *= 129u) h += sums[l] * weight;
  return checksum_one_by_one(h, data + width * blocks, size - width * blocks);
}

checksum_output_buffer::int_type checksum_output_buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  if (target_->sputc(byte) == traits_type::eof()) return traits_type::eof();
  const auto value = static_cast<std::uint8_t>(byte);
  checksum_ = blob_checksum_update(checksum_, &value, 1);
  ++count_;
  return c;
}

std::streamsize checksum_output_buffer::xsputn(const char* data, std::streamsize n) {
  const std::streamsize written = target_->sputn(data, n);
  if (written > 0) {
    checksum_ = blob_checksum_update(checksum_, reinterpret_cast<const std::uint8_t*>(data),
                                     static_cast<std::uint64_t>(written));
    count_ += static_cast<std::uint64_t>(written);
  }
  return written;
}

int checksum_output_buffer::sync() { return target_->pubsync(); }

void write_checksum_trailer(std::ostream& out, std::uint32_t checksum) {
  char trailer[checksum_trailer_size];
  std::memcpy(trailer, checksum_trailer_tag, 4);
  for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<char>((checksum >> (8 * i)) & 0xffu);
  out.write(trailer, static_cast<std::streamsize>(checksum_trailer_size));
}

std::uint64_t checked_size_before_trailer(const std::uint8_t* data, std::uint64_t size, std::string_view what,
                                          std::uint32_t carried) {
  if (size < checksum_trailer_size ||
      std::memcmp(data + size - checksum_trailer_size, checksum_trailer_tag, 4) != 0) {
    INFERIUM_THROW("The ", what, " carries no checksum: it is damaged or was not exported by this engine");
  }
  const std::uint64_t covered = size - checksum_trailer_size;
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | data[covered + 4 + static_cast<std::uint64_t>(i)];
  const std::uint32_t computed = blob_checksum_update(carried, data, covered);
  if (stored != computed) {
    INFERIUM_THROW("The ", what, " is damaged: its contents give the checksum ", computed, ", it carries ",
                   stored);
  }
  return covered;
}

void strip_checksum_trailer(std::vector<std::uint8_t>& bytes, std::string_view what) {
  bytes.resize(static_cast<std::size_t>(checked_size_before_trailer(bytes.data(), bytes.size(), what)));
}

namespace {

// The bytes from the stream's position to its end.
std::uint64_t rest_size(std::istream& in, std::string_view what) {
  if (!in.good()) INFERIUM_THROW("The stream of the ", what, " cannot be read");
  const auto current = in.tellg();
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(current);
  if (current < 0 || end < current || !in.good()) INFERIUM_THROW("The stream of the ", what, " cannot seek");
  const auto size = static_cast<std::uint64_t>(end - current);
  if (size > std::numeric_limits<std::size_t>::max() / 2)
    INFERIUM_THROW("The ", what, " is too large: ", size);
  return size;
}

void read_exactly(std::istream& in, void* data, std::uint64_t size, std::string_view what) {
  in.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size)) INFERIUM_THROW("Reading the ", what, " failed");
}

}  // namespace

std::vector<std::uint8_t> read_stream_rest(std::istream& in, std::string_view what) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rest_size(in, what)));
  read_exactly(in, bytes.data(), bytes.size(), what);
  return bytes;
}

std::shared_ptr<aligned_buffer> read_stream_rest_buffer(std::istream& in, std::string_view what) {
  auto bytes = std::make_shared<aligned_buffer>(rest_size(in, what), 64);
  read_exactly(in, bytes->data(), bytes->size(), what);
  return bytes;
}

memory_input_buffer::memory_input_buffer(const std::uint8_t* data, std::size_t size) {
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
  setg(begin, begin, begin + size);
}

}  // namespace inferium::host
