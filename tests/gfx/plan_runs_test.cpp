// Requests of the second device run their program's execution plan: a residual block, whose
// element-wise tails the plan fuses into its convolutions, and a model with a bounded dynamic input
// give host evaluation's numbers; an input outside the bounds is refused before the run; two
// requests of one compiled model run side by side; a request in the steady state writes its output
// tensor in place and allocates nothing beyond what the plan's run does; an operation that no
// kernel runs stops the compile; the compile takes the first sample of the machine's load.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/topology/machine_load.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/gfx/second_compiled_model.hpp"
#include "inferium/gfx/second_device_plugin.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/host_test_ops.hpp"

// Heap allocations of every thread while `counting` is set: the steady-state test counts what one
// run allocates. The replacement forwards to malloc and free as the library's own does.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

void* counted_allocation(std::size_t bytes, std::size_t alignment) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (bytes == 0) bytes = 1;
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(bytes)
                : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t bytes) { return counted_allocation(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t a) {
  return counted_allocation(bytes, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace inferium::gfx {
namespace {

const core::element_type f32 = core::element_type_f32;
const core::static_shape block_shape{1, 4, 6, 6};

std::vector<float> values(std::uint64_t count, unsigned seed, float scale = 1.0f) {
  std::vector<float> v(count);
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = (static_cast<float>((x >> 9) % 2001) / 1000.0f - 1.0f) * scale;
  }
  return v;
}

graph::output_port constant(const core::static_shape& shape, unsigned seed) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return std::make_shared<graph::constant_node>(f32, shape, values(n, seed, 0.5f))->output_port(0);
}

// conv3x3 (pads 1) + a per-channel bias.
graph::output_port conv_bias(const graph::output_port& in, unsigned seed) {
  auto conv = ops::make_convolution_op(in, constant({4, 4, 3, 3}, seed), {1, 1}, {1, 1}, {1, 1}, {1, 1});
  return ops::make_element_wise_add_op(conv->output_port(0), constant({1, 4, 1, 1}, seed + 1))
      ->output_port(0);
}

// x -> conv + bias -> relu -> conv + bias -> + x -> relu: the second convolution's tail adds an
// earlier value (the input) besides its bias.
std::shared_ptr<graph::model> residual_block() {
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_static_shape(block_shape));
  x->set_given_name("x");
  const graph::output_port first = ops::make_rectify_op(conv_bias(x->output_port(0), 11))->output_port(0);
  auto sum = ops::make_element_wise_add_op(conv_bias(first, 21), x->output_port(0));
  auto out = ops::make_rectify_op(sum->output_port(0));
  out->set_given_name("y");
  return graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))}, {x},
                                                    "residual_block");
}

// x of [1..3,4] -> x * scale + shift -> relu.
std::shared_ptr<graph::model> bounded_model() {
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1..3,4]"));
  x->set_given_name("x");
  auto scaled = ops::make_multiply_op(x->output_port(0), constant({4}, 5));
  auto shifted = ops::make_element_wise_add_op(scaled->output_port(0), constant({1, 4}, 6));
  auto out = ops::make_rectify_op(shifted->output_port(0));
  return graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))}, {x},
                                                    "bounded");
}

std::vector<float> host_evaluation(graph::model& model, const core::static_shape& shape,
                                   std::vector<float> input) {
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(model, outputs, {core::tensor_handle_wrap_memory(f32, shape, input.data())}, context);
  const float* r = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
  return std::vector<float>(r, r + core::tensor_handle_element_count(outputs[0]));
}

// Equal within the compute kernels' tolerance.
void expect_near(const core::tensor_handle& out, const std::vector<float>& expected) {
  ASSERT_EQ(core::tensor_handle_element_count(out), expected.size());
  const float* y = core::tensor_handle_data_as<float>(out, f32);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(y[i], expected[i], 1e-5f + 1e-4f * std::fabs(expected[i])) << i;
}

std::string error_text(const std::function<void()>& call) { return inferium::testing::error_of(call); }

class PlanRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = second_device_plugin_make_shared();
    if (plugin->devices().empty()) GTEST_SKIP() << "the Level Zero runtime reports no GPU device";
  }
  std::shared_ptr<second_compiled_model> compile(const std::shared_ptr<graph::model>& model) {
    return std::static_pointer_cast<second_compiled_model>(plugin->compile_model(model, {}));
  }
  std::shared_ptr<second_device_plugin> plugin;
};

