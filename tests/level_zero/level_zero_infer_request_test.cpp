// The Level Zero inference request over graphs compiled on the host device: results equal the
// engine's host evaluation of the same model, zero-copy binding of Level Zero memory, rebinding
// through mutable command lists, copies of other buffers, failures that leave the request usable,
// and profiling.
#include "inferium/level_zero/level_zero_infer_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"
#include "inferium/level_zero/level_zero_device.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "tests/level_zero/request_test_support.hpp"
#include "tests/support/affine_test_model.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using inferium::testing::affine_model;
using ::testing::HasSubstr;
using testing_support::test_executable_model;

// Allocates with the default allocator, so the memory is unknown to Level Zero and a request has
// to copy it. The shape is fixed at {1, 4}: 16 bytes are read from values, which must therefore
// hold at least four floats.
core::tensor_handle heap_f32(std::vector<float> values) {
  auto t = core::tensor_handle_allocate(core::element_type_f32, {1, 4}, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), values.data(), 16);
  return t;
}

// Returns a copy of the elements, so the result stays as it was when the tensor's buffer is reused
// by a later inference. The tensor must be f32 and its memory readable by the host.
std::vector<float> values_of(const core::tensor_handle& t) {
  const float* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

void fill(const core::tensor_handle& t, const std::vector<float>& values) {
  ASSERT_EQ(core::tensor_handle_byte_size(t), values.size() * sizeof(float));
  std::memcpy(core::tensor_handle_data(t), values.data(), values.size() * sizeof(float));
}

// Compiles the affine test model and holds one request over it. The members depend on each other
// from bottom to top: the request uses the model, which uses the graph, and all of them use the
// state of the base fixture. A test that needs a different state replaces it before calling build.
class ZeroRequest : public inferium::testing::host_devices_test {
 protected:
  // The compiler type in the model's options chooses the adapter. The graph is compiled from the
  // default model in either case, so another x_shape changes the ports that the request checks
  // against but not the buffers of the compiled graph. To build again, a test destroys the old
  // request first, while its model still exists.
  void build(request_options options = {}, request_options model_options = {},
             const std::string& x_shape = "[1,4]") {
    source_ = affine_model();
    if (model_options.compiler_type == compiler_type_plugin) {
      plugin_compiler_adapter adapter(state);
      graph_ = adapter.compile(source_, compile_settings{});
    } else {
      driver_compiler_adapter adapter(state);
      graph_ = adapter.compile(source_, compile_settings{});
    }
    model_ = std::make_shared<test_executable_model>(x_shape == "[1,4]" ? source_ : affine_model(x_shape),
                                                     graph_, model_options);
    request_ = std::make_unique<level_zero_infer_request>(model_, state, options);
  }
  // Destruction calls into the runtime, for example to destroy command lists and fences, so the
  // request, model and graph go before the base fixture ends the test.
  void TearDown() override {
    request_.reset();
    model_.reset();
    graph_.reset();
    host_devices_test::TearDown();
  }
  // Ports are taken from the current model, so they must be fetched again after each build.
  port_type x() const { return model_->inputs()[0]; }
  port_type y() const { return model_->inputs()[1]; }
  port_type out() const { return model_->outputs()[0]; }
  // The engine's own host evaluation of the source model.
  std::vector<float> reference(const std::vector<float>& xv, const std::vector<float>& yv) {
    graph::tensor_list outputs(1);
    graph::tensor_list inputs = {heap_f32(xv), heap_f32(yv)};
    core::property_map context;
    graph::model_evaluate(*source_, outputs, inputs, context);
    return values_of(outputs[0]);
  }
  // Binds nothing new, fills the request's current input tensors and runs once.
  std::vector<float> run(const std::vector<float>& xv, const std::vector<float>& yv) {
    // The tensors are whatever is bound at the moment, so after a test has bound its own memory
    // this overwrites that memory, and the result is read from the bound output.
    fill(request_->request_get_tensor(x()), xv);
    fill(request_->request_get_tensor(y()), yv);
    request_->infer();
    return values_of(request_->request_get_tensor(out()));
  }
  // Makes a page of Level Zero host memory in the request's context and wraps it. The handle does
  // not own the memory, so the address is noted in owned_ and has to be given back through
  // free_owned.
  core::tensor_handle level_zero_host_tensor(void*& memory) {
    ze_host_mem_alloc_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC;
    EXPECT_EQ(zeMemAllocHost(state->context, &desc, 4096, 4096, &memory), ZE_RESULT_SUCCESS);
    owned_.push_back(memory);
    return core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, memory);
  }
  // Call after the request is destroyed, because its recorded lists may hold these addresses, and
  // before the test ends, because nothing else frees them.
  void free_owned() {
    for (void* p : owned_) zeMemFree(state->context, p);
    owned_.clear();
  }
  // Number of calls that rewrite recorded command lists. Tests compare it before and after a step
  // to see if the step rebound anything.
  uint64_t updates() const { return zeHostCallCount("zeCommandListUpdateMutableCommandsExp"); }

  std::shared_ptr<graph::model> source_;
  std::shared_ptr<compiled_graph_base> graph_;
  std::shared_ptr<test_executable_model> model_;
  std::unique_ptr<level_zero_infer_request> request_;
  std::vector<void*> owned_;
};

