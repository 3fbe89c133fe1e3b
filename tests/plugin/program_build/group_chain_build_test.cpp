// The whole build of a model of three identical blocks with a group cache: the first chain makes
// one shared sub-model whose constant inputs each instance feeds from its own constants, and the
// program, run step by step on the host, computes what the model computes.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../support/temp_directory.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/plugin/program_build/constant_evaluation.hpp"
#include "inferium/plugin/program_build/device_program_build.hpp"
#include "inferium/plugin/program_build/group_models.hpp"
#include "program_build_models.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

using build_testing::make_options;

constexpr core::element_type f32 = core::element_type_f32;
// The tests spell this count out again as 3u and as a fixed link map, so changing it here means
// changing those expectations too.
constexpr int block_count = 3;
constexpr float shared_scale = 0.5f;

// x -> (a_i = prev + w_i, b_i = a_i * s_i) for i = 0, 1, 2 -> out. The weights w_i differ per block;
// the scales s_i (one element) are equal.
struct three_block_model {
  std::shared_ptr<graph::model> model;
  // Holds w_i in block order, kept beside the graph so that expected() can repeat the arithmetic
  // without reading the nodes.
  std::vector<std::vector<float>> weights;
  // The shape must have at least two dimensions, because the element count is taken as shape[0] *
  // shape[1]. The default {2, 3} gives six elements per weight, {4, 4} gives sixteen.
  explicit three_block_model(const core::static_shape& shape = {2, 3}) {
    auto x = graph::make_graph_input_node(f32, core::partial_shape_from_static_shape(shape));
    x->set_given_name("x");
    graph::node_ptr last = x;
    const std::uint64_t count = shape[0] * shape[1];
    for (int i = 0; i < block_count; ++i) {
      const std::string n = std::to_string(i);
      std::vector<float> w;
      // Element k of block i is 10 * (i + 1) + k, so with six elements the blocks hold 10..15,
      // 20..25 and 30..35. No two blocks share a value at the same position, so a step fed with
      // another block's weights gives a different result.
      for (std::uint64_t k = 0; k < count; ++k)
        w.push_back(static_cast<float>(10 * (i + 1) + static_cast<int>(k)));
      weights.push_back(w);
      auto weight = graph::make_constant_node_from_values<float>(f32, shape, w);
      // The given names tie the graph to the rest of the test: the cache text refers to the a and
      // b operations by name, and the checks on constant sources look for "w" plus the block
      // number.
      weight->set_given_name("w" + n);
      auto scale = graph::make_constant_node_from_values<float>(f32, {1}, {shared_scale});
      scale->set_given_name("s" + n);
      auto a = ops::make_element_wise_add_op(last->output_port(0), weight->output_port(0));
      a->set_given_name("a" + n);
      // Moving last on to this block's product makes it the input of the next block, and after the
      // loop the input of the result node.
      last = ops::make_multiply_op(a->output_port(0), scale->output_port(0));
      last->set_given_name("b" + n);
    }
    auto out = graph::make_result_node(last->output_port(0));
    out->set_given_name("out");
    model = graph::model::construct_results_parameters({out}, {x});
  }
  // v = (v + w_i) * 0.5 per block, exact in binary floating point.
  std::vector<float> expected(std::vector<float> v) const {
    // The input may not be longer than a weight vector, since w is indexed by the positions of v.
    // For x[0] = 1 and the default shape: (1 + 10) * 0.5 = 5.5, then (5.5 + 20) * 0.5 = 12.75,
    // then (12.75 + 30) * 0.5 = 21.375.
    for (const auto& w : weights) {
      for (std::size_t k = 0; k < v.size(); ++k) v[k] = (v[k] + w[k]) * shared_scale;
    }
    return v;
  }
};

// Describes one layer per block, running from a_i to b_i, all in group "K". The group entry then
// lists the corresponding operations across the blocks: {a0, a1, a2} and {b0, b1, b2}, one member
// per instance. Weights and scales are not mentioned, so the build has to find and sort them
// itself.
std::string grouped_cache_text() {
  std::string text = "<layer_cache value=\"3\">\n  <layers>\n";
  for (int i = 0; i < block_count; ++i) {
    const std::string n = std::to_string(i);
    text += "    <layer id=\"" + n + "\" value=\"1\" group=\"K\"><input name=\"a" + n +
            "\"/><output name=\"b" + n + "\"/><op name=\"a" + n + "\"/><op name=\"b" + n + "\"/></layer>\n";
  }
  text += "  </layers>\n  <group><entry id=\"K\"><names>";
  for (int i = 0; i < block_count; ++i) text += "<op name=\"a" + std::to_string(i) + "\"/>";
  text += "</names><names>";
  for (int i = 0; i < block_count; ++i) text += "<op name=\"b" + std::to_string(i) + "\"/>";
  text += "</names></entry></group>\n</layer_cache>\n";
  return text;
}