TEST_F(PlanRuns, AResidualBlockRunsFusedLikeHostEvaluationIntoTheRequestsOwnTensor) {
  const std::shared_ptr<graph::model> model = residual_block();
  auto compiled = compile(model);
  const compute::execution_plan& plan = compiled->graph(0)->program()->plan();
  // Seven operations; the plan runs fewer steps, since the convolutions take their tails.
  EXPECT_LT(plan.step_count(), 7u);
  EXPECT_GT(plan.arena_bytes(), 0u);
  auto request = compiled->create_request();
  const core::tensor_handle own = request->get_tensor(compiled->outputs()[0]);
  for (unsigned seed : {1u, 2u}) {
    std::vector<float> x = values(4 * 6 * 6, seed);
    request->set_tensor(compiled->inputs()[0], core::tensor_handle_wrap_memory(f32, block_shape, x.data()));
    request->run();
    ASSERT_TRUE(request->wait_for(10000));
    const core::tensor_handle out = request->get_tensor(compiled->outputs()[0]);
    EXPECT_EQ(core::tensor_handle_data(out), core::tensor_handle_data(own)) << "written in place";
    expect_near(out, host_evaluation(*model, block_shape, x));
  }
}

// The request's output tensor given back as its input: the run must not write the output while
// its operations still read the input, so the output gets a tensor of its own for that run.
TEST_F(PlanRuns, AnOutputTensorGivenAsTheInputIsReadBeforeItIsWritten) {
  const std::shared_ptr<graph::model> model = residual_block();
  auto compiled = compile(model);
  auto request = compiled->create_request();
  std::vector<float> x = values(4 * 6 * 6, 8);
  request->set_tensor(compiled->inputs()[0], core::tensor_handle_wrap_memory(f32, block_shape, x.data()));
  request->run();
  ASSERT_TRUE(request->wait_for(10000));
  const core::tensor_handle first = request->get_tensor(compiled->outputs()[0]);
  const std::vector<float> first_values = testing::read_f32(first);
  request->set_tensor(compiled->inputs()[0], first);
  request->run();
  ASSERT_TRUE(request->wait_for(10000));
  expect_near(request->get_tensor(compiled->outputs()[0]),
              host_evaluation(*model, block_shape, first_values));
  expect_near(first, first_values);
}

TEST_F(PlanRuns, ABoundedDynamicInputRunsWithinItsBoundsAndIsRefusedOutsideThem) {
  const std::shared_ptr<graph::model> model = bounded_model();
  auto compiled = compile(model);
  auto request = compiled->create_request();
  auto run = [&](const core::static_shape& shape, std::vector<float>& x) {
    request->set_tensor(compiled->inputs()[0], core::tensor_handle_wrap_memory(f32, shape, x.data()));
    request->run();
    EXPECT_TRUE(request->wait_for(10000));
  };
  for (std::uint64_t rows : {3u, 1u, 2u}) {
    std::vector<float> x = values(rows * 4, static_cast<unsigned>(rows));
    run({rows, 4}, x);
    const core::tensor_handle out = request->get_tensor(compiled->outputs()[0]);
    EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{rows, 4}));
    expect_near(out, host_evaluation(*model, {rows, 4}, x));
  }
  struct refused {
    core::static_shape shape;
    const char* text;
  };
  for (const refused& r : {refused{{5, 4}, "[5,4]"}, refused{{2, 5}, "[2,5]"}, refused{{2, 4, 1}, "[2,4,1]"},
                           refused{{0, 4}, "[0,4]"}}) {
    SCOPED_TRACE(r.text);
    std::vector<float> x(20, 1.0f);
    const std::string text = error_text([&] { run(r.shape, x); });
    EXPECT_THAT(text, ::testing::HasSubstr(std::string("Input 0 has the shape ") + r.text));
    EXPECT_THAT(text, ::testing::HasSubstr("[1..3,4]"));
  }
  // A refused input leaves the request able to run.
  std::vector<float> x = values(8, 9);
  run({2, 4}, x);
  expect_near(request->get_tensor(compiled->outputs()[0]), host_evaluation(*model, {2, 4}, x));
}

