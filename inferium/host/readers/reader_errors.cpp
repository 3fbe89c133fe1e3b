/*
 * Turns the five kinds of reader error into exceptions of their own classes. Every throw function
 * passes its prefix and class to one template, which joins prefix and context, has the core
 * compose the full text and throws. None of them returns, which callers with a return value rely
 * on.
 */
#include "inferium/host/readers/reader_errors.hpp"

namespace inferium::host {

// A namespace-scope const has internal linkage by default; the extern declarations in the included
// header are what make these visible to other files.
const char* const reader_failure_prefix = "Model reader failure";
const char* const reader_unimplemented_prefix = "Model reader: not implemented";
const char* const reader_third_prefix = "Model reader: operation not translated";
const char* const reader_malformed_prefix = "Model reader: malformed model";
const char* const reader_addon_prefix = "Model reader: add-on refused";
// Stands where a failed check would show its condition, so the error reads as if "implemented" had
// been tested and found false.
const char* const reader_unimplemented_condition = "implemented";

namespace {

// E must be constructible from the composed text. The prefix is joined to the context with no
// separator, so a context has to bring its own.
template <typename E>
[[noreturn]] void throw_with_prefix(const char* prefix, const char* source_path, int line,
                                    const char* condition, const std::string& context,
                                    const std::string& message) {
  throw E(core::compose_error_text(source_path, line, condition, std::string(prefix) + context, message));
}

}  // namespace

void throw_reader_failure(const char* source_path, int line, const char* condition,
                          const std::string& context, const std::string& message) {
  throw_with_prefix<reader_failure_error>(reader_failure_prefix, source_path, line, condition, context,
                                          message);
}

// Reached through INFERIUM_READER_UNIMPLEMENTED, which fills in the file, line and condition.
void throw_reader_unimplemented(const char* source_path, int line, const char* condition,
                                const std::string& context, const std::string& message) {
  throw_with_prefix<reader_unimplemented_error>(reader_unimplemented_prefix, source_path, line, condition,
                                                context, message);
}

void throw_reader_third_error(const char* source_path, int line, const char* condition,
                              const std::string& context, const std::string& message) {
  throw_with_prefix<reader_third_error>(reader_third_prefix, source_path, line, condition, context, message);
}

void throw_reader_malformed(const char* source_path, int line, const char* condition,
                            const std::string& context, const std::string& message) {
  throw_with_prefix<reader_malformed_error>(reader_malformed_prefix, source_path, line, condition, context,
                                            message);
}

void throw_reader_addon_error(const char* source_path, int line, const char* condition,
                              const std::string& context, const std::string& message) {
  throw_with_prefix<reader_addon_error>(reader_addon_prefix, source_path, line, condition, context, message);
}

}  // namespace inferium::host
