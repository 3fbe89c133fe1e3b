// Operations that a kernel factory leaves to host evaluation, over element types: a model that
// the host devices compile must compute every request, or the compile must refuse the operation
// by name. A model compiled on "ACC" and on "GFX" is checked against values worked out here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/squared_difference_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"

namespace inferium::compute {
namespace {

const char* const devices[] = {"ACC", "GFX"};

core::tensor_handle f32(const std::vector<float>& data, const core::static_shape& shape) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), data.data(), data.size() * sizeof(float));
  return t;
}

std::vector<float> floats_of(const core::tensor_handle& t) {
  const float* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

// f32 input -> convert to `type` -> the operation -> convert to f32: the device sees only f32 at
// its ports, the operation its own element type.
using operation_maker = std::function<graph::node_ptr(const graph::output_port&)>;

std::shared_ptr<graph::model> typed_model(core::element_type type, const core::static_shape& shape,
                                          const operation_maker& make, const std::string& name) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  auto in = ops::make_element_type_conversion_op(x->output_port(0), type);
  graph::node_ptr op = make(in->output_port(0));
  op->set_given_name(name);
  auto out = ops::make_element_type_conversion_op(op->output_port(0), core::element_type_f32);
  return graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))}, {x},
                                                    name + "_model");
}

graph::output_port i64_constant(std::vector<std::int64_t> v, core::static_shape shape) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, v)->output_port(0);
}

struct fallback_case {
  const char* name;
  core::element_type type;
  core::static_shape shape;
  operation_maker make;
  std::vector<float> input;
  // Whether the devices compute the type (else they may refuse it).
  bool computed = false;
  // The values when the devices compute the type (within `tolerance`); none: they must refuse it.
  std::optional<std::vector<float>> want;
  float tolerance = 0.0f;
};

std::vector<float> map_values(const std::vector<float>& in, double (*f)(double)) {
  std::vector<float> out;
  for (float v : in) out.push_back(static_cast<float>(f(v)));
  return out;
}

double relu(double x) { return x > 0 ? x : 0; }
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double hyperbolic_tangent(double x) { return std::tanh(x); }

const std::vector<float> signed_values = {-3, -1, 0, 2, 5, 7};

std::vector<fallback_case> fallback_cases() {
  const auto relu_op = [](const graph::output_port& p) -> graph::node_ptr { return ops::make_rectify_op(p); };
  const auto sigmoid_op = [](const graph::output_port& p) -> graph::node_ptr {
    return ops::make_logistic_op(p);
  };
  const auto tanh_op = [](const graph::output_port& p) -> graph::node_ptr {
    return ops::make_hyperbolic_tangent_op(p);
  };
  // A 2 x 2 window with stride 2 over [1, 1, 2, 4]: the maximum of each half.
  const auto pool_op = [](const graph::output_port& p) -> graph::node_ptr {
    return ops::make_max_pool_op(p, {2, 2}, {0, 0}, {0, 0}, {2, 2});
  };
  // The maximum over axis 1 of [2, 3].
  const auto reduce_op = [](const graph::output_port& p) -> graph::node_ptr {
    return ops::make_reduce_max_op(p, i64_constant({1}, {1}), false);
  };
  const std::vector<float> pool_input = {1, 200, 3, 4, 9, 0, 255, 8};
  const std::vector<float> reduce_input = {-300, 7, -2, 1000, -1000, 999};
  // Computed: relu over f64 and the narrow integers, sigmoid and tanh over f64; refused: the
  // integer forms of sigmoid and tanh, max_pool over u8 and reduce_max over i16 (which may be
  // computed one day, to the values given).
  const std::optional<std::vector<float>> refused;
  return {
      {"relu_i8", core::element_type_i8, {6}, relu_op, signed_values, true, map_values(signed_values, relu)},
      {"relu_f64",
       core::element_type_f64,
       {6},
       relu_op,
       signed_values,
       true,
       map_values(signed_values, relu)},
      {"relu_u8",
       core::element_type_u8,
       {6},
       relu_op,
       {0, 1, 2, 200, 255, 7},
       true,
       std::vector<float>{0, 1, 2, 200, 255, 7}},
      {"relu_i16",
       core::element_type_i16,
       {6},
       relu_op,
       {-300, -1, 0, 2, 32767, -32768},
       true,
       std::vector<float>{0, 0, 0, 2, 32767, 0}},
      {"sigmoid_f64",
       core::element_type_f64,
       {6},
       sigmoid_op,
       signed_values,
       true,
       map_values(signed_values, logistic),
       1e-6f},
      {"tanh_f64",
       core::element_type_f64,
       {6},
       tanh_op,
       signed_values,
       true,
       map_values(signed_values, hyperbolic_tangent),
       1e-6f},
      {"sigmoid_i8", core::element_type_i8, {6}, sigmoid_op, signed_values, false, refused},
      {"tanh_i8", core::element_type_i8, {6}, tanh_op, signed_values, false, refused},
      {"max_pool_u8",
       core::element_type_u8,
       {1, 1, 2, 4},
       pool_op,
       pool_input,
       false,
       std::vector<float>{200, 255}},
      {"reduce_max_i16",
       core::element_type_i16,
       {2, 3},
       reduce_op,
       reduce_input,
       false,
       std::vector<float>{7, 1000}},
  };
}