// The cache path and the chain switch are written after the caller's entries and therefore win
// over equal keys in more.
option_set chain_a_options(const std::string& cache_path, std::map<std::string, std::string> more = {}) {
  more[std::string(layer_cache_input_path_option::key)] = cache_path;
  more[std::string(build_chain_a_option::key)] = "YES";
  return make_options(more);
}

// Runs the program's steps in order on the host: step inputs come from the linked producer
// outputs (or the model input), constant inputs from the step's constant sources.
std::vector<float> run_program_on_host(const device_program& program, const core::tensor_handle& input) {
  // A slot stays an empty list until its step has run. A link to a later step would thus make the
  // inner at() throw instead of passing on a wrong tensor.
  std::vector<graph::tensor_list> outputs(program.steps.size());
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const program_step& step = program.steps[i];
    const sub_model_record& record = program.sub_models.at(step.sub_model_name);
    graph::tensor_list inputs;
    for (std::uint64_t p = 0; p < record.model->parameters().size(); ++p) {
      // A sub-model's parameters are ordered step inputs first, constant inputs after them. With
      // one step input and two parameters, p = 1 reads constant_sources[0].
      if (p >= record.step_input_count) {
        inputs.push_back(evaluate_constant_expression(step.constant_sources.at(p - record.step_input_count)));
        continue;
      }
      // Links are looked up by the consuming (step, input) and give the producing (step, output).
      // An input without a link receives the model input, which suits only models with a single
      // one.
      const auto link = program.links.find({i, p});
      inputs.push_back(link == program.links.end() ? input
                                                   : outputs.at(link->second.first).at(link->second.second));
    }
    core::property_map context;
    outputs[i].resize(record.model->results().size());
    graph::model_evaluate(*record.model, outputs[i], inputs, context);
  }
  // The program's result is taken to be output 0 of the last step, so the program needs at least
  // one step.
  return testing::tensor_values<float>(outputs.back().at(0));
}

TEST(group_chain_build_test, three_blocks_share_one_sub_model_fed_with_their_own_weights) {
  testing::temp_directory dir;
  const std::string path = dir / "cache.xml";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the build reads it.
  std::ofstream(path) << grouped_cache_text();
  three_block_model blocks;
  const std::vector<float> x = {1, 2, 3, 4, 5, 6};
  const auto input = testing::host_tensor<float>(f32, {2, 3}, x);
  // The model evaluated on the host before the build (which rewires its nodes).
  graph::tensor_list before(1);
  core::property_map evaluation_context;
  graph::model_evaluate(*blocks.model, before, {input}, evaluation_context);
  auto options = chain_a_options(path);
  const device_program program = build_device_program(blocks.model, options);

  // The counts are asserted, not merely expected, because the code below indexes three steps and
  // would run past the end of a shorter list.
  ASSERT_EQ(program.steps.size(), 3u);
  ASSERT_EQ(program.sub_models.size(), 1u);
  const sub_model_record& record = program.sub_models.at("K");
  // One step input and one constant input (the weights); the equal one-element scale stays inside.
  EXPECT_EQ(record.step_input_count, 1u);
  EXPECT_EQ(record.parameter_count, 2u);
  EXPECT_EQ(record.model->parameters().size(), 2u);
  for (int i = 0; i < block_count; ++i) {
    const program_step& step = program.steps[static_cast<std::size_t>(i)];
    EXPECT_EQ(step.sub_model_name, "K");
    EXPECT_TRUE(step.group_key.empty());
    ASSERT_EQ(step.parameters.size(), 1u);
    ASSERT_EQ(step.results.size(), 1u);
    ASSERT_EQ(step.constant_sources.size(), 1u);
    EXPECT_EQ(step.constant_tensors.size(), 1u);
    // std::get throws if the payload holds another alternative, so this also checks that the
    // weight arrives as a plain constant and not as an expression over constants.
    const auto& source = std::get<constant_source>(step.constant_sources[0]->payload);
    EXPECT_EQ(source.node->given_name(), "w" + std::to_string(i));
  }
  // Input 0 of steps 1 and 2 comes from output 0 of the step before. Step 0 has no entry, since it
  // reads the model input.
  EXPECT_EQ(program.links, (std::map<program_port, program_port>{{{1, 0}, {0, 0}}, {{2, 0}, {1, 0}}}));

  // The first comparison checks the expected() arithmetic against the graph itself. If only the
  // second one fails, the difference arose in the build or in running its steps.
  EXPECT_EQ(testing::tensor_values<float>(before[0]), blocks.expected(x));
  EXPECT_EQ(run_program_on_host(program, input), blocks.expected(x));
}

