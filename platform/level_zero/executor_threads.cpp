/*
 * Reads the performance goal and the request count out of a graph's build flags and hands both, as
 * text, to the compute floor's policy, which turns them into a thread count.
 */
#include "platform/level_zero/executor_threads.hpp"

#include "inferium/compute/run_thread_policy.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::platform {

namespace {

constexpr char config_marker[] = "--config";
constexpr char goal_key[] = "PERFORMANCE_GOAL";
constexpr char request_count_key[] = "INFERENCE_REQUEST_COUNT_LIMIT";

}  // namespace

std::string build_flag_value(const std::string& build_flags, const std::string& key) {
  const std::size_t config = build_flags.find(config_marker);
  if (config == std::string::npos) return {};
  // The equals sign and opening quote are part of the search, so a longer key that merely begins
  // with this one does not match.
  const std::string wanted = key + "=\"";
  std::size_t at = build_flags.find(wanted, config);
  // A key counts only at the start of an entry, not as the tail of a longer key.
  while (at != std::string::npos && build_flags[at - 1] != ' ') at = build_flags.find(wanted, at + 1);
  if (at == std::string::npos) return {};
  std::string value;
  for (std::size_t i = at + wanted.size(); i < build_flags.size(); ++i) {
    const char c = build_flags[i];
    // A backslash is dropped and the next character kept as it is, so an escaped quote does not
    // end the value: a\"b" gives a"b.
    if (c == '\\' && i + 1 < build_flags.size()) {
      value.push_back(build_flags[++i]);
    } else if (c == '"') {
      return value;
    } else {
      value.push_back(c);
    }
  }
  INFERIUM_THROW("The value of ", key, " in the build flags has no closing quote");
}

int run_thread_count(const std::string& build_flags, int hardware_threads) {
  return compute::run_thread_count(build_flag_value(build_flags, goal_key),
                                   build_flag_value(build_flags, request_count_key), request_count_key,
                                   hardware_threads);
}

}  // namespace inferium::platform
