/*
 * Checks how a model is cut into program steps from the layer records of a cache. Each test builds
 * a small model, writes records that assign its ops to layers, and runs
 * make_program_steps_from_layers through a fixture. A connection between layers is replaced by a
 * new graph input in the reading layer and a result in the producing one, and the pair is noted in
 * step_links. Later tests cover known values that need no such connection, and records or graphs
 * that must be refused with an error naming the cause.
 */
#include "inferium/plugin/program_build/program_steps_from_layers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "inferium/graph/node_class_tests.hpp"
#include "inferium/ops/conversion/element_type_conversion_like_op.hpp"
#include "program_build_models.hpp"
#include "program_build_test_support.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::plugin {
namespace {

using build_testing::chain_model;
using build_testing::model_builder;
using build_testing::reader_names;
using build_testing::record_of;
using build_testing::strings;

// Owns everything the cut works on. The context is declared last so that it is destroyed before
// the cache, program and options it was built from. Tests may still edit `cache` between
// construction and cut(), since the context works on this same object.
struct cut_fixture {
  std::shared_ptr<graph::model> model;
  layer_cache cache;
  device_program program;
  option_set options = build_testing::make_options();
  std::unique_ptr<program_build_context> context;

  cut_fixture(std::shared_ptr<graph::model> m, layer_cache c) : model(std::move(m)), cache(std::move(c)) {
    // Created in the body, after the members it is given have been initialised.
    context = std::make_unique<program_build_context>(model, cache, program, options);
  }
  void cut() { make_program_steps_from_layers(*context); }
};

// The text of the error that `body` raises, or "" when it raises none.
template <typename Body>
std::string error_text(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(program_steps_from_layers_test, chain_of_three_layers_is_cut_and_linked) {
  chain_model chain;
  cut_fixture f(chain.model, build_testing::one_layer_per_op({"a", "b", "c"}));
  // Set after the fixture exists and expected in the steps below as work, excluded_devices and
  // kind.
  f.cache.records[1].layer_value = 0.5f;
  f.cache.records[2].excluded_devices = "GFX";
  f.cache.records[2].kind = "block";
  f.cut();
  const auto& steps = f.program.steps;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(f.program.total_size, 3u);
  // The first layer reads the model's own input; every other layer reads one graph input of its
  // own, in place of the two inputs that read the earlier layer.
  EXPECT_EQ(steps[0].parameters, (program_node_list{chain.m["x"]}));
  for (int k = 1; k < 3; ++k) {
    ASSERT_EQ(steps[k].parameters.size(), 1u);
    EXPECT_TRUE(graph::node_class_test_b(steps[k].parameters[0]));
    EXPECT_NE(steps[k].parameters[0], chain.m["x"]);
  }
  // One name per reading input: b adds a to itself, so its single new parameter is read twice.
  EXPECT_EQ(reader_names(steps[1].parameters[0]), (strings{"b", "b"}));
  EXPECT_EQ(reader_names(steps[2].parameters[0]), (strings{"c", "c"}));
  // Results: new results for a and b, the model's own result for c.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(steps[k].results.size(), 1u);
  EXPECT_EQ(steps[0].results[0]->input_source_node(0), chain.m["a"]);
  EXPECT_EQ(steps[1].results[0]->input_source_node(0), chain.m["b"]);
  // c already feeds the model's result, so that node is reused and no second one is made.
  EXPECT_EQ(steps[2].results[0], chain.m["out"]);
  EXPECT_EQ(steps[1].work, 0.5f);
  EXPECT_EQ(steps[2].excluded_devices, "GFX");
  EXPECT_EQ(steps[2].kind, "block");
  // One link per cut connection.
  ASSERT_EQ(f.context->step_links.size(), 2u);
  // The key is the reading step with its parameter; the value is the producing step with its
  // result.
  EXPECT_EQ(f.context->step_links.at({1, steps[1].parameters[0]}), (step_link_value{0, steps[0].results[0]}));
  EXPECT_EQ(f.context->step_links.at({2, steps[2].parameters[0]}), (step_link_value{1, steps[1].results[0]}));
  // Every step is a graph of its own.
  for (const auto& step : steps) {
    graph::parameter_list parameters;
    for (const auto& p : step.parameters)
      parameters.push_back(std::dynamic_pointer_cast<graph::graph_input_node>(p));
    graph::result_list results;
    for (const auto& r : step.results) results.push_back(std::dynamic_pointer_cast<graph::result_node>(r));
    auto sub = graph::model::construct_results_parameters(results, parameters);
    EXPECT_NO_THROW(sub->validate());
  }
}

TEST(program_steps_from_layers_test, conversion_of_a_graph_input_stays_in_the_layer) {
  // Both conversion classes: to a named type, and to the type of a sample input.
  for (const bool like : {false, true}) {
    model_builder m;
    auto x = m.input("x", core::element_type_f16);
    graph::node_ptr cv;
    if (like) {
      auto sample = m.constant("sample", core::element_type_f32);
      cv = std::make_shared<ops::element_type_conversion_like_op>(x->output_port(0), sample->output_port(0));
      // Built without the model builder, so the name has to be given by hand.
      cv->set_given_name("cv");
    } else {
      cv = m.convert(x, core::element_type_f32, "cv");
    }
    auto a = m.add(cv, cv, "a");
    auto b = m.add(a, cv, "b");
    m.result(b, "out");
    layer_cache cache;
    // Neither record mentions cv. The cut has to pull it into both layers by itself.
    cache.records = {record_of({"a"}, {"a"}, {"a"}), record_of({"b"}, {"b"}, {"b"})};
    cut_fixture f(m.build(), cache);
    f.cut();
    EXPECT_EQ(f.program.steps[0].parameters, (program_node_list{x})) << like;
    // b reads a of the earlier layer and the conversion of x: two parameters, one link.
    const auto& parameters = f.program.steps[1].parameters;
    ASSERT_EQ(parameters.size(), 2u) << like;
    EXPECT_EQ(f.context->step_links.size(), 1u) << like;
    // The edge from cv to b is not cut, so b keeps reading the conversion. Step 1 therefore takes
    // x itself as a parameter, and only the value of a needs a link.
    EXPECT_EQ(b->input_source_node(1), cv) << like;
    EXPECT_NE(std::find(parameters.begin(), parameters.end(), x), parameters.end()) << like;
  }
}

TEST(program_steps_from_layers_test, parameters_follow_the_names_of_the_replaced_sources) {
  model_builder m;
  auto x = m.input("x");
  auto zeta = m.add(x, x, "zeta");
  auto alpha = m.add(x, x, "alpha");
  // The read order zeta, alpha is the reverse of the name order, so the two possible parameter
  // orders can be told apart.
  auto mix = m.add(zeta, alpha, "mix");
  m.result(mix, "out");
  layer_cache cache;
  cache.records = {record_of({"zeta", "alpha"}, {"zeta", "alpha"}, {"zeta", "alpha"}),
                   record_of({"mix"}, {"mix"}, {"mix"})};
  cut_fixture f(m.build(), cache);
  f.cut();
  const auto& parameters = f.program.steps[1].parameters;
  ASSERT_EQ(parameters.size(), 2u);
  // alpha's replacement comes first although zeta is read first.
  EXPECT_EQ(mix->input_source_node(1), parameters[0]);
  EXPECT_EQ(mix->input_source_node(0), parameters[1]);
}

TEST(program_steps_from_layers_test, output_names_are_extended_by_ops_that_feed_results) {
  model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  auto b = m.add(a, a, "b");
  m.result(a, "ra");
  m.result(b, "rb");
  layer_cache cache;
  // The output names are left empty on purpose: a and b both feed results, so the cut has to add
  // both.
  cache.records = {record_of({"a"}, {}, {"a", "b"})};
  cut_fixture f(m.build(), cache);
  f.cut();
  // The extension is written back into the caller's cache, not just used for the step.
  EXPECT_EQ(f.cache.records[0].output_op_names, (strings{"a", "b"}));
  EXPECT_EQ(f.program.steps[0].results, (program_node_list{m["ra"], m["rb"]}));
}

// Gives the op's output a value known exactly (both bounds on one tensor).
void know_value(const graph::node_ptr& node) {
  auto value = testing::host_tensor<float>(core::element_type_f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  node->output_descriptor(0).set_value_tensor_1(value);
  node->output_descriptor(0).set_value_tensor_2(value);
}

// With the value of a known, nothing has to pass between the layers. Step 0 ends without results
// and is marked to be skipped, while step 1 still has the model's result to produce.
TEST(program_steps_from_layers_test, known_value_becomes_a_constant_and_the_layer_is_skipped) {
  chain_model chain({"a", "b"});
  know_value(chain.m["a"]);
  cut_fixture f(chain.model, build_testing::one_layer_per_op({"a", "b"}));
  f.cut();
  EXPECT_TRUE(f.program.steps[0].results.empty());
  EXPECT_TRUE(f.program.steps[0].skip);
  EXPECT_FALSE(f.program.steps[1].skip);
  // The later layer reads a constant holding the value: no parameter and no link.
  EXPECT_TRUE(f.program.steps[1].parameters.empty());
  EXPECT_TRUE(f.context->step_links.empty());
  const auto source = chain.m["b"]->input_source_node(0);
  ASSERT_TRUE(graph::node_class_test_a(source));
  // Both inputs of b share one constant; no second copy is made.
  EXPECT_EQ(chain.m["b"]->input_source_node(1), source);
}

TEST(program_steps_from_layers_test, layer_without_results_whose_output_stays_inside_fails) {
  chain_model chain;
  know_value(chain.m["b"]);
  layer_cache cache;
  // Layer 0 declares a as its output, but only b inside the same layer reads it, and c can take
  // the known value of b as a constant. The layer then has no result, and this time that is an
  // error rather than a skip.
  cache.records = {record_of({"a"}, {"a"}, {"a", "b"}), record_of({"c"}, {"c"}, {"c"})};
  cut_fixture f(chain.model, cache);
  const auto text = error_text([&] { f.cut(); });
  EXPECT_NE(text.find("layer 0 has no results"), std::string::npos) << text;
  // A failed cut leaves no partial steps in the program.
  EXPECT_TRUE(f.program.steps.empty());
}

TEST(program_steps_from_layers_test, malformed_records_name_the_layer_and_op) {
  struct error_case {
    layer_cache_record record;
    std::string fragment;
    // Tells the two error kinds apart: an unknown name in the op list is a plain error, but one in
    // the input-side or output-side list is std::out_of_range.
    bool out_of_range;
  };
  const std::vector<error_case> cases = {
      {record_of({"a"}, {"a"}, {"zz"}), "zz", false},
      {record_of({"zz"}, {"a"}, {"a"}), "zz", true},
      {record_of({"a"}, {"zz"}, {"a"}), "zz", true},
      {record_of({"a", "a"}, {"a"}, {"a"}), "listed twice", false},
      {record_of({"a"}, {"a"}, {"a", "a"}), "listed twice", false},
      {record_of({"x"}, {"a"}, {"a"}), "has no inputs", false},
  };
  for (const auto& c : cases) {
    // A new chain for each case, because cutting rewires the model.
    chain_model chain;
    layer_cache cache;
    cache.records = {c.record};
    cut_fixture f(chain.model, cache);
    bool range_error = false;
    std::string text;
    try {
      f.cut();
    } catch (const std::out_of_range& e) {
      range_error = true;
      text = e.what();
    } catch (const std::exception& e) {
      text = e.what();
    }
    EXPECT_NE(text.find(c.fragment), std::string::npos) << c.fragment << ": " << text;
    EXPECT_NE(text.find("layer 0"), std::string::npos) << text;
    EXPECT_EQ(range_error, c.out_of_range) << text;
    EXPECT_TRUE(f.program.steps.empty());
  }
}

TEST(program_steps_from_layers_test, output_of_a_layer_without_result_is_out_of_range) {
  // The cache skips b: the layer of c reads an output that no earlier layer gave a result.
  chain_model chain;
  // c becomes layer 1 and reads b, which belongs to no layer. The lookup of a result for b fails,
  // and the message has to name b.
  cut_fixture f(chain.model, build_testing::one_layer_per_op({"a", "c"}));
  bool range_error = false;
  std::string text;
  try {
    f.cut();
  } catch (const std::out_of_range& e) {
    range_error = true;
    text = e.what();
  }
  EXPECT_TRUE(range_error);
  EXPECT_NE(text.find("\"b\""), std::string::npos) << text;
}

TEST(program_steps_from_layers_test, two_sources_with_one_name_fail) {
  model_builder m;
  auto x = m.input("x");
  auto d1 = m.add(x, x, "d1");
  auto d2 = m.add(x, x, "d2");
  auto mix = m.add(d1, d2, "mix");
  m.result(mix, "out");
  auto model = m.build();
  // Renamed only after the model is built, so the builder sees two different names.
  d2->set_given_name("d1");
  layer_cache cache;
  cache.records = {record_of({"mix"}, {"mix"}, {"mix"})};
  cut_fixture f(model, cache);
  // Parameters are ordered by the names of their sources, so two different nodes under one name
  // have no defined order and are refused.
  EXPECT_NE(error_text([&] { f.cut(); }).find("share the name \"d1\""), std::string::npos);
}

TEST(program_steps_from_layers_test, each_output_of_a_producer_gets_its_own_input_and_link) {
  model_builder m;
  auto x = m.input("x");
  auto split = std::make_shared<testing::pass_op>(graph::output_port_list{x->output_port(0)}, 2);
  split->set_given_name("s");
  // Reads output 1 before output 0, so that ordering by output index differs from ordering by
  // first read.
  auto mix = std::make_shared<ops::element_wise_add_op>(split->output_port(1), split->output_port(0));
  mix->set_given_name("mix");
  m.result(mix, "out");
  layer_cache cache;
  cache.records = {record_of({"s"}, {"s"}, {"s"}), record_of({"mix"}, {"mix"}, {"mix"})};
  cut_fixture f(m.build(), cache);
  f.cut();
  const auto& produced = f.program.steps[0].results;
  ASSERT_EQ(produced.size(), 2u);
  // Each result is tied to one output of s: entry 0 to output 0, entry 1 to output 1.
  EXPECT_EQ(produced[0]->input_source(0).index(), 0u);
  EXPECT_EQ(produced[1]->input_source(0).index(), 1u);
  const auto& parameters = f.program.steps[1].parameters;
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_NE(parameters[0], parameters[1]);
  // Parameters follow the output order of the producer; each links to the result of its output.
  EXPECT_EQ(mix->input_source_node(1), parameters[0]);
  EXPECT_EQ(mix->input_source_node(0), parameters[1]);
  ASSERT_EQ(f.context->step_links.size(), 2u);
  EXPECT_EQ(f.context->step_links.at({1, parameters[0]}), (step_link_value{0, produced[0]}));
  EXPECT_EQ(f.context->step_links.at({1, parameters[1]}), (step_link_value{0, produced[1]}));
}

TEST(program_steps_from_layers_test, output_side_op_without_outputs_fails) {
  model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  auto out = graph::make_result_node(a->output_port(0));
  // The sink reads a but offers no output, so no result could be attached to it.
  auto sink = std::make_shared<testing::test_sink>(graph::output_port_list{a->output_port(0)});
  sink->set_given_name("snk");
  auto model =
      graph::model::construct({out}, {sink}, {std::dynamic_pointer_cast<graph::graph_input_node>(x)});
  layer_cache cache;
  // snk is a valid op of the layer; the record is wrong only in listing it on the output side.
  cache.records = {record_of({"a"}, {"snk"}, {"a", "snk"})};
  cut_fixture f(model, cache);
  const auto text = error_text([&] { f.cut(); });
  EXPECT_NE(text.find("layer 0: the output-side op \"snk\" has no outputs"), std::string::npos) << text;
}

}  // namespace
}  // namespace inferium::plugin