TEST_F(ZeroRequest, InferenceEqualsTheHostEvaluation) {
  build();
  EXPECT_EQ(request_->slice_count(), 1u);
  // Recording is put off until the first inference: no pipeline here, one after the loop.
  EXPECT_FALSE(request_->pipeline_created());
  const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases = {
      {{10, 20, 30, 40}, {1, 1, 1, 1}},
      {{-1, 0.5f, 7, 1e3f}, {2, -3, 0.25f, 8}},
      {{0, 0, 0, 0}, {5, 6, 7, 8}}};
  for (const auto& [xv, yv] : cases) {
    EXPECT_EQ(run(xv, yv), reference(xv, yv));
  }
  EXPECT_TRUE(request_->pipeline_created());
  // The request's queue runs a submission on the submitting thread: the start ran the inference
  // to its end, and the output buffer (the request's own device buffer) holds the result before
  // the wait, which only hands it over.
  fill(request_->request_get_tensor(x()), {3, 1, 4, 1});
  fill(request_->request_get_tensor(y()), {5, 9, 2, 6});
  request_->infer_async();
  EXPECT_TRUE(request_->ran_to_end_at_start());
  EXPECT_EQ(values_of(request_->request_get_tensor(out())), reference({3, 1, 4, 1}, {5, 9, 2, 6}));
  request_->get_result();
  // Tensors the request made itself are its device buffers, in Level Zero host memory.
  const auto output = request_->request_get_tensor(out());
  EXPECT_EQ(request_->request_get_tensor(out()).implementation(), output.implementation());
  EXPECT_EQ(request_->device_output(0).implementation(), output.implementation());
  EXPECT_TRUE(request_->output_records()[0].plugin_owned);
  EXPECT_TRUE(is_level_zero_allocation(state->context, core::tensor_handle_data(output)));
  EXPECT_EQ(request_->output_allocator().flags, 0u);
  EXPECT_EQ(request_->input_allocator().flags, 4u);
}

TEST_F(ZeroRequest, TheDeviceCreatesRequests) {
  build();
  level_zero_device device(state);
  auto request = device.create_infer_request(model_, request_options{});
  fill(request->request_get_tensor(x()), {1, 0, 1, 0});
  fill(request->request_get_tensor(y()), {3, 3, 3, 3});
  request->infer();
  EXPECT_EQ(values_of(request->request_get_tensor(out())), reference({1, 0, 1, 0}, {3, 3, 3, 3}));
}

