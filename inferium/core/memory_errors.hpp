#pragma once
// The error of a request for memory that cannot be had: the machine's limit, not a fault of the
// model or of the call. Allocation sites that know the size raise it with the size; entry points
// of the engine turn a std::bad_alloc that reaches them into it, so that none leaves the library.

#include <cstdint>
#include <new>
#include <string>
#include <system_error>

#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"

namespace inferium::core {

class INFERIUM_API out_of_memory_error : public general_error {
 public:
  explicit out_of_memory_error(const std::string& text) : general_error(text) {}
};

// "out of memory: cannot allocate <bytes> bytes<what>"; `what` says what the block was for.
[[noreturn]] INFERIUM_API void throw_out_of_memory(const char* source_path, int line, std::uint64_t bytes,
                                                   const std::string& what);
// "out of memory <during>", for a failed allocation whose size is not known where it is caught;
// `during` says what was being done ("while compiling the model on the device").
[[noreturn]] INFERIUM_API void throw_out_of_memory_during(const char* source_path, int line,
                                                          const std::string& during);

// Whether `error` is a thread that the system could not start for want of resources (EAGAIN): under
// a cap on the address space, the room for its stack.
INFERIUM_API bool is_thread_start_failure(const std::system_error& error);

// Runs `step`; a std::bad_alloc that leaves it, or a thread that could not be started for want of
// resources, becomes the out-of-memory error naming `during`.
template <typename F>
auto with_memory_errors(const char* source_path, int line, const char* during, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw_out_of_memory_during(source_path, line, during);
  } catch (const std::system_error& e) {
    if (!is_thread_start_failure(e)) throw;
    throw_out_of_memory_during(source_path, line, std::string(during) + " (a thread could not be started)");
  }
}

}  // namespace inferium::core

// Allocation site: raises the out-of-memory error for a block of `bytes` bytes; the remaining
// arguments say what the block was for (" for a constant").
#define INFERIUM_OUT_OF_MEMORY(bytes, ...)                           \
  ::inferium::core::throw_out_of_memory(__FILE__, __LINE__, (bytes), \
                                        ::inferium::core::message_parts(__VA_ARGS__))

// Entry point: a std::bad_alloc out of the expression becomes the out-of-memory error.
#define INFERIUM_WITH_MEMORY_ERRORS(during, ...)                     \
  ::inferium::core::with_memory_errors(__FILE__, __LINE__, (during), \
                                       [&]() -> decltype(auto) { return __VA_ARGS__; })
