#include "inferium/host/files/checksum_trailer.hpp"

#include "inferium/host/files/temporary_file_map.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "inferium/core/errors.hpp"
#include "inferium/host/kernels/conversion_kernels.hpp"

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

// blob_checksum_update in blocks of 64 bytes, eight vectors of eight sums: the baseline compile has
// no vector multiply of 32-bit lanes, and its loop below runs about a byte a cycle, several times
// slower than the blob is read.
__attribute__((target("avx2"))) std::uint32_t checksum_avx2(std::uint32_t h, const std::uint8_t* data,
                                                            std::uint64_t size) {
  constexpr std::uint64_t width = 64;
  const std::uint64_t blocks = size / width;
  const __m256i factor = _mm256_set1_epi32(static_cast<int>(power_of_129(width)));
  __m256i sums[8];
  for (__m256i& v : sums) v = _mm256_setzero_si256();
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint8_t* block = data + i * width;
    for (int v = 0; v < 8; ++v) {
      const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * v));
      sums[v] = _mm256_add_epi32(_mm256_mullo_epi32(sums[v], factor), _mm256_cvtepu8_epi32(eight));
    }
  }
  alignas(32) std::uint32_t lanes[width];
  for (int v = 0; v < 8; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8 * v), sums[v]);
  h *= power_of_129(width * blocks);
  std::uint32_t weight = 1;
  for (std::uint64_t l = width; l-- > 0; weight *= 129u) h += lanes[l] * weight;
  return checksum_one_by_one(h, data + width * blocks, size - width * blocks);
}

}  // namespace

std::uint32_t blob_checksum_update(std::uint32_t h, const std::uint8_t* data, std::uint64_t size) {
  if (size >= 64 && cpu_has_avx2()) return checksum_avx2(h, data, size);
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

namespace {

// The count of bytes before the trailer at the end of [data, data + size); a missing trailer is the
// error naming `what`.
std::uint64_t covered_before_trailer(const std::uint8_t* data, std::uint64_t size, std::string_view what) {
  if (size < checksum_trailer_size ||
      std::memcmp(data + size - checksum_trailer_size, checksum_trailer_tag, 4) != 0) {
    INFERIUM_THROW("The ", what, " carries no checksum: it is damaged or was not exported by this engine");
  }
  return size - checksum_trailer_size;
}

// Compares the checksum that the trailer at data + covered carries with the computed one.
void check_stored_checksum(const std::uint8_t* data, std::uint64_t covered, std::uint32_t computed,
                           std::string_view what) {
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | data[covered + 4 + static_cast<std::uint64_t>(i)];
  if (stored != computed) {
    INFERIUM_THROW("The ", what, " is damaged: its contents give the checksum ", computed, ", it carries ",
                   stored);
  }
}

}  // namespace

std::uint64_t checked_size_before_trailer(const std::uint8_t* data, std::uint64_t size, std::string_view what,
                                          std::uint32_t carried) {
  const std::uint64_t covered = covered_before_trailer(data, size, what);
  check_stored_checksum(data, covered, blob_checksum_update(carried, data, covered), what);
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

namespace {

// Writes a zero into every page of [data, data + size) from `threads` threads at once, each over
// a part of its own: the system gives a block its memory page by page as it is first written,
// zeroing each page, and on one thread that takes longer than the read that follows.
void touch_pages(std::uint8_t* data, std::uint64_t size, int threads) {
  constexpr std::uint64_t page = 4096;
  const std::uint64_t pages = (size + page - 1) / page;
  const auto touch = [data, size, pages, threads](int part) {
    const std::uint64_t first =
        pages * static_cast<std::uint64_t>(part) / static_cast<std::uint64_t>(threads);
    const std::uint64_t last =
        pages * static_cast<std::uint64_t>(part + 1) / static_cast<std::uint64_t>(threads);
    for (std::uint64_t p = first; p < last; ++p) data[std::min(p * page, size - 1)] = 0;
  };
  std::vector<std::thread> helpers;
  try {
    for (int part = 1; part < threads; ++part) helpers.emplace_back(touch, part);
  } catch (const std::system_error&) {
    // Fewer helpers: the pages they would have touched are touched by the read.
  }
  touch(0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

std::shared_ptr<aligned_buffer> read_stream_rest_checked(std::istream& in, std::string_view what,
                                                         std::uint64_t& covered, int threads) {
  const std::uint64_t size = rest_size(in, what);
  // The bytes the checksum covers, if the blob ends in a trailer; the trailer itself is checked
  // once every byte is in.
  const std::uint64_t summed = size >= checksum_trailer_size ? size - checksum_trailer_size : 0;
  std::uint32_t sum = blob_checksum_seed;
  constexpr std::uint64_t least_touched = 8u << 20;
  // The bytes in a temporary file, else in the heap; each way sums them as it goes.
  std::shared_ptr<aligned_buffer> bytes;
  if (size >= least_touched) bytes = read_into_temporary_file_map(in, size, summed, sum, what);
  if (!bytes) {
    bytes = std::make_shared<aligned_buffer>(size, 64);
    auto* data = static_cast<std::uint8_t*>(bytes->data());
    if (threads > 1 && size >= least_touched) touch_pages(data, size, threads);
    constexpr std::uint64_t piece = 1u << 20;
    for (std::uint64_t at = 0; at < size;) {
      const std::uint64_t n = std::min(piece, size - at);
      read_exactly(in, data + at, n, what);
      if (at < summed) sum = blob_checksum_update(sum, data + at, std::min(n, summed - at));
      at += n;
    }
  }
  const auto* data = static_cast<const std::uint8_t*>(bytes->data());
  covered = covered_before_trailer(data, size, what);
  check_stored_checksum(data, covered, sum, what);
  return bytes;
}

memory_input_buffer::memory_input_buffer(const std::uint8_t* data, std::size_t size) {
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
  setg(begin, begin, begin + size);
}

}  // namespace inferium::host