TEST_F(ZeroRequest, HeapTensorsAreCopiedAndLevelZeroMemoryIsBoundWithoutCopies) {
  build();
  // Without mutable lists the update counts below would stay unchanged, so the test first makes
  // sure that the feature is present.
  ASSERT_NE(state->mutable_command_list_version, 0u);
  auto xt = heap_f32({1, 2, 3, 4});
  auto yt = heap_f32({2, 2, 2, 2});
  auto ot = heap_f32({0, 0, 0, 0});
  request_->request_set_tensor(x(), xt);
  request_->request_set_tensor(y(), yt);
  request_->request_set_tensor(out(), ot);
  request_->infer();
  EXPECT_EQ(values_of(ot), reference({1, 2, 3, 4}, {2, 2, 2, 2}));
  EXPECT_NE(request_->input_records()[0][0].data, core::tensor_handle_data(xt));

  // Level Zero memory of the same context: the recorded lists are rebound to it.
  void* memory = nullptr;
  auto zero_copy = level_zero_host_tensor(memory);
  fill(zero_copy, {5, 6, 7, 8});
  uint64_t before = updates();
  request_->request_set_tensor(x(), zero_copy);
  // The lists are rewritten inside request_set_tensor, not at the next inference, and one changed
  // input costs one update.
  EXPECT_EQ(updates(), before + 1);
  EXPECT_EQ(request_->input_records()[0][0].data, memory);
  EXPECT_FALSE(request_->input_records()[0][0].plugin_owned);
  request_->infer();
  EXPECT_EQ(values_of(ot), reference({5, 6, 7, 8}, {2, 2, 2, 2}));
  // The same tensor again changes nothing.
  before = updates();
  request_->request_set_tensor(x(), zero_copy);
  EXPECT_EQ(updates(), before);

  // A heap tensor after it: a new buffer of the request's own, and the lists follow it.
  auto heap = heap_f32({-1, -2, -3, -4});
  request_->request_set_tensor(x(), heap);
  EXPECT_EQ(updates(), before + 1);
  const slice_buffer_record own = request_->input_records()[0][0];
  EXPECT_TRUE(own.plugin_owned);
  // The request must not go on using the caller's earlier Level Zero memory as its copy target, or
  // the heap values would overwrite data that the caller owns.
  EXPECT_NE(own.data, memory);
  EXPECT_NE(own.data, core::tensor_handle_data(heap));
  request_->infer();
  EXPECT_EQ(values_of(ot), reference({-1, -2, -3, -4}, {2, 2, 2, 2}));
  // A second heap tensor keeps that buffer.
  auto heap2 = heap_f32({9, 9, 9, 9});
  request_->request_set_tensor(x(), heap2);
  // The total is unchanged since the first heap tensor: the buffer address stays the same, so no
  // list needs rewriting and just the contents are copied at the inference.
  EXPECT_EQ(updates(), before + 1);
  EXPECT_EQ(request_->input_records()[0][0].data, own.data);
  request_->infer();
  EXPECT_EQ(values_of(ot), reference({9, 9, 9, 9}, {2, 2, 2, 2}));

  // An output in Level Zero memory receives the results directly.
  void* out_memory = nullptr;
  auto zero_out = level_zero_host_tensor(out_memory);
  request_->request_set_tensor(out(), zero_out);
  EXPECT_EQ(request_->output_records()[0].data, out_memory);
  request_->infer();
  EXPECT_EQ(values_of(zero_out), reference({9, 9, 9, 9}, {2, 2, 2, 2}));
  request_.reset();
  free_owned();
}

TEST_F(ZeroRequest, TimedListsAreRebound) {
  // With whole-inference timing each list starts with a barrier and a timestamp; rebinding must
  // still reach the graph command.
  request_options timed;
  timed.profiling_type = profiling_type_whole_inference;
  build(timed);
  // The first run records the lists; binding afterwards then has to change existing commands.
  EXPECT_EQ(run({1, 2, 3, 4}, {1, 1, 1, 1}), reference({1, 2, 3, 4}, {1, 1, 1, 1}));
  void* memory = nullptr;
  auto zero_copy = level_zero_host_tensor(memory);
  fill(zero_copy, {8, 7, 6, 5});
  const uint64_t before = updates();
  request_->request_set_tensor(x(), zero_copy);
  EXPECT_EQ(updates(), before + 1);
  fill(request_->request_get_tensor(y()), {2, 2, 2, 2});
  request_->infer();
  EXPECT_EQ(values_of(request_->request_get_tensor(out())), reference({8, 7, 6, 5}, {2, 2, 2, 2}));
  request_.reset();
  free_owned();
}

