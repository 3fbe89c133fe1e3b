#include "inferium/transformations/steps/content_hash.hpp"

#include <cstring>

#include "inferium/host/codegen/buffer_hash.hpp"

namespace inferium::transformations {

namespace {

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

counting_output_buffer::int_type counting_output_buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

counting_output_buffer::pos_type counting_output_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                 std::ios_base::openmode which) {
  if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out)) {
    return pos_type(static_cast<off_type>(count_));
  }
  return pos_type(off_type(-1));
}

std::uint64_t content_hash64(const void* data, std::size_t size) {
  return host::compute_buffer_hash(data, static_cast<std::uint64_t>(size));
}

std::uint64_t sampled_content_hash64(const void* data, std::size_t size) {
  constexpr std::size_t whole = 512;
  constexpr std::size_t samples = 256;
  // The samples are taken in runs of eight bytes, so that a large block's hash reads 34 of its
  // pages instead of 258: the pages of a weights file's map that nothing has read yet each take a
  // fault, and a map's pages that were read take that much longer to give back.
  constexpr std::size_t run = 8;
  if (size <= 2 * whole + samples) return content_hash64(data, size);
  const auto* p = static_cast<const unsigned char*>(data);
  unsigned char picked[samples];
  const std::size_t step = (size - 2 * whole - run) / (samples / run);
  for (std::size_t k = 0; k < samples / run; ++k) std::memcpy(picked + k * run, p + whole + k * step, run);
  std::uint64_t h = hash_combine64(content_hash64(p, whole), content_hash64(p + size - whole, whole));
  h = hash_combine64(h, content_hash64(picked, samples));
  return hash_combine64(h, static_cast<std::uint64_t>(size));
}

std::streamsize description_hash_sink::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  state_ = hash_combine64(state_, host::compute_buffer_hash(s, static_cast<std::uint64_t>(n)));
  count_ += static_cast<std::uint64_t>(n);
  return n;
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

}  // namespace inferium::transformations
