#include "inferium/transformations/steps/content_hash.hpp"

#include <bit>
#include <cstring>

namespace inferium::transformations {

namespace {

constexpr std::uint64_t mix_multiplier = 0x9fb21c651e98df25ULL;
constexpr std::uint64_t seed_value = 0x2d358dccaa6c78a5ULL;

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

std::uint64_t mix_word(std::uint64_t h, std::uint64_t w) {
  w *= mix_multiplier;
  w ^= w >> 29;
  h = (h ^ w) * mix_multiplier;
  return h ^ (h >> 32);
}

std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::uint64_t content_hash64(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t h = mix_word(seed_value, static_cast<std::uint64_t>(size));
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = load_le(bytes + i, 8);
    h = mix_word(h, w);
  }
  if (i < size) h = mix_word(h, load_le(bytes + i, size - i) ^ (0xffULL << 56));
  return avalanche(h);
}

std::streamsize description_hash_sink::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  state_ = hash_combine64(state_, content_hash64(s, static_cast<std::size_t>(n)));
  count_ += static_cast<std::uint64_t>(n);
  return n;
}

description_hash_sink::int_type description_hash_sink::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

description_hash_sink::pos_type description_hash_sink::seekoff(off_type off, std::ios_base::seekdir dir,
                                                               std::ios_base::openmode which) {
  if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out)) {
    return pos_type(static_cast<off_type>(count_));
  }
  return pos_type(off_type(-1));
}

std::streamsize weights_hash_sink::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  const auto size = static_cast<std::size_t>(n);
  for (; i + 8 <= size; i += 8) state_ = hash_combine64(state_, load_le(bytes + i, 8));
  if (i < size) state_ = hash_combine64(state_, load_le(bytes + i, size - i));
  count_ += size;
  return n;
}

weights_hash_sink::int_type weights_hash_sink::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

weights_hash_sink::pos_type weights_hash_sink::seekoff(off_type off, std::ios_base::seekdir dir,
                                                       std::ios_base::openmode which) {
  if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out)) {
    return pos_type(static_cast<off_type>(count_));
  }
  return pos_type(off_type(-1));
}

}  // namespace inferium::transformations
