// The graph executor's thread rules: the option values it reads from a graph's build flags and the
// thread count of one run they give (the share that runs in flight take is the compute floor's,
// tested in tests/compute/run_threads_test.cpp).
#include "platform/level_zero/executor_threads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::platform {
namespace {

using ::testing::HasSubstr;

// Ends in a space, so that a --config part can be appended directly.
const std::string io_flags = R"(--inputs_precisions="0:FP32" --inputs_layouts="0:NCHW" )";

// The value is the expected text after unescaping. An empty one stands both for a missing key and
// for a key with an empty value, which the function does not tell apart.
struct flag_case {
  const char* name;
  std::string flags;
  std::string key;
  std::string value;
};

class BuildFlagValue : public ::testing::TestWithParam<flag_case> {};

TEST_P(BuildFlagValue, ReadsTheEntryOfTheConfigPart) {
  EXPECT_EQ(build_flag_value(GetParam().flags, GetParam().key), GetParam().value);
}

// Keys count only behind --config, and a match must begin where the key begins:
// MY_PERFORMANCE_GOAL ends in the wanted key but is a different one. An escaped quote does not end
// the value, so the reader has to undo escapes while it looks for the closing quote.
INSTANTIATE_TEST_SUITE_P(
    Entries, BuildFlagValue,
    ::testing::Values(flag_case{"Present", io_flags + R"(--config A="1" PERFORMANCE_GOAL="HIGH_YIELD")",
                                "PERFORMANCE_GOAL", "HIGH_YIELD"},
                      flag_case{"Absent", io_flags + R"(--config A="1")", "PERFORMANCE_GOAL", ""},
                      flag_case{"NoConfigPart", R"(PERFORMANCE_GOAL="HIGH_YIELD")", "PERFORMANCE_GOAL", ""},
                      flag_case{"TailOfALongerKeyIsNotTheKey", R"(--config MY_PERFORMANCE_GOAL="LOW_LAG")",
                                "PERFORMANCE_GOAL", ""},
                      flag_case{"EscapesAreUndone", R"(--config TEXT="a \"b\" \\c" B="2")", "TEXT",
                                R"(a "b" \c)"},
                      flag_case{"EmptyValue", R"(--config A="" B="2")", "A", ""}),
    [](const ::testing::TestParamInfo<flag_case>& info) { return info.param.name; });

// The text stops right after the 1. Returning what was read so far would hide damaged flags, so an
// exception is required.
TEST(BuildFlagValue, UnclosedValueIsAnError) {
  try {
    build_flag_value(R"(--config A="1)", "A");
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("no closing quote"));
  }
}

// Here hardware is the number of threads available and threads the number one run should get.
struct thread_case {
  const char* name;
  std::string config;
  int hardware;
  int threads;
};

class RunThreadCount : public ::testing::TestWithParam<thread_case> {};

TEST_P(RunThreadCount, FollowsTheGoalAndTheRequestCount) {
  EXPECT_EQ(run_thread_count(io_flags + "--config " + GetParam().config, GetParam().hardware),
            GetParam().threads);
}

// Only a throughput goal together with a count splits the threads: 16 by 4 gives 4, 16 by 3 gives
// 5, and 16 by 40 would give 0 but is raised to 1. A count of 0 must not reach the division and
// means no limit. The options may come in either order.
INSTANTIATE_TEST_SUITE_P(
    Options, RunThreadCount,
    ::testing::Values(
        thread_case{"DefaultIsEveryThread", R"(EXECUTION_MODE="PIPELINE")", 16, 16},
        thread_case{"LowLagIsEveryThread", R"(PERFORMANCE_GOAL="LOW_LAG" INFERENCE_REQUEST_COUNT_LIMIT="4")",
                    16, 16},
        thread_case{"ThroughputWithoutACountIsEveryThread", R"(PERFORMANCE_GOAL="HIGH_YIELD")", 16, 16},
        thread_case{"ThroughputSplitsByTheCount",
                    R"(PERFORMANCE_GOAL="HIGH_YIELD" INFERENCE_REQUEST_COUNT_LIMIT="4")", 16, 4},
        thread_case{"SplitRoundsDown", R"(INFERENCE_REQUEST_COUNT_LIMIT="3" PERFORMANCE_GOAL="HIGH_YIELD")",
                    16, 5},
        thread_case{"MoreRequestsThanThreadsIsOneEach",
                    R"(PERFORMANCE_GOAL="COMBINED_DEVICE_YIELD" INFERENCE_REQUEST_COUNT_LIMIT="40")", 16, 1},
        thread_case{"CountZeroIsNoLimit",
                    R"(PERFORMANCE_GOAL="HIGH_YIELD" INFERENCE_REQUEST_COUNT_LIMIT="0")", 16, 16}),
    [](const ::testing::TestParamInfo<thread_case>& info) { return info.param.name; });

// A lenient parse would read 4x as 4; the whole value has to be a number, and the message quotes
// it beside its option.
TEST(RunThreadCount, CountThatIsNotANumberIsAnErrorNamingIt) {
  try {
    run_thread_count(R"(--config PERFORMANCE_GOAL="HIGH_YIELD" INFERENCE_REQUEST_COUNT_LIMIT="4x")", 16);
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("INFERENCE_REQUEST_COUNT_LIMIT"));
    EXPECT_THAT(e.what(), HasSubstr("'4x'"));
  }
}

}  // namespace
}  // namespace inferium::platform
