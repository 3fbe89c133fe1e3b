// Inferences on "ACC" whose device work fails: a graph execution that fails inside the host
// runtime, and a fault in each runtime entry point that an inference calls. The failure reaches
// the caller as an error naming the failed call with the runtime's message, and the next
// inference on the same compiled model works.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/level_zero_api.hpp"
#include "inferium/ops/arithmetic/floor_modulo_op.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::testing {
namespace {

// out = floor_mod(x, y) on i32 [1,4].
std::shared_ptr<graph::model> floor_modulo_model() {
  auto x = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[1,4]"));
  x->set_given_name("x");
  auto y = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[1,4]"));
  y->set_given_name("y");
  auto mod = ops::make_floor_modulo_op(x->output_port(0), y->output_port(0));
  mod->set_given_name("out");
  return graph::model::construct_results_parameters({graph::make_result_node(mod->output_port(0))}, {x, y},
                                                    "floor_modulo");
}

using values = std::array<int32_t, 4>;

// Floor modulo worked by hand: the remainder takes the divisor's sign.
const values dividends = {7, -7, 7, -7};
const values divisors = {3, 3, -3, -3};
const values remainders = {1, 2, -2, -1};
const values with_a_zero_divisor = {3, 0, -3, -3};

class FailedExecution : public host_runtime_test {
 protected:
  void SetUp() override {
    host_runtime_test::SetUp();
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
    compiled_ = dispatcher_->compile_loaded_model(floor_modulo_model(), "ACC", {});
  }

  dispatcher::infer_request_handle request() {
    return dispatcher::compiled_model_handle_create_request(compiled_);
  }

  static void set_inputs(const dispatcher::infer_request_handle& r, const values& y) {
    std::memcpy(core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(r, 0)), dividends.data(),
                16);
    std::memcpy(core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(r, 1)), y.data(), 16);
  }

  static values output(const dispatcher::infer_request_handle& r) {
    values out{};
    std::memcpy(out.data(), core::tensor_handle_data(dispatcher::infer_request_get_output_tensor(r, 0)), 16);
    return out;
  }

  // Runs `r` once with divisors `y` synchronously or asynchronously; the error text, or "no error".
  static std::string run(const dispatcher::infer_request_handle& r, const values& y, bool asynchronous) {
    set_inputs(r, y);
    return run_set(r, asynchronous);
  }

  // The same with the inputs already set.
  static std::string run_set(const dispatcher::infer_request_handle& r, bool asynchronous) {
    return error_of([&] {
      if (asynchronous) {
        dispatcher::infer_request_start_async(r);
        ASSERT_TRUE(dispatcher::infer_request_wait_for(r, 20000));
      } else {
        dispatcher::infer_request_run(r);
      }
    });
  }

  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
  dispatcher::compiled_model_handle compiled_;
};

TEST_F(FailedExecution, AFailingGraphExecutionReachesTheCallerAndTheNextRequestWorks) {
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    auto failing = request();
    const std::string text = run(failing, with_a_zero_divisor, asynchronous);
    EXPECT_NE(text.find("zeFenceHostSynchronize"), std::string::npos) << text;
    EXPECT_NE(text.find("ZE_RESULT_ERROR_UNKNOWN"), std::string::npos) << text;
    // The graph executor's own account of the failure comes with it.
    EXPECT_NE(text.find("division by zero"), std::string::npos) << text;

    // The same request and a new one both work afterwards.
    EXPECT_EQ(run(failing, divisors, asynchronous), "no error");
    EXPECT_EQ(output(failing), remainders);
    auto next = request();
    EXPECT_EQ(run(next, divisors, asynchronous), "no error");
    EXPECT_EQ(output(next), remainders);
  }
}

TEST_F(FailedExecution, AFailedWaitWhileTheGraphIsInitializedFailsOnlyThatCompile) {
  // The initialization's fence and queue are given up while the queue may still run the batch.
  zeHostInjectFault("zeFenceHostSynchronize", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  const std::string text =
      error_of([&] { dispatcher_->compile_loaded_model(floor_modulo_model(), "ACC", {}); });
  zeHostClearFaults();
  EXPECT_NE(text.find("zeFenceHostSynchronize"), std::string::npos) << text;
  EXPECT_NE(text.find("ZE_RESULT_ERROR_DEVICE_LOST"), std::string::npos) << text;
  auto again = dispatcher_->compile_loaded_model(floor_modulo_model(), "ACC", {});
  auto r = dispatcher::compiled_model_handle_create_request(again);
  EXPECT_EQ(run(r, divisors, false), "no error");
  EXPECT_EQ(output(r), remainders);
}

// Every entry point of the runtime, by the name under which it counts its calls.
std::vector<std::string> runtime_entry_points() {
  std::vector<std::string> names(level_zero::level_zero_entry_point_names.begin(),
                                 level_zero::level_zero_entry_point_names.end());
  for (const char* name : {"pfnCreate", "pfnCreate2", "pfnDestroy", "pfnGetProperties", "pfnGetProperties2",
                           "pfnGraphInitialize", "pfnGetArgumentProperties3", "pfnGraphGetArgumentMetadata",
                           "pfnSetArgumentValue", "pfnGetNativeBinary", "pfnGetNativeBinary2",
                           "pfnBuildLogGetString", "pfnDeviceGetGraphProperties", "pfnAppendGraphInitialize",
                           "pfnAppendGraphExecute", "pfnSetWorkloadType"}) {
    names.emplace_back(name);
  }
  return names;
}

TEST_F(FailedExecution, AFaultInEachEntryPointAnInferenceCallsFailsOnlyThatInference) {
  // The entry points that the first inference of a request calls, found by their call counts.
  const std::vector<std::string> all = runtime_entry_points();
  std::map<std::string, uint64_t> before;
  {
    auto probe = request();
    set_inputs(probe, divisors);
    for (const auto& name : all) before[name] = zeHostCallCount(name.c_str());
    ASSERT_EQ(run_set(probe, false), "no error");
  }
  std::vector<std::string> called;
  for (const auto& name : all) {
    if (zeHostCallCount(name.c_str()) != before[name]) called.push_back(name);
  }
  ASSERT_FALSE(called.empty());
  for (const char* expected :
       {"zeCommandQueueExecuteCommandLists", "zeFenceHostSynchronize", "zeFenceReset"}) {
    EXPECT_NE(std::find(called.begin(), called.end(), expected), called.end()) << expected;
  }

  for (const bool asynchronous : {false, true}) {
    for (const auto& name : called) {
      SCOPED_TRACE(name + (asynchronous ? " asynchronous" : " synchronous"));
      auto r = request();
      set_inputs(r, divisors);
      zeHostInjectFault(name.c_str(), 1, ZE_RESULT_ERROR_DEVICE_LOST);
      const std::string text = run_set(r, asynchronous);
      zeHostClearFaults();
      // A destroy that fails is only logged; every other failed call fails the inference.
      if (name.find("Destroy") == std::string::npos && name != "zeMemFree") {
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_NE(text.find("ZE_RESULT_ERROR_DEVICE_LOST"), std::string::npos) << text;
      }
      EXPECT_EQ(run(r, divisors, asynchronous), "no error");
      EXPECT_EQ(output(r), remainders);
    }
  }
}

}  // namespace
}  // namespace inferium::testing
