// A graph whose run cannot have the memory of its work fails with the engine's out-of-memory error,
// not with an error of the device. A child process makes the graph, binds its buffers and records
// its execution (or compiles the model on "ACC" and makes a request, through the engine's API), and
// then caps its address space just above what it holds: the run's workspace, which holds an
// intermediate value of 128 MiB, cannot be had. The same child without the cap runs the graph to
// the exact sums.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/level_zero/device_objects.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "tests/support/address_space_cap.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

// x [4096, 8192] f32 (128 MiB) + c [1, 8192] -> y (as large as x, in the run's workspace), summed
// over the rows: s [8192]. With x all ones and c[j] = j % 5, s[j] = 4096 (1 + j % 5), exact in f32.
constexpr int64_t rows = 4096;
constexpr int64_t width = 8192;
// What the run may have above what the process holds when it starts: far below the workspace.
constexpr uint64_t headroom = uint64_t{24} << 20;

std::shared_ptr<graph::model> large_sum_model() {
  auto x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({rows, width}));
  x->set_given_name("x");
  std::vector<float> c(width);
  for (int64_t j = 0; j < width; ++j) c[j] = static_cast<float>(j % 5);
  auto shift =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, width}, c);
  auto y = ops::make_element_wise_add_op(x->output_port(0), shift->output_port(0));
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                     std::vector<int64_t>{0});
  auto s = ops::make_sum_reduction_op(y->output_port(0), axes->output_port(0), false);
  s->set_given_name("s");
  return graph::model::construct_results_parameters({graph::make_result_node(s->output_port(0))}, {x},
                                                    "large_sum");
}

// The outcomes the child reports through its exit status (away from 1, which a runtime that gives
// up on the process exits with).
enum outcome : int {
  engine_error = 40,
  other_error = 41,
  bare_bad_alloc = 42,
  exact_sums = 43,
  wrong_sums = 44
};

void cap_address_space() { testing::cap_address_space(headroom); }

// The same run through the engine's API: a compiled model on "ACC" and a request.
int child_run_through_the_engine(bool capped) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  dispatcher::compiled_model_handle compiled = dispatcher::core_compile_model(
      core, large_sum_model(), "ACC",
      {{"PERFORMANCE_GOAL", core::make_any_value(std::string("HIGH_YIELD"))},
       {"INFERENCE_REQUEST_COUNT_LIMIT", core::make_any_value(std::string("1024"))}});
  dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
  core::tensor_handle in = dispatcher::infer_request_get_input_tensor(request, 0);
  auto* x = static_cast<float*>(core::tensor_handle_data(in));
  std::fill(x, x + rows * width, 1.0f);
  const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
  if (capped) cap_address_space();
  dispatcher::infer_request_run(request);
  const auto* s = static_cast<const float*>(core::tensor_handle_data(out));
  for (int64_t j = 0; j < width; ++j) {
    if (s[j] != static_cast<float>(rows * (1 + j % 5))) return wrong_sums;
  }
  return exact_sums;
}

int child_run(bool capped, bool through_the_engine) {
  return testing::outcome_of(
      [&]() -> int {
        if (through_the_engine) return child_run_through_the_engine(capped);
        auto state = discover_level_zero_devices();
        driver_compiler_adapter adapter(state);
        compile_settings settings;
        // One thread a run: a team's threads would need stacks under the cap.
        settings.graph.option_text = R"(PERFORMANCE_GOAL="HIGH_YIELD" INFERENCE_REQUEST_COUNT_LIMIT="1024")";
        auto graph = adapter.compile(large_sum_model(), settings);
        std::vector<float> in(rows * width, 1.0f);
        std::vector<float> out(width, -1.0f);
        graph->set_argument_value(graph->input_records[0].index, in.data());
        graph->set_argument_value(graph->output_records[0].index, out.data());
        auto list = create_command_list(state, 0, false);
        auto fence = create_fence(*graph->queue);
        append_graph_execute(*list, graph->handle, nullptr);
        close_command_list(*list);
        if (capped) cap_address_space();
        execute_command_list_with_fence(*graph->queue, *list, *fence);
        wait_graph_fence(*graph->queue, *fence);
        for (int64_t j = 0; j < width; ++j) {
          if (out[j] != static_cast<float>(rows * (1 + j % 5))) return wrong_sums;
        }
        return exact_sums;
      },
      {engine_error, bare_bad_alloc, other_error});
}

struct run_case {
  const char* name;
  bool capped;
  bool through_the_engine;
  int expected;
};

class GraphRunMemory : public inferium::testing::host_runtime_test,
                       public ::testing::WithParamInterface<run_case> {};

TEST_P(GraphRunMemory, EndsInTheSumsOrInTheEnginesOutOfMemoryError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out instead of failing";
#endif
  const run_case& c = GetParam();
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child that hangs (a lock held by a thread of the parent at the fork) ends itself.
    alarm(120);
    _exit(child_run(c.capped, c.through_the_engine));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  const char* names[] = {"the engine's out-of-memory error", "another error (see its message above)",
                         "a bare std::bad_alloc", "the exact sums", "wrong sums"};
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code, c.expected) << (code >= engine_error && code <= wrong_sums
                                      ? names[code - engine_error]
                                      : "an exit of the process itself");
}

INSTANTIATE_TEST_SUITE_P(Caps, GraphRunMemory,
                         ::testing::Values(run_case{"uncapped", false, false, exact_sums},
                                           run_case{"capped", true, false, engine_error},
                                           run_case{"engine_uncapped", false, true, exact_sums},
                                           run_case{"engine_capped", true, true, engine_error}),
                         [](const ::testing::TestParamInfo<run_case>& info) {
                           return std::string(info.param.name);
                         });

// A graph that the extension cannot make for want of memory, compiled or imported, is the engine's
// out-of-memory error too; another failure of the same call is not.
class GraphCreateMemory : public inferium::testing::host_runtime_test {};

TEST_F(GraphCreateMemory, AGraphMadeWithoutMemoryIsTheEnginesOutOfMemoryError) {
  auto state = discover_level_zero_devices();
  driver_compiler_adapter adapter(state);
  compile_settings settings;
  std::ostringstream exported;
  adapter.compile(large_sum_model(), settings)->export_blob(exported);
  const std::string bytes = exported.str();
  struct create_case {
    const char* entry_point;
    ze_result_t result;
    bool out_of_memory;
  };
  for (const create_case& c : {create_case{"pfnCreate2", ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY, true},
                               create_case{"pfnCreate", ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY, true},
                               create_case{"pfnCreate2", ZE_RESULT_ERROR_DEVICE_LOST, false},
                               create_case{"pfnCreate", ZE_RESULT_ERROR_DEVICE_LOST, false}}) {
    SCOPED_TRACE(std::string(c.entry_point) + " " + std::to_string(c.result));
    zeHostInjectFault(c.entry_point, 1, c.result);
    try {
      if (std::string(c.entry_point) == "pfnCreate2") {
        adapter.compile(large_sum_model(), settings);
      } else {
        adapter.parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), settings);
      }
      ADD_FAILURE() << "the graph was made";
    } catch (const core::out_of_memory_error& e) {
      EXPECT_TRUE(c.out_of_memory) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.entry_point), std::string::npos) << e.what();
    } catch (const core::general_error& e) {
      EXPECT_FALSE(c.out_of_memory) << e.what();
      EXPECT_NE(std::string(e.what()).find("ZE_RESULT_ERROR_DEVICE_LOST"), std::string::npos) << e.what();
    }
    zeHostClearFaults();
  }
}

}  // namespace
}  // namespace inferium::level_zero
