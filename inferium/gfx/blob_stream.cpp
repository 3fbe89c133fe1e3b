/*
 * Writes and reads the binary blob of a compiled program: raw values, length-prefixed strings and
 * byte blocks, shapes, and the header with its input and output records. Reading mirrors writing
 * field by field, so the order of calls is the format. Lengths and counts taken from the blob are
 * not believed: data is read in bounded steps, and a short read raises an error. Byte blocks are
 * shown in place where the blob lies in memory and are copied otherwise.
 */
#include "inferium/gfx/blob_stream.hpp"

#include <algorithm>
#include <cstring>

#include "inferium/core/dimension.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"

namespace inferium::gfx {

// Goes straight to the stream buffer, so a short write shows up in the accepted count and not in
// the stream's state flags. written_ grows only after a full write.
void blob_writer::write(const void* data, std::size_t n) {
  const std::streamsize accepted =
      out_.rdbuf()->sputn(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  INFERIUM_CHECK(accepted == static_cast<std::streamsize>(n), "Blob write of ", n, " bytes accepted ",
                 accepted, " bytes");
  written_ += n;
}

void blob_reader::read(void* destination, std::size_t n) {
  const std::streamsize got =
      in_.rdbuf()->sgetn(static_cast<char*>(destination), static_cast<std::streamsize>(n));
  INFERIUM_CHECK(got == static_cast<std::streamsize>(n), "Blob read of ", n, " bytes delivered ", got,
                 " bytes");
}

namespace {

// `length` bytes into `text`, which grows only as they arrive.
void read_in_pieces(blob_reader& reader, std::uint64_t length, std::string& text) {
  // A length of 150000 arrives as 65536, 65536 and 18928 bytes, so a false length costs at most
  // one piece beyond the data that is really there.
  constexpr std::uint64_t chunk = 1 << 16;
  text.clear();
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t step = std::min(chunk, length - done);
    text.resize(static_cast<std::size_t>(done + step));
    reader.read(text.data() + done, static_cast<std::size_t>(step));
    done += step;
  }
}

// The next `n` bytes, which the stream holds: shown where they lie in the blob's memory when the
// reader may (on the block boundary when `on_boundary`), else copied into a block of their own.
std::shared_ptr<host::aligned_buffer> block_at_hand(blob_reader& reader, std::uint64_t n, bool on_boundary) {
  if (std::shared_ptr<host::aligned_buffer> shown = reader.take_in_place(n, on_boundary)) return shown;
  auto bytes = std::make_shared<host::aligned_buffer>(n, 64);
  reader.read(bytes->data(), static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace

// 0 also stands for a buffer that cannot tell how much it holds, so it does not prove the end of
// the stream.
std::uint64_t blob_reader::bytes_at_hand() const {
  const std::streamsize available = in_.rdbuf()->in_avail();
  return available > 0 ? static_cast<std::uint64_t>(available) : 0;
}

// Returns null, with the stream not moved, whenever the bytes cannot be shown in place; the caller
// then reads a copy.
std::shared_ptr<host::aligned_buffer> blob_reader::take_in_place(std::uint64_t n, bool on_boundary) {
  if (begin_ == nullptr || n == 0) return nullptr;
  const std::uint64_t left = bytes_at_hand();
  if (left > size_ || n > left) return nullptr;
  // The position is worked out from the end: with a size of 100 and 40 bytes left, the next byte
  // is at offset 60. The check above keeps the subtraction from wrapping.
  const std::uint8_t* at = begin_ + (size_ - left);
  if (on_boundary && reinterpret_cast<std::uintptr_t>(at) % blob_block_alignment != 0) return nullptr;
  // The bytes are used without being read, so the stream has to be moved past them for the next
  // field.
  in_.ignore(static_cast<std::streamsize>(n));
  INFERIUM_CHECK(static_cast<std::uint64_t>(in_.gcount()) == n, "Blob read of ", n, " bytes delivered ",
                 in_.gcount(), " bytes");
  return std::make_shared<host::shared_weights_block>(at, n, keeper_, file_map_);
}

std::shared_ptr<host::aligned_buffer> blob_read_bytes(blob_reader& reader) {
  // Must be taken before the length is read, because the comparison below subtracts the length's
  // own 8 bytes: 108 at hand hold a block of 100, but not one of 101.
  const std::uint64_t at_hand = reader.bytes_at_hand();
  const auto length = reader.read_value<std::uint64_t>();
  // An empty block comes back as null, not as a buffer of size 0.
  if (length == 0) return nullptr;
  // (at_hand counts the length's own bytes; written so that no corrupt length can wrap the sum.)
  if (at_hand < sizeof(std::uint64_t) || length > at_hand - sizeof(std::uint64_t)) {
    // A stream that does not hold the bytes: they arrive in pieces, so a corrupt length ends in
    // the short read before anything of its size is allocated.
    std::string text;
    read_in_pieces(reader, length, text);
    // The final buffer is allocated only once all bytes have arrived; until the return, the data
    // is held twice.
    auto bytes = std::make_shared<host::aligned_buffer>(length, 64);
    std::memcpy(bytes->data(), text.data(), text.size());
    return bytes;
  }
  return block_at_hand(reader, length, true);
}

// Takes everything at hand without a length prefix, so it fits only the last part of a blob.
// Unlike blob_read_bytes, it accepts any address for showing in place.
std::shared_ptr<host::aligned_buffer> blob_read_rest(blob_reader& reader) {
  const std::uint64_t left = reader.bytes_at_hand();
  if (left == 0) return nullptr;
  return block_at_hand(reader, left, false);
}

void blob_write_string(blob_writer& writer, const std::string& text) {
  writer.write_value<std::uint64_t>(text.size());
  writer.write(text.data(), text.size());
}

// The old content of the text is dropped, and after a failed read it may hold part of the new one.
void blob_read_string(blob_reader& reader, std::string& text) {
  read_in_pieces(reader, reader.read_value<std::uint64_t>(), text);
}

// Stores the number of dimensions and then a lower and an upper bound for each, so a fixed length
// of 3 is written as 3, 3.
void blob_write_partial_shape(blob_writer& writer, const core::partial_shape& shape) {
  const std::vector<core::dimension>& dims = core::partial_shape_dimensions(shape);
  writer.write_value<std::uint64_t>(dims.size());
  for (const core::dimension& d : dims) {
    writer.write_value<std::int64_t>(core::dimension_min_length(d));
    // An unbounded top is written as the largest 64-bit value.
    const std::int64_t upper = core::dimension_max_length(d);
    writer.write_value<std::int64_t>(upper == -1 ? core::interval_unbounded : upper);
  }
}

void blob_read_partial_shape(blob_reader& reader, core::partial_shape& shape) {
  const auto count = reader.read_value<std::uint64_t>();
  std::vector<core::dimension> dims;
  // The count comes from the blob: each dimension is read before it is stored, so a corrupt
  // count ends at the short-read failure.
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto lower = reader.read_value<std::int64_t>();
    const auto upper = reader.read_value<std::int64_t>();
    // The writer replaces an upper bound of -1, so a negative bound here can only come from a
    // damaged blob.
    INFERIUM_CHECK(lower >= 0 && upper >= 0 && lower <= upper, "Blob holds an invalid dimension [", lower,
                   ", ", upper, "] at axis ", i);
    dims.push_back(core::dimension_from_bounds(lower, upper));
  }
  // Assigned last, so a failed read leaves the caller's shape as it was.
  shape = core::partial_shape_from_dimensions(std::move(dims));
}

namespace {

void write_names(blob_writer& writer, const std::vector<std::string>& names) {
  writer.write_value<std::uint64_t>(names.size());
  for (const std::string& n : names) blob_write_string(writer, n);
}

// Appends to the given names without clearing them; callers here pass a fresh record.
void read_names(blob_reader& reader, std::vector<std::string>& names) {
  const auto count = reader.read_value<std::uint64_t>();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string name;
    blob_read_string(reader, name);
    names.push_back(std::move(name));
  }
}

}  // namespace

// blob_read_ports has to follow any change to this order. Inputs begin with their name, while
// outputs begin with the element type and carry their two names after the shape.
void blob_write_header(blob_writer& writer, const blob_header& header) {
  writer.write_value<std::int32_t>(header.blob_mode);
  writer.write_value<std::uint64_t>(header.inputs.size());
  for (const blob_input_record& in : header.inputs) {
    blob_write_string(writer, in.name);
    blob_write_string(writer, in.element_type);
    blob_write_partial_shape(writer, in.shape);
    write_names(writer, in.tensor_names);
  }
  writer.write_value<std::uint64_t>(header.outputs.size());
  for (const blob_output_record& out : header.outputs) {
    blob_write_string(writer, out.element_type);
    blob_write_partial_shape(writer, out.shape);
    blob_write_string(writer, out.producer_name);
    blob_write_string(writer, out.result_name);
    write_names(writer, out.tensor_names);
  }
}

// Starts at the input count, so the blob mode that blob_write_header puts first must already have
// been read. Records are appended to the header one at a time, and a failure leaves those
// completed before it.
void blob_read_ports(blob_reader& reader, blob_header& header) {
  const auto input_count = reader.read_value<std::uint64_t>();
  for (std::uint64_t i = 0; i < input_count; ++i) {
    blob_input_record in;
    blob_read_string(reader, in.name);
    blob_read_string(reader, in.element_type);
    blob_read_partial_shape(reader, in.shape);
    read_names(reader, in.tensor_names);
    header.inputs.push_back(std::move(in));
  }
  const auto output_count = reader.read_value<std::uint64_t>();
  for (std::uint64_t i = 0; i < output_count; ++i) {
    blob_output_record out;
    blob_read_string(reader, out.element_type);
    blob_read_partial_shape(reader, out.shape);
    blob_read_string(reader, out.producer_name);
    blob_read_string(reader, out.result_name);
    read_names(reader, out.tensor_names);
    header.outputs.push_back(std::move(out));
  }
}

}  // namespace inferium::gfx
