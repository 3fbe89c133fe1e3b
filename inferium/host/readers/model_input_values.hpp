#pragma once
// The kinds of values that describe a model input to the model readers, besides texts and
// booleans: a path as UTF-16 text (std::u16string), a reference to a byte input stream, and a
// shared memory block. Streams and blocks compare by identity; none of them reads from text.

#include <istream>
#include <memory>
#include <ostream>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::host {

// A byte input stream that the caller owns and keeps alive while the value is used.
struct INFERIUM_API input_stream_reference {
  std::istream* stream = nullptr;
};

inline bool operator==(const input_stream_reference& a, const input_stream_reference& b) {
  return a.stream == b.stream;
}

// Printing writes the stream's address.
inline std::ostream& operator<<(std::ostream& out, const input_stream_reference& value) {
  return out << static_cast<const void*>(value.stream);
}

using shared_buffer = std::shared_ptr<aligned_buffer>;

inline core::any_value make_stream_value(std::istream& stream) {
  return core::make_any_value(input_stream_reference{&stream});
}
inline core::any_value make_buffer_value(shared_buffer buffer) {
  return core::make_any_value(std::move(buffer));
}

inline bool any_value_holds_stream(const core::any_value& value) {
  return value.is<input_stream_reference>();
}
inline bool any_value_holds_buffer(const core::any_value& value) { return value.is<shared_buffer>(); }

}  // namespace inferium::host
