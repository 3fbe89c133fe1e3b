#pragma once
// The packed byte form of string tensors, in which their data is written to the weights file
// beside an XML model and read back. Little-endian 32-bit fields: the count n (signed), then
// n + 1 offsets starting with 0, offset i + 1 being offset i plus the byte length of string i;
// then the bytes of every string, one after another without separators or terminators. String i
// occupies data bytes [offset i, offset i + 1), so embedded zero bytes survive.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/graph/constant_visit.hpp"
#include "inferium/graph/string_element_buffer.hpp"

namespace inferium::graph {

// The owning block of string objects and the non-owning view over strings held elsewhere.
using string_tensor_buffer = string_element_buffer;
using string_tensor_view = string_view_block;

// The header block (count and offsets) of n strings; 8 + 4n bytes.
struct packed_string_header {
  std::shared_ptr<std::uint8_t[]> bytes;
  std::uint64_t size = 0;
};

// The header of the held strings. A missing holder is a check failure; so is a string list whose
// count or total byte length does not fit the 32-bit fields.
void pack_string_tensor_header(const std::shared_ptr<string_tensor_buffer>& holder,
                               packed_string_header& header);
void pack_string_tensor_header(const std::shared_ptr<string_tensor_view>& holder,
                               packed_string_header& header);
packed_string_header pack_string_tensor_header(const std::string* texts, std::uint64_t count);

// The characters and byte length of string i; a missing holder or an index at or past the count
// is a check failure.
void string_tensor_element(const std::shared_ptr<string_tensor_buffer>& holder, const char*& data,
                           std::uint64_t& length, std::uint64_t index);
void string_tensor_element(const std::shared_ptr<string_tensor_view>& holder, const char*& data,
                           std::uint64_t& length, std::uint64_t index);

// The header followed by every string's bytes.
std::string pack_string_tensor(const std::string* texts, std::uint64_t count);

// Reads a packed block of `size` bytes into a new buffer (alignment 64) that replaces `holder`.
// Every field is checked before anything is read past it: the block must hold the count, a
// non-negative count whose header fits the block, a first offset of 0, offsets that never
// decrease, and a last offset that stays inside the data bytes; each failure is a check failure
// naming what was wrong, and the holder is then left as it was.
void unpack_string_tensor(const void* bytes, std::uint64_t size,
                          std::shared_ptr<string_tensor_buffer>& holder);

// Attribute adapters over string data for the model writer and the attribute visitors. Both hold
// a shared reference to a string buffer: the shared kind reaches one stored elsewhere, the other
// kind keeps its own. The packed header is made on the first request and kept, so that every
// request returns the same block. Setting from a type-erased value takes only a value holding a
// string buffer reference (an empty value is a check failure, another type a general error).
template <bool Shared>
class string_tensor_adapter_of final
    : public core::typed_attribute_adapter<std::shared_ptr<string_tensor_buffer>> {
 public:
  using holder_type = std::shared_ptr<string_tensor_buffer>;
  using reference_type = std::conditional_t<Shared, holder_type*, holder_type>;

  explicit string_tensor_adapter_of(reference_type value) : value_(std::move(value)) {}

  const holder_type& get() override { return held(); }
  // A new holder: the packed header made for the old one is dropped.
  void set(const holder_type& value) override {
    held() = value;
    header_ = {};
  }
  const core::type_info_record& get_type_info() const override {
    return core::adapter_type_info<string_tensor_adapter_of>();
  }

  packed_string_header packed_header() {
    if (header_.bytes == nullptr) pack_string_tensor_header(held(), header_);
    return header_;
  }
  void element(std::uint64_t index, const char*& data, std::uint64_t& length) {
    string_tensor_element(held(), data, length, index);
  }
  // Replaces the held buffer by the strings of a packed block (checked as unpack_string_tensor
  // checks it; the held buffer stays when the block is refused).
  void read_packed(const void* bytes, std::uint64_t size) {
    holder_type unpacked;
    unpack_string_tensor(bytes, size, unpacked);
    set(unpacked);
  }

 private:
  holder_type& held() {
    if constexpr (Shared) {
      return *value_;
    } else {
      return value_;
    }
  }

  reference_type value_;
  packed_string_header header_;
};

using shared_string_tensor_adapter = string_tensor_adapter_of<true>;
using string_tensor_adapter = string_tensor_adapter_of<false>;

}  // namespace inferium::graph