TEST(group_chain_build_test, the_second_chain_keeps_small_constants_in_one_sub_model_per_step) {
  testing::temp_directory dir;
  const std::string path = dir / "cache.xml";
  std::ofstream(path) << grouped_cache_text();
  // Weights of 16 elements become constant inputs; the one-element scales stay inside.
  three_block_model blocks({4, 4});
  auto options = make_options({{std::string(layer_cache_input_path_option::key), path},
                               {std::string(build_chain_b_option::key), "YES"}});
  const device_program program = build_device_program(blocks.model, options);
  ASSERT_EQ(program.steps.size(), 3u);
  // The same cache text gives one sub-model under the first chain. Here each step has its own,
  // named after the group key, a suffix and the instance number.
  ASSERT_EQ(program.sub_models.size(), 3u);
  for (int i = 0; i < block_count; ++i) {
    const program_step& step = program.steps[static_cast<std::size_t>(i)];
    const sub_model_record& record = program.sub_models.at(step.sub_model_name);
    EXPECT_EQ(step.sub_model_name, std::string("K") + group_counter_suffix + std::to_string(i));
    EXPECT_EQ(record.step_input_count, 1u);
    EXPECT_EQ(record.model->parameters().size(), 2u);
    ASSERT_EQ(step.constant_sources.size(), 1u);
    EXPECT_EQ(std::get<constant_source>(step.constant_sources[0]->payload).node->given_name(),
              "w" + std::to_string(i));
  }
  std::vector<float> x(16);
  // The inputs run from -3 to 12, so negative values pass through too. Element 0 goes from -3 to
  // 3.5, 11.75 and 20.875.
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(k) - 3.0f;
  const auto input = testing::host_tensor<float>(f32, {4, 4}, x);
  EXPECT_EQ(run_program_on_host(program, input), blocks.expected(x));
}

TEST(group_chain_build_test, pass_sets_and_rewrites_leave_a_plain_group_as_it_is) {
  testing::temp_directory dir;
  const std::string path = dir / "cache.xml";
  std::ofstream(path) << grouped_cache_text();
  three_block_model blocks;
  auto options = chain_a_options(path, {{std::string(pass_precision_option::key), "f16"},
                                        {std::string(f16_pass_variant_option::key), "YES"}});
  const device_program program = build_device_program(blocks.model, options);
  // The parameter count is the same as without these options: one step input and the weights. at()
  // throws if the build no longer names the shared sub-model "K".
  EXPECT_EQ(program.sub_models.at("K").model->parameters().size(), 2u);
  for (const auto& step : program.steps) EXPECT_EQ(step.constant_sources.size(), 1u);
}

TEST(group_chain_build_test, refused_precision_fails_and_the_final_rewrite_runs) {
  testing::temp_directory dir;
  const std::string path = dir / "cache.xml";
  std::ofstream(path) << grouped_cache_text();
  {
    // Each case builds its own model, because a build changes the nodes of the model it is given.
    three_block_model blocks;
    auto options = chain_a_options(path, {{std::string(pass_precision_option::key), "F16"}});
    EXPECT_GENERAL_ERROR(build_device_program(blocks.model, options), "\"F16\" is none of i8, f16 and f32");
  }
  {
    three_block_model blocks;
    auto options = chain_a_options(path, {{std::string(final_pass_stage_two_option::key), "YES"}});
    // The final rewrite finds nothing to repack in these blocks: the program is the plain one.
    const device_program program = build_device_program(blocks.model, options);
    EXPECT_EQ(program.steps.size(), 3u);
    EXPECT_EQ(program.sub_models.size(), 1u);
  }
}

TEST(group_chain_build_test, a_name_group_without_a_member_per_instance_fails_the_coverage_check) {
  testing::temp_directory dir;
  const std::string path = dir / "cache.xml";
  std::string text = grouped_cache_text();
  // A third name group of one member for three instances.
  const std::string end = "</entry>";
  // The text has a single closing entry tag, so the new list lands behind the a and b lists of
  // "K". Those two stay complete, which leaves the added list as the one that can fail.
  text.insert(text.find(end), "<names><op name=\"b0\"/></names>");
  std::ofstream(path) << text;
  three_block_model blocks;
  auto options = chain_a_options(path);
  EXPECT_GENERAL_ERROR(build_device_program(blocks.model, options), "an op group");
}

}  // namespace
}  // namespace inferium::plugin
