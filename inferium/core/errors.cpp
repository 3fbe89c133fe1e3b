/*
 * Composes the text of an engine error and throws it. The three throwing functions differ in
 * exception class, condition and context, and each passes through compose_error_text, so their
 * texts share one form. Check sites arrive here through the macros of the header.
 */
#include "inferium/core/errors.hpp"

#include "inferium/core/text_utils.hpp"

namespace inferium::core {

namespace {
constexpr const char* condition_prefix = "Check '";
constexpr const char* condition_suffix = "' failed at ";
constexpr const char* plain_prefix = "Error at ";
constexpr const char* separator = ":";
// Fixed message of a comparison between holders whose value type has no equality.
constexpr const char* value_conversion_message = "values of this type cannot be compared";
}  // namespace

const std::string empty_error_context;
const std::string fixed_error_context = "not implemented";  // 15 characters

std::string compose_error_text(const char* source_path, int line, const char* condition,
                               const std::string& context, const std::string& message) {
  std::ostringstream out;
  const char* path = core::trim_source_path(source_path ? source_path : "");
  if (condition != nullptr) {
    out << condition_prefix << condition << condition_suffix;
  } else {
    out << plain_prefix;
  }
  out << path << separator << line;
  // The colon and line break are written only when a part follows, so an error without context or
  // message ends right after its line number.
  if (!context.empty()) out << separator << '\n' << context;
  if (!message.empty()) out << separator << '\n' << message;
  out << '\n';
  return out.str();
}

void throw_check_failure(const char* source_path, int line, const char* condition, const std::string& context,
                         const std::string& message) {
  throw check_failure_error(compose_error_text(source_path, line, condition, context, message));
}

void throw_general_error(const char* source_path, int line, const std::string& message) {
  throw general_error(compose_error_text(source_path, line, nullptr, empty_error_context, message));
}

void throw_fixed_context_error(const char* source_path, int line, const std::string& message) {
  throw fixed_context_error(compose_error_text(source_path, line, nullptr, fixed_error_context, message));
}

// Null gives an empty string; streaming a null character pointer is undefined.
std::string message_from_text(const char* text) {
  std::ostringstream out;
  if (text) out << text;
  return out.str();
}

void raise_value_conversion_error(const void*, const void*) {
  throw_general_error(__FILE__, __LINE__, message_from_text(value_conversion_message));
}

}  // namespace inferium::core
