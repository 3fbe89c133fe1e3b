/*
 * Builds small graphs in which a 1x1 convolution sits between two transposes, runs the rewriting
 * step on them, and checks that the chain turns into one matrix multiply or stays as it was.
 * make_graph turns a set of options into a model together with the values to feed it, and run_step
 * sweeps that model in place. The rewrite test therefore evaluates the model before the sweep and
 * again after it, against sums computed by hand. The refusal tests compare the node behind the
 * model output by identity and need no evaluation.
 */
#include <gtest/gtest.h>

#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "inferium/plugin/device_steps/pointwise_convolution_to_matmul_step.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

// The defaults describe a chain the step accepts, so a test only sets what differs from it.
struct conv_options {
  core::element_type weights_type = i8;
  core::element_type scale_type = f32;
  bool convert_scale = false;
  bool constant_scale = false;
  const char* filter_shape = "[4,3,1,1]";
  // With these orders [1,1,5,3] becomes [1,3,1,5], the four filters give [1,4,1,5], and the second
  // transpose gives [1,1,5,4].
  std::vector<std::int64_t> first_order{0, 3, 1, 2};
  std::vector<std::int64_t> second_order{0, 2, 3, 1};
  std::uint64_t stride = 1;
  std::int64_t pad = 0;
  bool second_reader = false;
  const char* data_shape = "[1,1,5,3]";
};

struct conv_graph {
  // scale stays null when the scale is a constant; make_graph then adds neither a parameter nor a
  // fed value for it.
  std::shared_ptr<graph::graph_input_node> data, weights, scale;
  graph::node_ptr second;
  std::shared_ptr<graph::model> model;
  // Kept in the order of the model parameters: data, weights, then scale if there is one.
  std::vector<fed_value> fed;
};

// transpose(convolution(transpose(data {1, 1, 5, 3}), convert(W) * [convert](S)))
conv_graph make_graph(const conv_options& o = {}) {
  conv_graph g;
  g.data = input(f32, o.data_shape);
  g.weights = input(o.weights_type, o.filter_shape);
  graph::node_ptr scale;
  const std::vector<double> sv{0.5, -1, 2, 0.25};
  if (o.constant_scale) {
    scale = std::make_shared<graph::constant_node>(f32, core::static_shape{4, 1, 1, 1},
                                                   std::vector<float>{0.5f, -1, 2, 0.25f});
  } else {
    g.scale = input(o.scale_type, "[4,1,1,1]");
    scale = g.scale;
  }
  // The weights are converted to f32, so a scale of another type needs this conversion for both
  // factors to agree.
  if (o.convert_scale) scale = ops::make_element_type_conversion_op(out(scale), f32);
  auto product =
      ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(g.weights), f32)), out(scale));
  auto first = ops::make_transpose_op(out(g.data), out(constant(i64, {4}, o.first_order)));
  const std::size_t spatial = 2;
  auto conv = ops::make_convolution_op(out(first), out(product), ops::stride_list(spatial, o.stride),
                                       ops::padding_list(spatial, o.pad), ops::padding_list(spatial, o.pad),
                                       ops::stride_list(spatial, 1));
  g.second = ops::make_transpose_op(out(conv), out(constant(i64, {4}, o.second_order)));
  graph::node_list outputs{g.second};
  // The extra output reads the scaled filter itself, so the convolution is no longer its sole
  // reader.
  if (o.second_reader) outputs.push_back(ops::make_element_wise_add_op(out(product), out(product)));
  graph::parameter_list params{g.data, g.weights};
  if (g.scale) params.push_back(g.scale);
  g.model = model_of(outputs, params);
  const core::static_shape ds = g.data->single_output_static_shape();
  // Two dimensions are enough for the count because the leading two are 1 in the data shapes used
  // here.
  std::vector<double> dv(ds[2] * ds[3]), wv;
  for (std::size_t i = 0; i < dv.size(); ++i) dv[i] = 0.25 * static_cast<double>(i % 7) - 0.75;
  const core::static_shape ws = g.weights->single_output_static_shape();
  // The values run from -5 to 5 in a scattered order: i = 1 gives -2, i = 4 gives 12 % 11 - 5 =
  // -4. A mix-up of filter rows and columns would change the sums.
  for (std::uint64_t i = 0; i < ws[0] * ws[1] * ws[2] * ws[3]; ++i)
    wv.push_back(static_cast<double>(i * 3 % 11) - 5);
  g.fed = {{f32, ds, dv}, {o.weights_type, ws, wv}};
  if (g.scale) g.fed.push_back({o.scale_type, {4, 1, 1, 1}, sv});
  return g;
}

bool run_step(const conv_graph& g) {
  rewrite_sweep sweep;
  add_step_to_sweep<pointwise_convolution_to_matmul_step>(sweep, nullptr);
  const bool changed = sweep.run_on_model(g.model);
  g.model->validate();
  return changed;
}

