#pragma once
// Exception classes of the engine and the helpers through which every check site raises them.

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "inferium/core/export.hpp"

namespace inferium::core {

// Base of every engine error; exception classes of other folders derive from it too.
class INFERIUM_API general_error : public std::runtime_error {
 public:
  explicit general_error(const std::string& text) : std::runtime_error(text) {}
};

// A checked condition did not hold; the text names the condition.
class INFERIUM_API check_failure_error : public general_error {
 public:
  explicit check_failure_error(const std::string& text) : general_error(text) {}
};

// An operation that the object or configuration does not provide.
class INFERIUM_API fixed_context_error : public general_error {
 public:
  explicit fixed_context_error(const std::string& text) : general_error(text) {}
};

// The empty context used by general errors and by nearly every check failure.
extern INFERIUM_API const std::string empty_error_context;
// The fixed 15-character context of every fixed-context error.
extern INFERIUM_API const std::string fixed_error_context;

INFERIUM_API std::string compose_error_text(const char* source_path, int line, const char* condition,
                                            const std::string& context, const std::string& message);

[[noreturn]] INFERIUM_API void throw_check_failure(const char* source_path, int line, const char* condition,
                                                   const std::string& context, const std::string& message);
[[noreturn]] INFERIUM_API void throw_general_error(const char* source_path, int line,
                                                   const std::string& message);
[[noreturn]] INFERIUM_API void throw_fixed_context_error(const char* source_path, int line,
                                                         const std::string& message);

INFERIUM_API std::string message_from_text(const char* text);

// Thrown by the equality test of value holders whose type cannot be compared.
[[noreturn]] INFERIUM_API void raise_value_conversion_error(const void* self, const void* other);

// Writes every argument to a fresh stream, in order, with no separator between them.
template <typename... Args>
std::ostringstream stream_message_parts(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  return out;
}

template <typename... Args>
std::string message_parts(const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string();
  } else {
    return stream_message_parts(args...).str();
  }
}

}  // namespace inferium::core

// Check site: when `cond` fails, raises a check failure naming the condition; the remaining
// arguments are streamed, in order, into the message.
#define INFERIUM_CHECK(cond, ...)                                                          \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      ::inferium::core::throw_check_failure(__FILE__, __LINE__, #cond,                     \
                                            ::inferium::core::empty_error_context,         \
                                            ::inferium::core::message_parts(__VA_ARGS__)); \
    }                                                                                      \
  } while (false)

// Same, with a context text of the site's own.
#define INFERIUM_CHECK_CONTEXT(cond, context, ...)                                         \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      ::inferium::core::throw_check_failure(__FILE__, __LINE__, #cond, (context),          \
                                            ::inferium::core::message_parts(__VA_ARGS__)); \
    }                                                                                      \
  } while (false)

// Site with no condition to report.
#define INFERIUM_THROW(...) \
  ::inferium::core::throw_general_error(__FILE__, __LINE__, ::inferium::core::message_parts(__VA_ARGS__))

// Default bodies of optional operations and unsupported argument forms.
#define INFERIUM_NOT_PROVIDED(...)                                \
  ::inferium::core::throw_fixed_context_error(__FILE__, __LINE__, \
                                              ::inferium::core::message_parts(__VA_ARGS__))
