#pragma once
// The thread count of one run of a prepared graph, from the device's options, which reach the
// executor in the graph's build flags. The rule and the share of the machine that a run takes
// are the compute floor's (inferium/compute/run_thread_policy.hpp), which the second device's programs
// follow too: a low-latency goal (the default) gives a run every hardware thread; a throughput
// goal with a request count of n gives each run the hardware threads divided by n (at least one).

#include <string>

namespace inferium::platform {

// The thread count of one run that the build flags ask for; a general error names an option value
// it cannot read.
int run_thread_count(const std::string& build_flags, int hardware_threads);

// The value of KEY="value" in the "--config" part of the build flags (backslash escapes undone),
// or "" when the key is not there.
std::string build_flag_value(const std::string& build_flags, const std::string& key);

}  // namespace inferium::platform