TEST(PointwiseConvolutionToMatmulStep, TheChainBecomesOneMultiplyWithEqualValues) {
  struct rewrite_case {
    const char* name;
    conv_options options;
  };
  std::vector<rewrite_case> cases{{"scale input", {}}};
  {
    conv_options o;
    o.scale_type = f16;
    o.convert_scale = true;
    cases.push_back({"converted half scale", o});
  }
  {
    conv_options o;
    o.constant_scale = true;
    cases.push_back({"constant scale", o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.options);
    // Has to come before run_step, which rewrites this same model.
    const auto before = evaluate_model(*g.model, g.fed)[0];
    // Reference: out[l, n] = sum_k data[l, k] * W[n, k] * s[n].
    const std::vector<double> sv{0.5, -1, 2, 0.25};
    std::vector<double> expected;
    for (int l = 0; l < 5; ++l)
      for (int n = 0; n < 4; ++n) {
        double acc = 0;
        for (int k = 0; k < 3; ++k) acc += g.fed[0].values[l * 3 + k] * g.fed[1].values[n * 3 + k] * sv[n];
        expected.push_back(acc);
      }
    // Checking the untouched chain first shows that the reference formula is right, so a later
    // mismatch points at the rewrite.
    expect_near_values(before, expected, 1e-5);
    EXPECT_TRUE(run_step(g));
    // The cast gives null if the output is still fed by the second transpose.
    auto* m = dynamic_cast<ops::matrix_multiply_op*>(g.model->results()[0]->input_source_node(0).get());
    ASSERT_NE(m, nullptr);
    // The multiply reads the data input directly, so the first transpose is gone from its path.
    EXPECT_EQ(m->input_source_node(0), g.data);
    EXPECT_FALSE(m->transpose_first());
    EXPECT_TRUE(m->transpose_second());
    // The filter [4,3,1,1] arrives as {4,3}; transposed to {3,4}, it takes [1,1,5,3] to [1,1,5,4],
    // the shape the chain had.
    EXPECT_EQ(m->input_static_shape(1), (core::static_shape{4, 3}));
    expect_near_values(evaluate_model(*g.model, g.fed)[0], expected, 1e-5);
  }
}

TEST(PointwiseConvolutionToMatmulStep, ChainsThatDoNotComputeTheSameAreLeftAlone) {
  struct skip_case {
    const char* name;
    conv_options options;
  };
  std::vector<skip_case> cases;
  // Starts from fresh defaults for every case, so a refusal can be put down to the one deviation
  // its name states.
  auto add = [&](const char* name, auto edit) {
    conv_options o;
    edit(o);
    cases.push_back({name, o});
  };
  add("unsigned weights", [](conv_options& o) { o.weights_type = u8; });
  // Differs from the accepted converted scale only in the source type, f64 in place of f16.
  add("double scale", [](conv_options& o) {
    o.scale_type = f64;
    o.convert_scale = true;
  });
  // Padding by 1 keeps the 1x5 spatial size under a 3x3 filter, so the output shape alone would
  // not give this case away.
  add("3x3 filter", [](conv_options& o) {
    o.filter_shape = "[4,3,3,3]";
    o.pad = 1;
  });
  // Stride 2 leaves (5 - 1) / 2 + 1 = 3 of the five positions, which a plain multiply would not
  // do.
  add("stride 2", [](conv_options& o) { o.stride = 2; });
  // Square data whose channels come from the row axis: equal shapes, other sums.
  add("channels from the row axis", [](conv_options& o) {
    o.data_shape = "[1,1,3,3]";
    o.first_order = {0, 2, 1, 3};
    o.second_order = {0, 2, 3, 1};
  });
  add("decompressed filter read elsewhere", [](conv_options& o) { o.second_reader = true; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.options);
    // Holding the pointer keeps the old node alive, so the identity check below cannot be met by a
    // new node at the same address.
    graph::node_ptr before = g.model->results()[0]->input_source_node(0);
    EXPECT_FALSE(run_step(g));
    EXPECT_EQ(g.model->results()[0]->input_source_node(0), before);
  }
}

TEST(PointwiseConvolutionToMatmulStep, AComputedScaleIsLeftAlone) {
  auto data = input(f32, "[1,1,5,3]");
  auto w = input(i8, "[4,3,1,1]");
  auto s1 = input(f32, "[4,1,1,1]");
  // The sum has the shape and type of an accepted scale, but it is neither an input, a converted
  // input nor a constant.
  auto scale = ops::make_element_wise_add_op(out(s1), out(s1));
  auto product = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(w), f32)), out(scale));
  auto first = ops::make_transpose_op(out(data), out(constant(i64, {4}, {0, 3, 1, 2})));
  auto conv = ops::make_convolution_op(out(first), out(product), {1, 1}, {0, 0}, {0, 0}, {1, 1});
  auto second = ops::make_transpose_op(out(conv), out(constant(i64, {4}, {0, 2, 3, 1})));
  auto m = model_of({second}, {data, w, s1});
  rewrite_sweep sweep;
  add_step_to_sweep<pointwise_convolution_to_matmul_step>(sweep, nullptr);
  EXPECT_FALSE(sweep.run_on_model(m));
  EXPECT_EQ(m->results()[0]->input_source_node(0), second);
}

}  // namespace
}  // namespace inferium::transformations
