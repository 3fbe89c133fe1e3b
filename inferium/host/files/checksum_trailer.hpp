#pragma once
// The checksum trailer of an exported compiled model: after the model's own bytes, a 4-byte tag and
// the 32-bit checksum of every byte before the trailer. An import verifies it before it reads
// anything else, so a damaged blob is refused instead of being parsed.
//
// The checksum starts at 1171117 and takes each byte b as h = h * 129 + b, wrapping at 32 bits.
// The multiplier is odd, so a change of any single bit of the covered bytes changes the sum.

#include <cstdint>
#include <memory>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::host {

inline constexpr std::uint32_t blob_checksum_seed = 1171117u;
inline constexpr char checksum_trailer_tag[4] = {'I', 'F', 'C', 'K'};
inline constexpr std::size_t checksum_trailer_size = 8;  // tag, then the checksum (little-endian)

std::uint32_t blob_checksum_update(std::uint32_t h, const std::uint8_t* data, std::uint64_t size);

// Forwards every byte to `target` and keeps the checksum of what went through.
class checksum_output_buffer final : public std::streambuf {
 public:
  explicit checksum_output_buffer(std::streambuf* target) : target_(target) {}
  std::uint32_t checksum() const { return checksum_; }
  std::uint64_t byte_count() const { return count_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* target_;
  std::uint32_t checksum_ = blob_checksum_seed;
  std::uint64_t count_ = 0;
};

// Writes the trailer for `checksum` to the stream.
void write_checksum_trailer(std::ostream& out, std::uint32_t checksum);

// Checks the trailer at the end of `bytes` against the bytes before it and removes it. A missing
// trailer or a checksum that does not match is a general error naming `what`.
void strip_checksum_trailer(std::vector<std::uint8_t>& bytes, std::string_view what);
// The same check over `size` bytes at `data`: the count of bytes the checksum covers. A blob read
// in pieces passes the checksum of its earlier pieces as `carried` (blob_checksum_update from the
// seed); `data` is its last piece, which ends in the trailer.
std::uint64_t checked_size_before_trailer(const std::uint8_t* data, std::uint64_t size, std::string_view what,
                                          std::uint32_t carried = blob_checksum_seed);

// Reads the rest of a seekable stream. A stream that cannot be read or sought is a general error.
std::vector<std::uint8_t> read_stream_rest(std::istream& in, std::string_view what);
// The same into a buffer of 64-byte alignment, which a large read fills in huge pages.
std::shared_ptr<aligned_buffer> read_stream_rest_buffer(std::istream& in, std::string_view what);

// The rest of a seekable stream, read into a buffer as read_stream_rest_buffer does, with its trailer
// checked as checked_size_before_trailer does; `covered` receives the count of bytes before the
// trailer. The checksum is taken piece by piece as the bytes arrive, while they are still in the
// processor's caches, instead of in a second pass over the whole blob. A large buffer's pages are
// first given their memory by `threads` threads at once. A large one goes into a read-only map of a
// temporary file instead, where one can be had (read_into_temporary_file_map): its pages are never
// zeroed, and those that a reader packs and no longer reads can be given back. Either way the
// buffer is memory of the caller's own, never a file's pages that another program could change.
std::shared_ptr<aligned_buffer> read_stream_rest_checked(std::istream& in, std::string_view what,
                                                         std::uint64_t& covered, int threads = 1);

// An input buffer over bytes that the caller keeps alive.
class memory_input_buffer final : public std::streambuf {
 public:
  memory_input_buffer(const std::uint8_t* data, std::size_t size);
};

}  // namespace inferium::host
