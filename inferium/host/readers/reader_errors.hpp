#pragma once
// Errors of model readers. Each class puts its own fixed text in front of the error's context.

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"

namespace inferium::host {

// The input cannot be read (for example a path that names nothing readable).
class INFERIUM_API reader_failure_error : public core::general_error {
 public:
  explicit reader_failure_error(const std::string& text) : core::general_error(text) {}
};

// The reader does not implement the operation.
class INFERIUM_API reader_unimplemented_error : public core::general_error {
 public:
  explicit reader_unimplemented_error(const std::string& text) : core::general_error(text) {}
};

// The reader met an operation of the source model that it cannot translate.
class INFERIUM_API reader_third_error : public core::general_error {
 public:
  explicit reader_third_error(const std::string& text) : core::general_error(text) {}
};

// The source model is malformed.
class INFERIUM_API reader_malformed_error : public core::general_error {
 public:
  explicit reader_malformed_error(const std::string& text) : core::general_error(text) {}
};

// An add-on handed to the reader was refused.
class INFERIUM_API reader_addon_error : public core::general_error {
 public:
  explicit reader_addon_error(const std::string& text) : core::general_error(text) {}
};

extern INFERIUM_API const char* const reader_failure_prefix;
extern INFERIUM_API const char* const reader_unimplemented_prefix;
extern INFERIUM_API const char* const reader_third_prefix;
extern INFERIUM_API const char* const reader_malformed_prefix;
extern INFERIUM_API const char* const reader_addon_prefix;

[[noreturn]] INFERIUM_API void throw_reader_failure(const char* source_path, int line, const char* condition,
                                                    const std::string& context, const std::string& message);
[[noreturn]] INFERIUM_API void throw_reader_unimplemented(const char* source_path, int line,
                                                          const char* condition, const std::string& context,
                                                          const std::string& message);
[[noreturn]] INFERIUM_API void throw_reader_third_error(const char* source_path, int line,
                                                        const char* condition, const std::string& context,
                                                        const std::string& message);
[[noreturn]] INFERIUM_API void throw_reader_malformed(const char* source_path, int line,
                                                      const char* condition, const std::string& context,
                                                      const std::string& message);
[[noreturn]] INFERIUM_API void throw_reader_addon_error(const char* source_path, int line,
                                                        const char* condition, const std::string& context,
                                                        const std::string& message);

// The condition text of every "not implemented by the reader" error.
extern INFERIUM_API const char* const reader_unimplemented_condition;

// Raises the unimplemented error of one reader operation at the calling site.
#define INFERIUM_READER_UNIMPLEMENTED(message)                                                   \
  ::inferium::host::throw_reader_unimplemented(__FILE__, __LINE__,                               \
                                               ::inferium::host::reader_unimplemented_condition, \
                                               ::inferium::core::empty_error_context, (message))

}  // namespace inferium::host
