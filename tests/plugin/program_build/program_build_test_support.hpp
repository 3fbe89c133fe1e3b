/*
 * Gives tests a way to move plain value lists into and out of host tensors, to check the text of
 * raised errors, and to compare against numpy. For a numpy comparison, a test can write raw input
 * bytes to a folder, run a script there and read the script's output bytes back.
 */
#pragma once
// Small helpers of the program-build tests: host tensors from value lists, error-text checks and
// a numpy reference runner (Debian's python3, which carries numpy).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::testing {

// Allocates only; the typed overload below is the one that writes values.
inline core::tensor_handle host_tensor(core::element_type type, const core::static_shape& shape) {
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

template <typename T>
core::tensor_handle host_tensor(core::element_type type, const core::static_shape& shape,
                                const std::vector<T>& values) {
  core::tensor_handle t = host_tensor(type, shape);
  const std::uint64_t bytes = core::tensor_handle_byte_size(t);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // On a mismatch the test fails but the copy still runs, limited to the smaller size. Six floats
  // for an f32 shape {2, 3} match at 24 bytes.
  EXPECT_EQ(bytes, values.size() * sizeof(T));
  if (bytes != 0)
    std::memcpy(core::tensor_handle_data(t), values.data(),
                std::min<std::uint64_t>(bytes, values.size() * sizeof(T)));
  return t;
}

// The element count comes from the byte size, so 24 bytes read as float give 6 values. T must
// match the stored width.
template <typename T>
std::vector<T> tensor_values(const core::tensor_handle& t) {
  const std::uint64_t bytes = core::tensor_handle_byte_size(t);
  std::vector<T> out(bytes / sizeof(T));
  if (bytes != 0) std::memcpy(out.data(), core::tensor_handle_data(t), bytes);
  return out;
}

// The text of the general error that `body` raises, or "" when it raises none.
inline std::string general_error_text(const std::function<void()>& body) {
  // Only general_error is caught; another exception type leaves this function and reaches the
  // caller.
  try {
    body();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return {};
}

// A statement that raises nothing yields an empty text, in which a non-empty fragment is not
// found, so a missing error fails too. The do/while form makes the macro a single statement after
// an `if`.
#define EXPECT_GENERAL_ERROR(statement, fragment)                                                \
  do {                                                                                           \
    const std::string error_text_ = ::inferium::testing::general_error_text([&] { statement; }); \
    EXPECT_NE(error_text_.find(fragment), std::string::npos) << "error text: " << error_text_;   \
  } while (false)

inline bool numpy_available() {
  return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0;
}

// Binary mode keeps the bytes free of newline translation; an existing file is replaced.
inline void write_bytes(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the program with Debian's python3 in `directory` (its working folder); true on success.
inline bool run_numpy_program(const std::string& directory, const std::string& program) {
  const std::string script = directory + "/reference.py";
  // The stream is a temporary, closed at the end of this statement, so the script is fully written
  // before python starts.
  std::ofstream(script) << "import numpy as np\n" << program;
  const std::string command = "cd '" + directory + "' && /usr/bin/python3 reference.py";
  return std::system(command.c_str()) == 0;
}

}  // namespace inferium::testing
