#pragma once
// The option values an inference request of the device back-end reads, as the device plugin's
// option set holds them: the plugin fills this record from the request's (or the executable
// model's) option set, and the request, its pipeline and its timer keep their own copies.

#include <cstdint>
#include <string>

namespace inferium::level_zero {

struct request_options {
  int32_t log_level = 0;       // level of the request's loggers and detail level of its timer
  bool profiling = false;      // profiling records only when true for both the model and the request
  int64_t profiling_type = 0;  // 1: whole-inference timing instead of per-layer profiling
  int64_t batch_mode = 0;      // 1: the request does not split a batch into slices
  int64_t compiler_type = 1;   // 1: the driver's compiler, 0: the plugin's compiler library
  std::string option_text;     // the option list text, handed to the plugin compiler's profiling
};

inline constexpr int64_t profiling_type_whole_inference = 1;
inline constexpr int64_t batch_mode_off = 1;
inline constexpr int64_t compiler_type_plugin = 0;

}  // namespace inferium::level_zero
