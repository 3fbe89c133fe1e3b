#pragma once
// Names and descriptions of Level Zero result codes, and the checked-call convention: a call whose
// result is not success raises a general error naming the entry point, the result's name, its
// code in hexadecimal and its description.

#include <cstdint>
#include <string>
#include <string_view>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/level_zero_extensions.h"

namespace inferium::level_zero {

// The published enumerator name of `code`, or the text for an unrecognised code.
std::string ze_result_name(int32_t code);
// The one-line description of `code`, or the text for an unrecognised code.
std::string ze_result_description(int32_t code);

inline constexpr std::string_view unrecognised_result_text = "unrecognised result code";
static_assert(unrecognised_result_text.size() == 24);

// The message of a failed checked call.
std::string checked_call_message(std::string_view entry_point, int32_t code);

// Whether `code` says that host or device memory ran out.
inline bool is_out_of_memory_result(int32_t code) {
  return code == ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY || code == ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Raises the error of a failed checked call at `source_path`:`line`: the engine's out-of-memory
// error for a result that says memory ran out, else a general error; both with checked_call_message.
[[noreturn]] void throw_failed_call(const char* source_path, int line, std::string_view entry_point,
                                    int32_t code);

}  // namespace inferium::level_zero

// Makes a Level Zero call once; a result other than success raises a general error at this site
// (the out-of-memory error where memory ran out) whose message names `entry_point` and the result.
#define INFERIUM_ZE_CHECK(entry_point, call)                                                             \
  do {                                                                                                   \
    const int32_t inferium_ze_result_ = static_cast<int32_t>(call);                                      \
    if (inferium_ze_result_ != 0) {                                                                      \
      ::inferium::level_zero::throw_failed_call(__FILE__, __LINE__, (entry_point), inferium_ze_result_); \
    }                                                                                                    \
  } while (false)