TEST_F(ZeroRequest, WithoutMutableListsTheRecordedListsAreNeverTouched) {
  ze_host_driver_config_t config{};
  config.api_version = static_cast<ze_api_version_t>(ZE_MAKE_VERSION(1, 11));
  config.driver_version = driver_version_without_mutable_lists;
  zeHostConfigureDriver(&config);
  // The fixture's state was discovered with the default driver, so it is replaced after the
  // configuration and before build, which makes everything from it.
  state = discover_level_zero_devices();
  ASSERT_EQ(state->mutable_command_list_version, 0u);
  build();
  EXPECT_EQ(run({1, 2, 3, 4}, {1, 1, 1, 1}), reference({1, 2, 3, 4}, {1, 1, 1, 1}));
  // A copy of the records, so the address used before the binding can be compared with the one
  // after it.
  const auto records = request_->input_records();
  const uint64_t before = updates();
  void* memory = nullptr;
  auto zero_copy = level_zero_host_tensor(memory);
  fill(zero_copy, {4, 3, 2, 1});
  request_->request_set_tensor(x(), zero_copy);
  auto heap = heap_f32({0, 0, 0, 0});
  request_->request_set_tensor(out(), heap);
  EXPECT_EQ(updates(), before);
  // The lists keep the address they were recorded with. Level Zero memory is therefore treated
  // like a heap tensor here, copied into the request's buffer at the inference, and the heap
  // output is copied out.
  EXPECT_EQ(request_->input_records()[0][0].data, records[0][0].data);
  request_->infer();
  EXPECT_EQ(values_of(heap), reference({4, 3, 2, 1}, {1, 1, 1, 1}));
  request_.reset();
  free_owned();
}

TEST_F(ZeroRequest, DeviceTensorsMustBelongToTheRequestsContext) {
  build();
  auto device = make_device_memory_tensor(nullptr, state, core::element_type_f32, {1, 4}, 0, 0, 0, nullptr);
  core::tensor_handle handle(device, nullptr);
  request_->request_set_tensor(x(), handle);
  EXPECT_EQ(request_->input_records()[0][0].data, device->address());
  EXPECT_FALSE(request_->input_records()[0][0].plugin_owned);
  // The host can write and read this runtime's device memory through its address, so the test
  // needs no command list to fill it.
  std::memcpy(device->address(), std::vector<float>{3, 1, 4, 1}.data(), 16);
  fill(request_->request_get_tensor(y()), {1, 2, 3, 4});
  request_->infer();
  EXPECT_EQ(values_of(request_->request_get_tensor(out())), reference({3, 1, 4, 1}, {1, 2, 3, 4}));

  // An output in device memory receives the results where it lies.
  auto device_out =
      make_device_memory_tensor(nullptr, state, core::element_type_f32, {1, 4}, 0, 1, 0, nullptr);
  request_->request_set_tensor(out(), core::tensor_handle(device_out, nullptr));
  EXPECT_EQ(request_->output_records()[0].data, device_out->address());
  EXPECT_EQ(request_->device_output(0).implementation(), device_out);
  request_->infer();
  const float* written = static_cast<const float*>(device_out->address());
  EXPECT_EQ(std::vector<float>(written, written + 4), reference({3, 1, 4, 1}, {1, 2, 3, 4}));
  request_->request_set_tensor(out(), heap_f32({0, 0, 0, 0}));

  // A host tensor over device memory of the request's context is bound without copies too.
  auto host = make_host_memory_tensor(nullptr, state, core::element_type_f32, {1, 4}, 0);
  std::memcpy(host->data_pointer(core::element_type_f32), std::vector<float>{2, 7, 1, 8}.data(), 16);
  request_->request_set_tensor(x(), core::tensor_handle(host, nullptr));
  EXPECT_EQ(request_->input_records()[0][0].data, host->wrapped()->address());
  request_->infer();
  EXPECT_EQ(values_of(request_->request_get_tensor(out())), reference({2, 7, 1, 8}, {1, 2, 3, 4}));

  // A second discovery creates a context of its own, and memory from one context may not be used
  // with another.
  auto other_state = discover_level_zero_devices();
  ASSERT_NE(other_state->context, state->context);
  auto foreign =
      make_device_memory_tensor(nullptr, other_state, core::element_type_f32, {1, 4}, 0, 0, 0, nullptr);
  try {
    request_->request_set_tensor(y(), core::tensor_handle(foreign, nullptr));
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("another Level Zero context"));
  }
  // Nothing was rebound by the refused call.
  EXPECT_NE(request_->request_get_tensor(y()).implementation().get(), foreign.get());
  // y still holds {1, 2, 3, 4}, so a correct result shows that the earlier binding survived the
  // refusal.
  request_->infer();
  EXPECT_EQ(values_of(request_->request_get_tensor(out())), reference({2, 7, 1, 8}, {1, 2, 3, 4}));
}

