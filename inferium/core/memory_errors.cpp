/*
 * Composes and throws the out-of-memory error, worded by block size or by the activity under way,
 * and tells a thread that lacked resources to start from other system errors.
 */
#include "inferium/core/memory_errors.hpp"

namespace inferium::core {

namespace {
// Opening of every out-of-memory error.
constexpr const char* out_of_memory_text = "out of memory";
constexpr const char* cannot_allocate_text = ": cannot allocate ";
constexpr const char* bytes_text = " bytes";
}  // namespace

void throw_out_of_memory(const char* source_path, int line, std::uint64_t bytes, const std::string& what) {
  throw out_of_memory_error(
      compose_error_text(source_path, line, nullptr, empty_error_context,
                         message_parts(out_of_memory_text, cannot_allocate_text, bytes, bytes_text, what)));
}

void throw_out_of_memory_during(const char* source_path, int line, const std::string& during) {
  throw out_of_memory_error(compose_error_text(source_path, line, nullptr, empty_error_context,
                                               message_parts(out_of_memory_text, " ", during)));
}

bool is_thread_start_failure(const std::system_error& error) {
  // Comparing with std::errc tests the portable condition, so a system-category code that maps to
  // it matches too.
  return error.code() == std::errc::resource_unavailable_try_again;
}

}  // namespace inferium::core