void expect_near_values(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

TEST(HostFallbackTypes, ACompiledModelComputesOrTheCompileRefusesTheOperation) {
  for (const fallback_case& c : fallback_cases()) {
    for (const char* device : devices) {
      SCOPED_TRACE(std::string(c.name) + " on " + device);
      const dispatcher::core_handle core = dispatcher::core_create("");
      dispatcher::compiled_model_handle compiled;
      try {
        compiled =
            dispatcher::core_compile_model(core, typed_model(c.type, c.shape, c.make, c.name), device, {});
      } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_FALSE(c.computed) << text;
        // "The host device cannot run the operation relu_i8 (relu, opset1)": both devices refuse
        // through the execution plan they build.
        EXPECT_NE(text.find(std::string("cannot run the operation ") + c.name + " ("), std::string::npos)
            << text;
        // On "ACC" the refusal is a failed build of the graph, not a binary the device refuses.
        if (device == std::string("ACC")) {
          EXPECT_NE(text.find("ZE_RESULT_ERROR_MODULE_BUILD_FAILURE"), std::string::npos) << text;
          EXPECT_EQ(text.find("NATIVE_BINARY"), std::string::npos) << text;
        }
        continue;
      }
      if (!c.want.has_value()) {
        ADD_FAILURE() << "the model compiled, but the devices do not compute this type";
        continue;
      }
      const auto request = dispatcher::compiled_model_handle_create_request(compiled);
      dispatcher::infer_request_set_input_tensor(request, 0, f32(c.input, c.shape));
      try {
        dispatcher::infer_request_run(request);
        EXPECT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
        expect_near_values(floats_of(dispatcher::infer_request_get_output_tensor(request, 0)), *c.want,
                           c.tolerance);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the model compiled and its request failed: " << e.what();
      }
    }
  }
}

// ---- 16-bit floats that the operations take ----

// Each f32 input converted to f16, the operation over them, the result converted back to f32.
using f16_operation_maker = std::function<graph::node_ptr(const graph::output_port_list&)>;

std::shared_ptr<graph::model> f16_model(std::size_t inputs, const core::static_shape& shape,
                                        const f16_operation_maker& make) {
  graph::parameter_list parameters;
  graph::output_port_list converted;
  for (std::size_t i = 0; i < inputs; ++i) {
    parameters.push_back(
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape)));
    converted.push_back(
        ops::make_element_type_conversion_op(parameters.back()->output_port(0), core::element_type_f16)
            ->output_port(0));
  }
  graph::node_ptr op = make(converted);
  auto out = ops::make_element_type_conversion_op(op->output_port(0), core::element_type_f32);
  return graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))},
                                                    parameters, "f16_model");
}

std::vector<float> run_on(const char* device, const std::shared_ptr<graph::model>& model,
                          const std::vector<core::tensor_handle>& inputs) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, model, device, {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    dispatcher::infer_request_set_input_tensor(request, i, inputs[i]);
  dispatcher::infer_request_run(request);
  EXPECT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
  return floats_of(dispatcher::infer_request_get_output_tensor(request, 0));
}

// Operands whose differences and squares are f16 values, so the result is exact.
TEST(HostFallbackTypes, SquaredDifferenceOfHalfFloats) {
  const auto model = f16_model(2, {4}, [](const graph::output_port_list& in) -> graph::node_ptr {
    return std::make_shared<ops::squared_difference_op>(in[0], in[1]);
  });
  const std::vector<float> want = {4, 2.25f, 12.25f, 256};
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    try {
      EXPECT_EQ(run_on(device, model, {f32({3, 0.5f, -2, 10}, {4}), f32({1, 2, 1.5f, -6}, {4})}), want);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// [1, 2, 3, 4] over axis 1: mean 2.5, variance 1.25. Centred only, the values are exact; divided
// by the deviation, they are within an f16 rounding of (x - 2.5) / sqrt(1.25).
TEST(HostFallbackTypes, MeanVarianceNormalisationOfHalfFloats) {
  for (const bool scale : {false, true}) {
    const auto model = f16_model(1, {1, 4}, [scale](const graph::output_port_list& in) -> graph::node_ptr {
      return ops::make_mean_variance_norm_op(in[0], i64_constant({1}, {1}), scale, 0.0f,
                                             ops::epsilon_placement::inside_sqrt);
    });
    std::vector<float> want;
    for (double x : {1.0, 2.0, 3.0, 4.0})
      want.push_back(static_cast<float>((x - 2.5) / (scale ? std::sqrt(1.25) : 1.0)));
    for (const char* device : devices) {
      SCOPED_TRACE(std::string(device) + (scale ? " scaled" : " centred"));
      try {
        expect_near_values(run_on(device, model, {f32({1, 2, 3, 4}, {1, 4})}), want, scale ? 2e-3f : 0.0f);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace inferium::compute