TEST_F(ZeroRequest, FailedSubmissionOrWaitLeavesTheRequestUsable) {
  build();
  // Runs once without a fault, so the pipeline exists and the failures below hit an already
  // recorded one.
  EXPECT_EQ(run({1, 1, 1, 1}, {1, 1, 1, 1}), reference({1, 1, 1, 1}, {1, 1, 1, 1}));
  for (const char* entry : {"zeCommandQueueExecuteCommandLists", "zeFenceHostSynchronize"}) {
    // The fault applies to the next call of the entry and is then used up, which is why the run
    // after the failure succeeds without clearing it.
    zeHostInjectFault(entry, 1, ZE_RESULT_ERROR_DEVICE_LOST);
    try {
      run({2, 2, 2, 2}, {3, 3, 3, 3});
      FAIL() << entry;
    } catch (const core::general_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(entry));
      EXPECT_THAT(e.what(), HasSubstr("ZE_RESULT_ERROR_DEVICE_LOST"));
    }
    EXPECT_EQ(run({5, 6, 7, 8}, {1, 2, 1, 2}), reference({5, 6, 7, 8}, {1, 2, 1, 2})) << entry;
  }
  // A submission that failed cannot be waited for; the next start goes ahead.
  zeHostInjectFault("zeCommandQueueExecuteCommandLists", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  EXPECT_THROW(request_->infer_async(), core::general_error);
  EXPECT_FALSE(request_->ran_to_end_at_start());
  EXPECT_THROW(request_->get_result(), core::check_failure_error);
  // After a failed wait the work has finished and the fences are re-armed: there is nothing left
  // to wait for, and the request's buffers may be written at once.
  fill(request_->request_get_tensor(x()), {2, 2, 2, 2});
  // Only x was refilled; y still has {1, 2, 1, 2} from the last successful run, which is the
  // second argument of the reference below.
  request_->infer_async();
  zeHostInjectFault("zeFenceHostSynchronize", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  EXPECT_THROW(request_->get_result(), core::general_error);
  EXPECT_THROW(request_->get_result(), core::check_failure_error);
  EXPECT_EQ(values_of(request_->request_get_tensor(out())), reference({2, 2, 2, 2}, {1, 2, 1, 2}));
  EXPECT_EQ(run({4, 4, 4, 4}, {1, 1, 1, 1}), reference({4, 4, 4, 4}, {1, 1, 1, 1}));
  // A request destroyed with an inference in flight lets it finish first.
  request_->infer_async();
  request_.reset();
  build();
  // Finishing an inference that was never started is refused.
  EXPECT_THROW(request_->get_result(), core::check_failure_error);
}

// A request and its model that go away after an inference, with one destroy of their command lists
// or fences failing, still leave nothing in the runtime: every list and fence they made is
// destroyed (the destroy calls less the one that failed).
TEST_F(ZeroRequest, AFailedDestroyOfAListOrFenceLeavesNothingBehind) {
  for (const auto& [create, destroy] : {std::pair{"zeCommandListCreate", "zeCommandListDestroy"},
                                        std::pair{"zeFenceCreate", "zeFenceDestroy"}}) {
    const uint64_t created = zeHostCallCount(create);
    const uint64_t destroyed = zeHostCallCount(destroy);
    build();
    EXPECT_EQ(run({1, 2, 3, 4}, {2, 2, 2, 2}), reference({1, 2, 3, 4}, {2, 2, 2, 2})) << destroy;
    // Armed after the run, so the failure falls into the destruction below and not into the
    // inference.
    zeHostInjectFault(destroy, 1, ZE_RESULT_ERROR_DEVICE_LOST);
    ::testing::internal::CaptureStdout();
    request_.reset();
    model_.reset();
    graph_.reset();
    (void)::testing::internal::GetCapturedStdout();
    const uint64_t made = zeHostCallCount(create) - created;
    EXPECT_GT(made, 0u) << create;
    // A failed destroy has to be tried again. With two lists made, three calls are expected: one
    // that fails and two that succeed, and 3 - 1 = 2.
    EXPECT_EQ(zeHostCallCount(destroy) - destroyed - 1, made) << destroy << ": objects left in the runtime";
    zeHostClearFaults();
  }
}

TEST_F(ZeroRequest, CopiesNeverRunPastTheDeviceBuffer) {
  // The executable model's port takes any batch; the compiled graph holds one item.
  build({}, {}, "[?,4]");
  // Shape {2, 4} holds 8 floats, 32 bytes, while the graph's input buffer takes 4 floats, 16
  // bytes. The port accepts any batch, so binding succeeds and the limit is enforced when the
  // inference copies.
  auto wide = core::tensor_handle_allocate(core::element_type_f32, {2, 4}, core::make_default_allocator());
  request_->request_set_tensor(x(), wide);
  fill(request_->request_get_tensor(y()), {1, 1, 1, 1});
  try {
    request_->infer();
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot copy 32 bytes"));
  }
  request_->request_set_tensor(x(), heap_f32({1, 2, 3, 4}));
  request_->infer();
  EXPECT_EQ(values_of(request_->request_get_tensor(out())), reference({1, 2, 3, 4}, {1, 1, 1, 1}));
}

TEST_F(ZeroRequest, ProfilingFollowsBothOptionSets) {
  build();
  run({1, 2, 3, 4}, {1, 1, 1, 1});
  EXPECT_TRUE(request_->profiling_info().empty());
  request_options on;
  on.profiling = true;
  request_.reset();
  build(on, on);
  run({1, 2, 3, 4}, {1, 1, 1, 1});
  // The host driver makes no per-layer profiling pool.
  EXPECT_TRUE(request_->profiling_info().empty());

  request_options timed = on;
  timed.profiling_type = profiling_type_whole_inference;
  request_.reset();
  build(timed, on);
  for (int i = 0; i < 5; ++i) run({1, 2, 3, 4}, {1, 1, 1, 1});
  const auto records = request_->profiling_info();
  ASSERT_FALSE(records.empty());
  // Times are never negative, so -1 marks a record that was not found. The checks below form a
  // chain: a missing MIN fails the first, and a missing AVG or MAX falls below its neighbour and
  // fails the second or third.
  int64_t minimum = -1, average = -1, maximum = -1;
  for (const auto& r : records) {
    EXPECT_GE(r.real_time_us, 0);
    if (r.node_type == "MIN") minimum = r.real_time_us;
    if (r.node_type == "AVG") average = r.real_time_us;
    if (r.node_type == "MAX") maximum = r.real_time_us;
  }
  ASSERT_GE(minimum, 0);
  EXPECT_LE(minimum, average);
  EXPECT_LE(average, maximum);
}

// A profiling extension of test functions that reports two layers.
struct layer_report {
  std::vector<uint8_t> bytes;
  int pools = 0, queries = 0;
};
// The extension's functions get no user pointer, so they share their data through this static
// object. It outlives a single test, so the test that uses it resets it first.
layer_report& report() {
  static layer_report r;
  return r;
}
// A null graph is refused, so a request must pass the handle of its compiled graph. The made-up
// pool handle, like the query handle below, is just passed around by these functions and never
// dereferenced.
ze_result_t ZE_APICALL report_pool_create(ze_graph_handle_t graph, uint32_t,
                                          ze_graph_profiling_pool_handle_t* pool) {
  if (graph == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  ++report().pools;
  *pool = reinterpret_cast<ze_graph_profiling_pool_handle_t>(0x10);
  return ZE_RESULT_SUCCESS;
}
ze_result_t ZE_APICALL report_pool_destroy(ze_graph_profiling_pool_handle_t) { return ZE_RESULT_SUCCESS; }
ze_result_t ZE_APICALL report_query_create(ze_graph_profiling_pool_handle_t, uint32_t,
                                           ze_graph_profiling_query_handle_t* query) {
  ++report().queries;
  *query = reinterpret_cast<ze_graph_profiling_query_handle_t>(0x20);
  return ZE_RESULT_SUCCESS;
}
ze_result_t ZE_APICALL report_query_destroy(ze_graph_profiling_query_handle_t) { return ZE_RESULT_SUCCESS; }
ze_result_t ZE_APICALL report_get_data(ze_graph_profiling_query_handle_t, ze_graph_profiling_type_t,
                                       uint32_t* size, uint8_t* data) {
  // Works in two calls: with no destination it reports the size, and with one it copies no more
  // than the caller's size allows.
  if (data == nullptr) {
    *size = static_cast<uint32_t>(report().bytes.size());
  } else {
    std::memcpy(data, report().bytes.data(), std::min<std::size_t>(*size, report().bytes.size()));
  }
  return ZE_RESULT_SUCCESS;
}
ze_result_t ZE_APICALL report_properties(ze_device_handle_t,
                                         ze_device_profiling_data_properties_t* properties) {
  properties->extensionVersion = 0x00010000;
  return ZE_RESULT_SUCCESS;
}

// Builds one raw record: the name at offset 0, the type at 256, and two 64-bit times in
// nanoseconds at 320 and 352, lowest byte first. The zeroed array terminates both texts, as long
// as the name has fewer than 256 and the type fewer than 64 characters.
layer_record layer(const std::string& name, const std::string& type, uint64_t duration_ns, uint64_t busy_b) {
  layer_record r{};
  std::memcpy(r.data(), name.data(), name.size());
  std::memcpy(r.data() + 256, type.data(), type.size());
  // 4000 is 0x0FA0, so byte 320 becomes 0xA0, byte 321 0x0F and the rest of the field 0.
  for (int i = 0; i < 8; ++i) {
    r[320 + i] = static_cast<uint8_t>(duration_ns >> (8 * i));
    r[352 + i] = static_cast<uint8_t>(busy_b >> (8 * i));
  }
  return r;
}

TEST_F(ZeroRequest, PerLayerProfilingComesFromTheDriverOrTheCompiler) {
  report() = layer_report{};
  for (const layer_record& r : {layer("add", "Add", 4000, 1000), layer("out", "Multiply", 9000, 0)}) {
    report().bytes.insert(report().bytes.end(), r.begin(), r.end());
  }
  // Must be in place before build and the first run, because pool and query are created when the
  // pipeline is recorded. The entries are matched by position, so their order is that of the table
  // type.
  state->profiling_extension->entries = ze_graph_profiling_dditable_ext_t{report_pool_create,
                                                                          report_pool_destroy,
                                                                          report_query_create,
                                                                          report_query_destroy,
                                                                          report_get_data,
                                                                          report_properties,
                                                                          nullptr};
  request_options on;
  on.profiling = true;
  for (const int64_t compiler : {int64_t{1}, compiler_type_plugin}) {
    request_options model_options = on;
    model_options.compiler_type = compiler;
    build(on, model_options);
    EXPECT_EQ(run({1, 2, 3, 4}, {1, 1, 1, 1}), reference({1, 2, 3, 4}, {1, 1, 1, 1})) << compiler;
    const auto records = request_->profiling_info();
    ASSERT_EQ(records.size(), 2u) << compiler;
    EXPECT_EQ(records[0].node_name, "add");
    EXPECT_EQ(records[0].node_type, "Add");
    // Nanoseconds become microseconds: 4000 / 1000 = 4 and, for the CPU time, 1000 / 1000 = 1.
    EXPECT_EQ(records[0].real_time_us, 4);
    EXPECT_EQ(records[0].cpu_time_us, 1);
    EXPECT_EQ(records[0].exec_type, "SHAVE");
    EXPECT_EQ(records[1].node_name, "out");
    EXPECT_EQ(records[1].real_time_us, 9);
    request_.reset();
  }
  // One pool and one query per request, made when its pipeline was recorded.
  EXPECT_EQ(report().pools, 2);
  EXPECT_EQ(report().queries, 2);
}

TEST_F(ZeroRequest, RequestsOfOneCompiledGraphRunAtTheSameTime) {
  build();
  // These requests are destroyed at the end of the test body, before TearDown releases the model
  // and graph they share.
  std::vector<std::unique_ptr<level_zero_infer_request>> requests;
  for (int i = 0; i < 4; ++i)
    requests.push_back(std::make_unique<level_zero_infer_request>(model_, state, request_options{}));
  // Sized before the threads start, so each thread writes just its own element and no lock is
  // needed.
  std::vector<std::vector<float>> results(requests.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The index is captured by value, because the loop changes it while threads run; the rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, i] {
      auto& r = *requests[i];
      const float v = static_cast<float>(i);
      fill(r.request_get_tensor(x()), {v, v, v, v});
      fill(r.request_get_tensor(y()), {1, 2, 3, 4});
      for (int run = 0; run < 5; ++run) r.infer();
      results[i] = values_of(r.request_get_tensor(out()));
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const float v = static_cast<float>(i);
    EXPECT_EQ(results[i], reference({v, v, v, v}, {1, 2, 3, 4})) << i;
    EXPECT_TRUE(requests[i]->pipeline_created());
  }
}

TEST_F(ZeroRequest, TensorAccessErrors) {
  build();
  // Has the same type and shape as x, so the port is refused for not belonging to the model and
  // not for a mismatch.
  auto stranger =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,4]"));
  const port_type unknown(stranger->output_port(0));
  EXPECT_THROW(request_->request_get_tensor(unknown), core::check_failure_error);
  EXPECT_THROW(request_->request_set_tensor(unknown, heap_f32({0, 0, 0, 0})), core::check_failure_error);
  EXPECT_THROW(request_->request_set_tensors(unknown, {heap_f32({0, 0, 0, 0}), heap_f32({0, 0, 0, 0})}),
               core::check_failure_error);
  // The unwanted error type is caught first, so it cannot pass for the general error that is
  // expected here.
  try {
    request_->request_set_tensors(out(), {heap_f32({0, 0, 0, 0}), heap_f32({0, 0, 0, 0})});
    FAIL();
  } catch (const core::check_failure_error&) {
    FAIL() << "an output refuses a batch with a general error";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("only be bound to an input"));
  }
  // One tensor in the list form is the single form, also on an output.
  auto single = heap_f32({0, 0, 0, 0});
  request_->request_set_tensors(out(), {single});
  EXPECT_EQ(request_->request_get_tensor(out()).implementation(), single.implementation());
  // An empty list has no tensor to bind, and is refused even on an input, where lists are allowed.
  EXPECT_THROW(request_->request_set_tensors(x(), {}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::level_zero
