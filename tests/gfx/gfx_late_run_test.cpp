// Letting go of a "GFX" request whose run was stopped but goes on: the release waits for the run
// only up to the bounded limit and returns, and the run keeps its request and the compiled model
// until it ends, writing its outputs into memory that is still its own. A gate operation of the
// test, with a kernel of its own, holds every run until the test opens the gate.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_gate.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "tests/support/host_test_ops.hpp"

namespace inferium::gfx {
namespace {

const core::element_type f32 = core::element_type_f32;

testing::test_gate gate;

// Passes its input through; its host evaluation is the copy.
constexpr char run_gate_name[] = "run_gate";
using run_gate_op = testing::pass_through_op<run_gate_name>;

// Waits at the gate, then copies its input into its output.
class run_gate_kernel final : public compute::kernel {
 public:
  void run(compute::tensor_list& outputs, const compute::tensor_list& inputs,
           const compute::kernel_context&) const override {
    gate.pass();
    const core::tensor_handle& in = inputs.at(0);
    core::tensor_handle& out = compute::output_shaped(outputs, 0, core::tensor_handle_shape(in));
    std::memcpy(core::tensor_handle_data(out), core::tensor_handle_data(in),
                core::tensor_handle_byte_size(in));
  }
};

const bool gate_registered = [] {
  compute::register_kernel("run_gate", "test1", [](const graph::node_base&) -> compute::kernel_ptr {
    return std::make_unique<run_gate_kernel>();
  });
  return true;
}();

// x [1, 64] -> gate -> y.
std::shared_ptr<graph::model> gated_model() {
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1,64]"));
  x->set_given_name("x");
  auto held = std::make_shared<run_gate_op>(graph::output_port_list{x->output_port(0)});
  held->set_given_name("y");
  return graph::model::construct_results_parameters({graph::make_result_node(held->output_port(0))}, {x},
                                                    "gated");
}

// One way of holding a run: start it, stop it and let go of it.
struct held_request {
  std::function<void()> start;
  std::function<void()> stop;
  std::function<void()> drop;
};

struct late_run_case {
  const char* name;
  held_request (*make)(const dispatcher::compiled_model_handle& compiled);
};

held_request host_facing_request(const dispatcher::compiled_model_handle& compiled) {
  auto request = std::make_shared<dispatcher::infer_request_handle>(
      dispatcher::compiled_model_handle_create_request(compiled));
  return {[request] { dispatcher::infer_request_start_async(*request); },
          [request] { dispatcher::infer_request_stop(*request); }, [request] { request->release(); }};
}

held_request asynchronous_task(const dispatcher::compiled_model_handle& compiled) {
  auto task = std::make_shared<std::shared_ptr<host::promise_task>>(compiled->create_infer_request());
  return {[task] { (*task)->begin_run(); }, [task] { (*task)->cancel_run(); }, [task] { task->reset(); }};
}

TEST(GfxLateRun, DroppingAStoppedRequestWhoseRunGoesOnReturnsAndKeepsWhatTheRunUses) {
  const late_run_case cases[] = {
      {"the host-facing request", &host_facing_request},
      {"the asynchronous task", &asynchronous_task},
  };
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  for (const late_run_case& c : cases) {
    SCOPED_TRACE(c.name);
    gate.close();
    dispatcher::compiled_model_handle compiled = dispatcher->compile_loaded_model(gated_model(), "GFX", {});
    const std::weak_ptr<dispatcher::compiled_model_base> model_alive = compiled.implementation();
    held_request request = c.make(compiled);
    compiled.release();

    request.start();
    ASSERT_TRUE(gate.wait_reached(std::chrono::seconds(60))) << "the run did not reach the gate";
    request.stop();

    std::promise<void> dropped;
    std::future<void> drop_returned = dropped.get_future();
    std::thread dropper([&] {
      request.drop();
      dropped.set_value();
    });
    const bool returned =
        drop_returned.wait_for(std::chrono::milliseconds(host::cancelled_run_release_limit_ms) +
                               std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "letting go of the stopped request waits for its run without limit";
    EXPECT_FALSE(model_alive.expired()) << "the compiled model went while its run goes on";
    gate.open_it();
    dropper.join();
    for (int waited = 0; !model_alive.expired() && waited < 6000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(model_alive.expired()) << "the run's compiled model is released once the run has ended";
    // The weak pointer expires when the release thread begins destroying the compiled model; its
    // destructor (executors, threads) still runs there for a moment, which the next case and the
    // process's end must not meet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace
}  // namespace inferium::gfx
