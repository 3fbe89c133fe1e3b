#include "inferium/host/files/checksum_trailer.hpp"

#include <cstring>
#include <limits>

#include "inferium/core/errors.hpp"

namespace inferium::host {

std::uint32_t blob_checksum_update(std::uint32_t h, const std::uint8_t* data, std::uint64_t size) {
  for (std::uint64_t i = 0; i < size; ++i) h = h * 129u + data[i];
  return h;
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

void strip_checksum_trailer(std::vector<std::uint8_t>& bytes, std::string_view what) {
  if (bytes.size() < checksum_trailer_size ||
      std::memcmp(bytes.data() + bytes.size() - checksum_trailer_size, checksum_trailer_tag, 4) != 0) {
    INFERIUM_THROW("The ", what, " carries no checksum: it is damaged or was not exported by this engine");
  }
  const std::size_t size = bytes.size() - checksum_trailer_size;
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | bytes[size + 4 + static_cast<std::size_t>(i)];
  const std::uint32_t computed = blob_checksum_update(blob_checksum_seed, bytes.data(), size);
  if (stored != computed) {
    INFERIUM_THROW("The ", what, " is damaged: its contents give the checksum ", computed, ", it carries ",
                   stored);
  }
  bytes.resize(size);
}

std::vector<std::uint8_t> read_stream_rest(std::istream& in, std::string_view what) {
  if (!in.good()) INFERIUM_THROW("The stream of the ", what, " cannot be read");
  const auto current = in.tellg();
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(current);
  if (current < 0 || end < current || !in.good()) INFERIUM_THROW("The stream of the ", what, " cannot seek");
  const auto size = static_cast<std::uint64_t>(end - current);
  if (size > std::numeric_limits<std::size_t>::max() / 2)
    INFERIUM_THROW("The ", what, " is too large: ", size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size)) INFERIUM_THROW("Reading the ", what, " failed");
  return bytes;
}

memory_input_buffer::memory_input_buffer(const std::uint8_t* data, std::size_t size) {
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
  setg(begin, begin, begin + size);
}

}  // namespace inferium::host
