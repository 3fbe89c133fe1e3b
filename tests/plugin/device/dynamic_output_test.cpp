// Models whose output shape is known only after a run, on "ACC": the output gets a buffer of its
// upper bounds and a shape tensor, and every inference reports the shape and the values that host
// evaluation of the same model gives. An output without an upper bound is refused at compile.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/detection/box_suppression_ops.hpp"
#include "inferium/ops/indexing/non_zero_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::testing {
namespace {

using model_maker = std::function<std::shared_ptr<graph::model>()>;

std::shared_ptr<graph::graph_input_node> f32_input(const char* name, const char* shape) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  x->set_given_name(name);
  return x;
}

// non_zero(x) of x [2,3]: i64 [2, count], count at most 6.
std::shared_ptr<graph::model> non_zero_model() {
  auto x = f32_input("x", "[2,3]");
  auto nz = ops::make_non_zero_op(x->output_port(0));
  nz->set_given_name("nz");
  return graph::model::construct_results_parameters({graph::make_result_node(nz->output_port(0))}, {x},
                                                    "non_zero");
}

// Non-maximum suppression (its ninth-set version) of 6 boxes of one class, at most 3 kept: the
// number of valid triplets [1] and the selected triplets [count, 3]: two results of one node,
// the one of static shape first.
std::shared_ptr<graph::model> suppression_model() {
  auto boxes = f32_input("boxes", "[1,6,4]");
  auto scores = f32_input("scores", "[1,1,6]");
  auto count = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                      std::vector<int64_t>{3});
  auto overlap = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                        std::vector<float>{0.5f});
  auto least = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                      std::vector<float>{0.1f});
  auto nms = std::make_shared<ops::scored_box_suppression_second_op>(
      graph::output_port_list{boxes->output_port(0), scores->output_port(0), count->output_port(0),
                              overlap->output_port(0), least->output_port(0)});
  nms->set_given_name("nms");
  return graph::model::construct_results_parameters(
      {graph::make_result_node(nms->output_port(2)), graph::make_result_node(nms->output_port(0))},
      {boxes, scores}, "suppression");
}

struct dynamic_case {
  const char* name;
  model_maker make;
  // The inputs (one list per model input) of each run of one request in a row.
  std::vector<std::vector<std::vector<float>>> runs;
};

// Boxes: unit squares, the first three overlapping heavily, the others apart.
const std::vector<float> boxes = {0, 0, 1, 1, 0, 0.05f, 1, 1.05f, 0, 0.1f, 1, 1.1f,
                                  0, 5, 1, 6, 0, 10,    1, 11,    0, 20,   1, 21};

class DynamicOutput : public host_runtime_test {
 protected:
  void SetUp() override {
    host_runtime_test::SetUp();
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
  }

  // The results of host evaluation of a fresh copy of the model.
  static graph::tensor_list reference(const model_maker& make,
                                      const std::vector<std::vector<float>>& inputs) {
    auto m = make();
    graph::tensor_list ins;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      core::tensor_handle t = core::tensor_handle_allocate(
          core::element_type_f32, core::partial_shape_to_lengths(m->parameters()[i]->output_partial_shape(0)),
          core::make_default_allocator());
      EXPECT_EQ(core::tensor_handle_byte_size(t), inputs[i].size() * sizeof(float));
      std::memcpy(core::tensor_handle_data(t), inputs[i].data(), core::tensor_handle_byte_size(t));
      ins.push_back(t);
    }
    graph::tensor_list outs(m->results().size());
    core::property_map context;
    graph::model_evaluate(*m, outs, ins, context);
    return outs;
  }

  // Runs the request on the inputs and expects every output to equal the reference; appends the
  // shapes of the outputs to `shapes`.
  static void run_and_compare(std::string& shapes, const dispatcher::infer_request_handle& r,
                              const dynamic_case& c, const std::vector<std::vector<float>>& inputs) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      core::tensor_handle t = dispatcher::infer_request_get_input_tensor(r, i);
      ASSERT_EQ(core::tensor_handle_byte_size(t), inputs[i].size() * sizeof(float));
      std::memcpy(core::tensor_handle_data(t), inputs[i].data(), inputs[i].size() * sizeof(float));
    }
    dispatcher::infer_request_run(r);
    const graph::tensor_list expected = reference(c.make, inputs);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      SCOPED_TRACE("output " + std::to_string(k));
      const core::tensor_handle got = dispatcher::infer_request_get_output_tensor(r, k);
      const core::static_shape& shape = core::tensor_handle_shape(expected[k]);
      shapes += core::static_shape_text(shape);
      ASSERT_EQ(core::static_shape_text(core::tensor_handle_shape(got)), core::static_shape_text(shape));
      ASSERT_EQ(core::tensor_handle_element_type(got), core::tensor_handle_element_type(expected[k]));
      const uint64_t bytes = core::tensor_handle_byte_size(expected[k]);
      ASSERT_EQ(core::tensor_handle_byte_size(got), bytes);
      if (bytes != 0) {
        EXPECT_EQ(std::memcmp(core::tensor_handle_data(got), core::tensor_handle_data(expected[k]), bytes),
                  0);
      }
    }
  }

  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
};

TEST_F(DynamicOutput, OutputsOfRunTimeShapeMatchHostEvaluation) {
  const std::vector<float> sparse = {0, 1.5f, 0, -2, 0, 3};
  const std::vector<float> one = {0, 0, 0, 0, 7, 0};
  const std::vector<float> full = {1, 2, 3, 4, 5, 6};
  const std::vector<float> none(6, 0.0f);
  const std::vector<float> scores = {0.9f, 0.8f, 0.7f, 0.6f, 0.05f, 0.3f};
  const std::vector<float> low_scores = {0.9f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f};
  // The lengths change from run to run, up and down, and to none.
  const dynamic_case cases[] = {
      {"non_zero", non_zero_model, {{sparse}, {one}, {full}, {none}, {sparse}}},
      {"non_max_suppression", suppression_model, {{boxes, scores}, {boxes, low_scores}, {boxes, scores}}},
  };
  for (const dynamic_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto compiled = dispatcher_->compile_loaded_model(c.make(), "ACC", {});
    const auto request = dispatcher::compiled_model_handle_create_request(compiled);
    std::vector<std::string> shapes(c.runs.size());
    for (std::size_t k = 0; k < c.runs.size(); ++k) {
      SCOPED_TRACE("run " + std::to_string(k));
      run_and_compare(shapes[k], request, c, c.runs[k]);
    }
    EXPECT_NE(shapes[0], shapes[1]);
  }
}

TEST_F(DynamicOutput, AnOutputWithoutAnUpperBoundIsRefusedNamingIt) {
  // range(start, stop, 1) of run-time scalars: its length has no bound.
  auto start = f32_input("start", "[]");
  auto stop = f32_input("stop", "[]");
  auto step = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                     std::vector<float>{1.0f});
  auto range = ops::make_arithmetic_sequence_typed_op(start->output_port(0), stop->output_port(0),
                                                      step->output_port(0), core::element_type_f32);
  range->set_given_name("steps");
  auto m = graph::model::construct_results_parameters({graph::make_result_node(range->output_port(0))},
                                                      {start, stop}, "range");
  const std::string message = error_of([&] { dispatcher_->compile_loaded_model(m, "ACC", {}); });
  EXPECT_NE(message.find("steps"), std::string::npos) << message;
  EXPECT_NE(message.find("upper bound"), std::string::npos) << message;
}

}  // namespace
}  // namespace inferium::testing
