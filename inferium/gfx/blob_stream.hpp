#pragma once
// The compiled-model blob of the second plugin: exact-count reads and writes, strings, partial
// shapes, and the header that describes the model's inputs and outputs.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::gfx {

class blob_writer {
 public:
  explicit blob_writer(std::ostream& out) : out_(out) {}
  // Hands the bytes to the stream's buffer in one write; a different accepted count is a check failure.
  void write(const void* data, std::size_t n);
  template <typename T>
  void write_value(T value) {
    write(&value, sizeof(T));
  }
  // The bytes written through this writer so far: where the next byte lies in the blob.
  std::uint64_t written() const { return written_; }

 private:
  std::ostream& out_;
  std::uint64_t written_ = 0;
};

// The boundary on which a writer places the blob's large blocks (the weights, packed weights),
// counted from the blob's first byte, so that a reader of the blob in memory of that alignment
// shows them in place.
inline constexpr std::uint64_t blob_block_alignment = 64;

class blob_reader {
 public:
  explicit blob_reader(std::istream& in) : in_(in) {}
  // A reader of the `size` bytes at `begin`, which `in` reads from their start and `keeper` holds:
  // blob_read_bytes shows a string that lies on the block boundary in place. `file_map`: the bytes
  // lie in a read-only map of a file, and so does what is shown of them.
  blob_reader(std::istream& in, const std::uint8_t* begin, std::uint64_t size,
              std::shared_ptr<const void> keeper, bool file_map = false)
      : in_(in), begin_(begin), size_(size), keeper_(std::move(keeper)), file_map_(file_map) {}
  // Reads exactly n bytes; a short stream is a check failure naming both counts.
  void read(void* destination, std::size_t n);
  // The bytes the stream holds in memory beyond what was read (0 when it cannot tell).
  std::uint64_t bytes_at_hand() const;
  template <typename T>
  T read_value() {
    T value{};
    read(&value, sizeof(T));
    return value;
  }
  // The next `n` bytes in place, kept by the memory's keeper, when the reader reads memory and they
  // start on the block boundary (or anywhere, without `on_boundary`); null otherwise (nothing is
  // read then).
  std::shared_ptr<host::aligned_buffer> take_in_place(std::uint64_t n, bool on_boundary = true);

 private:
  std::istream& in_;
  const std::uint8_t* begin_ = nullptr;
  std::uint64_t size_ = 0;
  std::shared_ptr<const void> keeper_;
  bool file_map_ = false;
};

// The rest of what the reader holds in memory, in place (null when it holds nothing more); the
// rest of another stream read into a buffer of its own.
std::shared_ptr<host::aligned_buffer> blob_read_rest(blob_reader& reader);
void blob_write_string(blob_writer& writer, const std::string& text);
// The length comes from the blob: the text grows only as its bytes arrive, so a corrupt length
// ends in the short-read failure instead of a huge allocation.
void blob_read_string(blob_reader& reader, std::string& text);
// A string written by blob_write_string, read into a buffer of 64-byte alignment (null when empty).
// From a stream that holds the bytes in memory the buffer is allocated once and read into
// directly; a length beyond them is the short-read failure.
std::shared_ptr<host::aligned_buffer> blob_read_bytes(blob_reader& reader);
void blob_write_partial_shape(blob_writer& writer, const core::partial_shape& shape);
// Bounds must satisfy 0 <= lower <= upper; a shape of dynamic rank was written as rank 0.
void blob_read_partial_shape(blob_reader& reader, core::partial_shape& shape);

struct blob_input_record {
  std::string name;
  std::string element_type;
  core::partial_shape shape;
  std::vector<std::string> tensor_names;
};

struct blob_output_record {
  std::string element_type;
  core::partial_shape shape;
  std::string producer_name;
  std::string result_name;
  std::vector<std::string> tensor_names;
};

struct blob_header {
  std::int32_t blob_mode = 0;
  std::vector<blob_input_record> inputs;
  std::vector<blob_output_record> outputs;
};

void blob_write_header(blob_writer& writer, const blob_header& header);
// Everything after the 4-byte blob mode, which the import reads first.
void blob_read_ports(blob_reader& reader, blob_header& header);

}  // namespace inferium::gfx