TEST_F(PlanRuns, TwoRequestsOfOneCompiledModelRunOnTwoThreadsWithTheirOwnWorkspaces) {
  const std::shared_ptr<graph::model> model = residual_block();
  auto compiled = compile(model);
  std::vector<std::vector<float>> inputs, expected;
  for (unsigned seed = 0; seed < 4; ++seed) {
    inputs.push_back(values(4 * 6 * 6, 40 + seed));
    expected.push_back(host_evaluation(*model, block_shape, inputs.back()));
  }
  std::atomic<int> mismatches{0}, failures{0};
  auto work = [&](std::size_t which) {
    try {
      auto request = compiled->create_request();
      for (std::size_t run = 0; run < 20; ++run) {
        const std::size_t k = (which + run) % inputs.size();
        request->set_tensor(compiled->inputs()[0],
                            core::tensor_handle_wrap_memory(f32, block_shape, inputs[k].data()));
        request->run();
        if (!request->wait_for(10000)) ++failures;
        const core::tensor_handle out = request->get_tensor(compiled->outputs()[0]);
        const float* y = core::tensor_handle_data_as<float>(out, f32);
        for (std::size_t i = 0; i < expected[k].size(); ++i)
          if (!(std::fabs(y[i] - expected[k][i]) <= 1e-5f + 1e-4f * std::fabs(expected[k][i]))) ++mismatches;
      }
    } catch (const std::exception&) {
      ++failures;
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

// The heap allocations of `call`, on every thread.
template <typename Call>
std::uint64_t allocations_of(Call&& call) {
  allocations = 0;
  counting = true;
  call();
  counting = false;
  return allocations.load();
}

// What a request's run allocates is what the plan's run allocates on its own (the kernels' small
// bookkeeping): the request adds nothing, neither device memory nor tensors nor lists.
TEST_F(PlanRuns, ARequestsRunInTheSteadyStateAllocatesNothingBeyondThePlansRun) {
  const std::shared_ptr<graph::model> model = residual_block();
  auto compiled = compile(model);
  auto request = std::static_pointer_cast<gfx_sync_request>(compiled->create_sync_infer_request());
  std::vector<float> x = values(4 * 6 * 6, 3);
  const core::tensor_handle input = core::tensor_handle_wrap_memory(f32, block_shape, x.data());
  request->input(0) = input;

  const device_graph& graph = *compiled->graph(0);
  const std::unique_ptr<compute::plan_workspace> workspace = graph.program()->make_workspace();
  compute::tensor_list inputs{input};
  compute::tensor_list outputs{
      core::tensor_handle_allocate(f32, block_shape, core::make_default_allocator())};
  auto plan_run = [&] {
    const compute::run_thread_share threads(graph.run_threads(), graph.hardware_threads());
    graph.program()->plan().run(*workspace, inputs, outputs);
  };
  // The first runs set up what the kernels keep.
  plan_run();
  request->infer();
  // The fewest of several rounds: a round may meet the first use of a pool's thread (the task
  // library's or the OpenMP runtime's), which allocates once.
  std::uint64_t by_plan = UINT64_MAX;
  std::uint64_t by_request = UINT64_MAX;
  for (int round = 0; round < 5; ++round) {
    by_plan = std::min(by_plan, allocations_of([&] {
                         for (int i = 0; i < 4; ++i) plan_run();
                       }));
    by_request = std::min(by_request, allocations_of([&] {
                            for (int i = 0; i < 4; ++i) request->infer();
                          }));
  }
  EXPECT_EQ(by_request, by_plan);
  const std::vector<float> expected = host_evaluation(*model, block_shape, x);
  expect_near(request->output(0), expected);
  expect_near(outputs[0], expected);
}

// An f32 operation without host evaluation and without a kernel.
class kernelless_op : public testing::f32_op {
 public:
  explicit kernelless_op(const graph::output_port_list& inputs) : f32_op(inputs, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("kernelless", "test7", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<kernelless_op>(inputs);
  }
};

TEST_F(PlanRuns, AnOperationThatNoKernelRunsStopsTheCompileNamingIt) {
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[2,3]"));
  auto op = std::make_shared<kernelless_op>(graph::output_port_list{x->output_port(0)});
  op->set_given_name("odd_one");
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {x});
  const std::string text = error_text([&] { plugin->compile_model(model, {}); });
  EXPECT_THAT(text, ::testing::HasSubstr("odd_one (kernelless, test7)"));
}

// The machine's load needs two samples a quarter of a second apart: the device takes the first as
// it builds a model's program, so that a first run a quarter of a second after the compile leaves
// out the processors other work keeps busy. A process of its own, where nothing sampled it.
using PlanRunsDeathTest = PlanRuns;

TEST_F(PlanRunsDeathTest, CompilingAModelTakesTheFirstSampleOfTheMachinesLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        compile(residual_block());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(host::others_busy_processors() >= 0.0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace inferium::gfx
