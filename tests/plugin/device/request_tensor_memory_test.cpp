// How the memory of the tensors bound to a request on "ACC" reaches the compiled graph: strided
// views are read and written through their strides, and a tensor that moves its memory (a
// reshape that reallocates it) takes the graph argument with it.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

namespace inferium::testing {
namespace {

// out = x + c on f32 [2,2], c = {10, 20, 30, 40}.
std::shared_ptr<graph::model> add_constant_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,2]"));
  x->set_given_name("x");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 2},
                                                  std::vector<float>{10, 20, 30, 40});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  sum->set_given_name("out");
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                    "add_constant");
}

std::vector<float> floats(const core::tensor_handle& t) {
  const float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

void fill(const core::tensor_handle& t, const std::vector<float>& values) {
  float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
  for (std::size_t k = 0; k < values.size(); ++k) p[k] = values[k];
}

class RequestTensorMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
    compiled_ = dispatcher_->compile_loaded_model(add_constant_model(), "ACC", {});
    request_ = dispatcher::compiled_model_handle_create_request(compiled_);
  }
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
  dispatcher::compiled_model_handle compiled_;
  dispatcher::infer_request_handle request_;
};

// Rows of two floats 16 bytes apart: the view's elements are buffer[0], [1], [4], [5].
const std::vector<std::uint64_t> row_stride_16 = {16, 4};

TEST_F(RequestTensorMemory, AStridedInputIsReadThroughItsStrides) {
  std::vector<float> buffer = {1, 2, 90, 91, 3, 4, 92, 93};
  const auto view =
      core::tensor_handle_wrap_memory(core::element_type_f32, {2, 2}, buffer.data(), row_stride_16);
  ASSERT_FALSE(core::tensor_handle_is_dense(view));
  dispatcher::infer_request_set_input_tensor(request_, 0, view);
  dispatcher::infer_request_run(request_);
  EXPECT_EQ(floats(dispatcher::infer_request_get_output_tensor(request_, 0)),
            (std::vector<float>{11, 22, 33, 44}));
  // The next run reads the view's current elements again.
  buffer = {-1, -2, 90, 91, -3, -4, 92, 93};
  dispatcher::infer_request_run(request_);
  EXPECT_EQ(floats(dispatcher::infer_request_get_output_tensor(request_, 0)),
            (std::vector<float>{9, 18, 27, 36}));
}

TEST_F(RequestTensorMemory, AStridedOutputIsWrittenThroughItsStridesAndLeavesTheGapsAlone) {
  std::vector<float> buffer(8, -5.0f);
  const auto view =
      core::tensor_handle_wrap_memory(core::element_type_f32, {2, 2}, buffer.data(), row_stride_16);
  dispatcher::infer_request_set_output_tensor(request_, 0, view);
  fill(dispatcher::infer_request_get_input_tensor(request_, 0), {1, 2, 3, 4});
  dispatcher::infer_request_run(request_);
  EXPECT_EQ(buffer, (std::vector<float>{11, 22, -5, -5, 33, 44, -5, -5}));
}

TEST_F(RequestTensorMemory, AStridedViewOverLevelZeroMemoryIsCopiedNotBoundAsDense) {
  // Level Zero memory of 8 floats: another request's own input tensor, grown to [2,4]. A dense
  // tensor over such memory stands for the graph argument itself; a strided view must not.
  auto other = dispatcher::compiled_model_handle_create_request(compiled_);
  const auto memory = dispatcher::infer_request_get_input_tensor(other, 0);
  core::tensor_handle_set_shape(memory, {2, 4});
  fill(memory, {1, 2, 90, 91, 3, 4, 92, 93});
  const auto view = core::tensor_handle_wrap_memory(core::element_type_f32, {2, 2},
                                                    core::tensor_handle_data(memory), row_stride_16);
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "bound after the command lists were recorded" : "bound before the first run");
    auto request = dispatcher::compiled_model_handle_create_request(compiled_);
    if (recorded) dispatcher::infer_request_run(request);
    dispatcher::infer_request_set_input_tensor(request, 0, view);
    dispatcher::infer_request_run(request);
    EXPECT_EQ(floats(dispatcher::infer_request_get_output_tensor(request, 0)),
              (std::vector<float>{11, 22, 33, 44}));
  }
}

struct moved_case {
  const char* name;
  bool is_input;
  bool run_before;  // the command lists are recorded before the tensor moves
};

TEST_F(RequestTensorMemory, TheGraphArgumentFollowsTheRequestsOwnTensorWhenAReshapeMovesIt) {
  const moved_case cases[] = {
      {"input, first run after the move", true, false},
      {"input, moved between runs", true, true},
      {"output, first run after the move", false, false},
      {"output, moved between runs", false, true},
  };
  for (const moved_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = dispatcher::compiled_model_handle_create_request(compiled_);
    auto input = dispatcher::infer_request_get_input_tensor(request, 0);
    auto output = dispatcher::infer_request_get_output_tensor(request, 0);
    if (c.run_before) {
      fill(input, {0, 0, 0, 0});
      dispatcher::infer_request_run(request);
    }
    // A larger shape reallocates the tensor; going back keeps the new, larger block.
    const core::tensor_handle& moved = c.is_input ? input : output;
    const void* before = core::tensor_handle_data(moved);
    core::tensor_handle_set_shape(moved, {4, 4});
    core::tensor_handle_set_shape(moved, {2, 2});
    ASSERT_NE(core::tensor_handle_data(moved), before);
    fill(input, {1, 2, 3, 4});
    dispatcher::infer_request_run(request);
    EXPECT_EQ(floats(dispatcher::infer_request_get_output_tensor(request, 0)),
              (std::vector<float>{11, 22, 33, 44}));
    EXPECT_EQ(floats(output), (std::vector<float>{11, 22, 33, 44}));
  }
}

}  // namespace
}  // namespace inferium::testing
