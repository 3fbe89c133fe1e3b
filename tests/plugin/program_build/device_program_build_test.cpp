/*
 * Builds device programs from a small chain model and checks how a layer cache file shapes them:
 * the number of steps, the links between them, the totals and the sub-models. Most tests write a
 * cache as XML, point the options at it, call build_device_program and inspect the result by node
 * identity or op name. One test lets the build compute the layers itself and compares that program
 * with those read from files. The last one bypasses the build and calls link_program_steps on a
 * context filled by hand.
 */
#include "inferium/plugin/program_build/device_program_build.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../../support/temp_directory.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/plugin/program_build/group_models.hpp"
#include "inferium/plugin/program_build/layer_cache.hpp"
#include "program_build_models.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::plugin {
namespace {

using build_testing::chain_model;
using build_testing::make_options;
using build_testing::strings;
using testing::temp_directory;

using link_map = std::map<program_port, program_port>;

// The temporary stream is closed at the end of the statement, so the text is on disk when the
// function returns. An existing file is replaced, but the folder has to exist.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A hand-written cache of the chain x -> a -> b -> c -> out, one layer per op.
std::string three_layer_cache_text(const std::string& group_attributes = {}, const std::string& groups = {}) {
  // The attributes are pasted directly after value="1", so a non-empty argument must begin with a
  // space. The groups element goes between the end of the layers and the end of the cache.
  return "<layer_cache value=\"3\">\n"
         "  <layers>\n"
         "    <layer id=\"0\" value=\"1\"" +
         group_attributes +
         "><input name=\"a\"/><output name=\"a\"/><op name=\"a\"/></layer>\n"
         "    <layer id=\"1\" value=\"1\"" +
         group_attributes +
         "><input name=\"b\"/><output name=\"b\"/><op name=\"b\"/></layer>\n"
         "    <layer id=\"2\" value=\"1\"" +
         group_attributes +
         "><input name=\"c\"/><output name=\"c\"/><op name=\"c\"/></layer>\n"
         "  </layers>\n" +
         groups + "</layer_cache>\n";
}

// The map is taken by value so that the cache path can be added to the caller's switches; it
// replaces a path given there.
option_set options_reading(const std::string& path, std::map<std::string, std::string> more = {}) {
  more[std::string(layer_cache_input_path_option::key)] = path;
  return make_options(more);
}

// The text of the error that `body` raises, or "" when it raises none.
template <typename Body>
std::string error_text(Body&& body) {
  // Exceptions not derived from std::exception pass through to gtest.
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(device_program_build_test, hand_written_cache_gives_three_linked_steps) {
  temp_directory dir;
  const auto path = dir / "cache.xml";
  write_text(path, three_layer_cache_text());
  // xmllint exits with 0 when the file is well-formed, so a slip in the text above shows up here
  // and not as a puzzling build error. The tool has to be installed.
  ASSERT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
  chain_model chain;
  auto options = options_reading(path);
  const device_program program = build_device_program(chain.model, options);
  ASSERT_EQ(program.steps.size(), 3u);
  // A link maps a consumer port to its producer port, each written as step and index: parameter 0
  // of step 1 is fed by result 0 of step 0. The input of step 0 comes from outside the program, so
  // it has no entry.
  EXPECT_EQ(program.links, (link_map{{{1, 0}, {0, 0}}, {{2, 0}, {1, 0}}}));
  EXPECT_EQ(program.total_size, 3u);
  EXPECT_EQ(program.total_work, 3.0f);
  EXPECT_TRUE(program.sub_models.empty());
  // The first and last steps keep the model's own input and result nodes. The step in between gets
  // a result of its own, which is why it is identified by the op feeding it.
  EXPECT_EQ(program.steps[0].parameters, (program_node_list{chain.m["x"]}));
  EXPECT_EQ(program.steps[2].results, (program_node_list{chain.m["out"]}));
  EXPECT_EQ(program.steps[1].results[0]->input_source_node(0), chain.m["b"]);
}

TEST(device_program_build_test, empty_or_missing_cache_gives_one_step) {
  temp_directory dir;
  const auto empty = dir / "empty.xml";
  write_text(empty, "<layer_cache value=\"2\"><layers/></layer_cache>\n");
  // A cache without layers and a cache file that does not exist lead to the same program: one step
  // that covers the whole model. Switching the first chain on changes nothing about that.
  for (const auto& path : {empty, dir / "missing.xml"}) {
    chain_model chain;
    auto options = options_reading(path, {{std::string(build_chain_a_option::key), "YES"}});
    const device_program program = build_device_program(chain.model, options);
    ASSERT_EQ(program.steps.size(), 1u) << path;
    EXPECT_EQ(program.steps[0].parameters, (program_node_list{chain.m["x"]}));
    EXPECT_EQ(program.steps[0].results, (program_node_list{chain.m["out"]}));
    EXPECT_TRUE(program.steps[0].extra_nodes.empty());
    EXPECT_TRUE(program.steps[0].sub_model_name.empty());
    EXPECT_TRUE(program.links.empty());
    EXPECT_TRUE(program.sub_models.empty());
    // The totals stay at zero even though the file without layers states a cache value of 2.
    EXPECT_EQ(program.total_size, 0u);
    EXPECT_EQ(program.total_work, 0.0f);
    // Nothing was cut.
    EXPECT_EQ(chain.m["b"]->input_source_node(0), chain.m["a"]);
  }
}

TEST(device_program_build_test, one_step_program_keeps_the_second_node_list) {
  chain_model chain;
  // The sink hangs on a's output and is not among the results, so it reaches the step through the
  // model's second node list alone.
  auto sink = std::make_shared<testing::test_sink>(graph::output_port_list{chain.m["a"]->output_port(0)});
  auto model = graph::model::construct(chain.model->results(), {sink}, chain.model->parameters());
  temp_directory dir;
  auto options = options_reading(dir / "missing.xml");
  const device_program program = build_device_program(model, options);
  ASSERT_EQ(program.steps.size(), 1u);
  EXPECT_EQ(program.steps[0].extra_nodes, (program_node_list{sink}));
}

// What a step is made of, told by names of the model's ops (new graph inputs and results have
// generated names that differ between two builds).
struct step_shape {
  // Names of the ops that read the step's parameters, joined over all parameters in order.
  strings parameter_readers;
  // Names of the ops that feed the step's results, one for each result.
  strings result_sources;
  std::uint64_t size;
  bool skip;
  // The defaulted comparison covers all four members, so a field added here takes part in the
  // check at once.
  bool operator==(const step_shape&) const = default;
};

std::vector<step_shape> shapes_of(const device_program& program) {
  std::vector<step_shape> shapes;
  for (const auto& step : program.steps) {
    step_shape shape{{}, {}, step.size, step.skip};
    for (const auto& p : step.parameters) {
      for (const auto& name : build_testing::reader_names(p)) shape.parameter_readers.push_back(name);
    }
    for (const auto& r : step.results) shape.result_sources.push_back(r->input_source_node(0)->given_name());
    shapes.push_back(shape);
  }
  return shapes;
}

TEST(device_program_build_test, computed_records_give_the_steps_of_the_written_cache) {
  temp_directory dir;
  const auto written = dir / "computed.xml";
  chain_model computed_chain;
  // In this mode the layers are computed, no input cache being given, and the output path makes
  // the build write them to a file that the second half of the test reads back.
  auto computed_options = make_options({{std::string(layer_group_mode_option::key), "SIZE"},
                                        {std::string(layer_cache_output_path_option::key), written}});
  const device_program computed = build_device_program(computed_chain.model, computed_options);
  ASSERT_EQ(computed.steps.size(), 3u);
  // The work total is 1 here, while the first test gets 3 from the hand-written cache. It is
  // therefore left out of the comparison below, which looks at step shapes and links.
  EXPECT_EQ(computed.total_work, 1.0f);
  ASSERT_EQ(std::system(("xmllint --noout " + written).c_str()), 0);

  // The same steps from the file the computation wrote, and from the hand-written cache.
  const auto hand = dir / "hand.xml";
  write_text(hand, three_layer_cache_text());
  for (const auto& path : {written, hand}) {
    // Each build gets a new chain because building can cut the graph it is given, and a chain
    // already cut would no longer match the op names in the cache.
    chain_model chain;
    auto options = options_reading(path);
    const device_program program = build_device_program(chain.model, options);
    EXPECT_EQ(shapes_of(program), shapes_of(computed)) << path;
    EXPECT_EQ(program.links, computed.links) << path;
  }
}

TEST(device_program_build_test, malformed_caches_fail_naming_the_entry) {
  struct error_case {
    std::string layers;
    std::string fragment;
  };
  // In order: an op and an input that the model does not have, an op repeated within one layer,
  // the op b that belongs to no layer, a value with a trailing letter, and an input without a
  // name.
  const std::vector<error_case> cases = {
      {"<layer value=\"1\"><input name=\"a\"/><output name=\"a\"/><op name=\"zz\"/></layer>", "\"zz\""},
      {"<layer value=\"1\"><input name=\"qq\"/><output name=\"a\"/><op name=\"a\"/></layer>", "\"qq\""},
      {"<layer value=\"1\"><input name=\"a\"/><output name=\"a\"/><op name=\"a\"/><op name=\"a\"/></layer>",
       "listed twice"},
      {"<layer value=\"1\"><input name=\"a\"/><output name=\"a\"/><op name=\"a\"/></layer>"
       "<layer value=\"1\"><input name=\"c\"/><output name=\"c\"/><op name=\"c\"/></layer>",
       "\"b\""},
      {"<layer value=\"1.5x\"><input name=\"a\"/><output name=\"a\"/><op name=\"a\"/></layer>", "value"},
      {"<layer value=\"1\"><input/><output name=\"a\"/><op name=\"a\"/></layer>", "input"},
  };
  temp_directory dir;
  for (const auto& c : cases) {
    const auto path = dir / "bad.xml";
    write_text(path, "<layer_cache value=\"1\"><layers>" + c.layers + "</layers></layer_cache>");
    chain_model chain;
    auto options = options_reading(path);
    const auto text = error_text([&] { build_device_program(chain.model, options); });
    // When no error is raised the text is empty and contains no fragment, so a build that wrongly
    // succeeds fails this check as well.
    EXPECT_NE(text.find(c.fragment), std::string::npos) << c.layers << "\nerror: " << text;
  }
}

TEST(device_program_build_test, chains_run_only_with_a_group_map) {
  temp_directory dir;
  const auto grouped = dir / "grouped.xml";
  // Each layer carries the group K, and the group section lists a, b and c under the same id,
  // which is what gives the chains a group map to work on.
  write_text(grouped,
             three_layer_cache_text(" group=\"K\"",
                                    "  <group><entry id=\"K\"><names><op name=\"a\"/><op name=\"b\"/>"
                                    "<op name=\"c\"/></names></entry></group>\n"));
  const std::string on = "YES";
  const std::string a_key(build_chain_a_option::key);
  const std::string b_key(build_chain_b_option::key);
  struct chain_case {
    std::map<std::string, std::string> switches;
    // The sub-model of the first step after the build; empty: no chain ran.
    std::string sub_model;
  };
  // With both switches on the outcome is that of the first chain alone. The second chain by itself
  // names its sub-models by key, suffix and a counter, starting from 0.
  const std::vector<chain_case> cases = {
      {{}, ""},
      {{{a_key, on}}, "K"},
      {{{a_key, on}, {b_key, on}}, "K"},
      {{{b_key, on}}, std::string("K") + group_counter_suffix + "0"},
  };
  for (const auto& c : cases) {
    chain_model chain;
    auto options = options_reading(grouped, c.switches);
    // Wrapping the build turns an exception into text, so the check after it reports the message
    // and the loop goes on with the next case.
    const auto text = error_text([&] {
      const auto program = build_device_program(chain.model, options);
      EXPECT_EQ(program.steps.size(), 3u);
      // A chain that ran empties the step's group key and fills in its sub-model name; without a
      // chain it is the other way round.
      EXPECT_EQ(program.steps[0].group_key, c.sub_model.empty() ? "K" : "");
      EXPECT_EQ(program.steps[0].sub_model_name, c.sub_model);
      // The first chain shares one sub-model among the three steps; the second makes one per step.
      EXPECT_EQ(program.sub_models.size(), c.sub_model.empty() ? 0u : c.sub_model == "K" ? 1u : 3u);
    });
    EXPECT_EQ(text, "");
  }
  // Without a group map no chain runs, whatever the switches say.
  const auto plain = dir / "plain.xml";
  write_text(plain, three_layer_cache_text());
  chain_model chain;
  auto options = options_reading(plain, {{a_key, on}, {b_key, on}});
  EXPECT_EQ(build_device_program(chain.model, options).steps.size(), 3u);
}

TEST(device_program_build_test, generated_layer_names_fill_the_group_map) {
  temp_directory dir;
  const auto path = dir / "cache.xml";
  write_text(path, three_layer_cache_text());
  // The cache file has no group attributes, so the keys seen in the second round can come from
  // nowhere but the switched-on stage. The first round shows that they stay empty without it.
  for (const bool names_on : {false, true}) {
    chain_model chain;
    std::map<std::string, std::string> more;
    if (names_on) more[std::string(pre_build_stage_option::key)] = "YES";
    auto options = options_reading(path, more);
    const auto program = build_device_program(chain.model, options);
    ASSERT_EQ(program.steps.size(), 3u);
    for (const auto& step : program.steps) {
      EXPECT_EQ(step.group_key.empty(), !names_on);
      EXPECT_EQ(step.weights_flag, names_on);
    }
    if (names_on) {
      // Steps 0 and 1 hold different ops and must not end up with the same generated key.
      EXPECT_NE(program.steps[0].group_key, program.steps[1].group_key);
    }
  }
}

TEST(device_program_build_test, model_dump_uses_one_safe_file_name) {
  temp_directory dir;
  const auto cache = dir / "cache.xml";
  write_text(cache, three_layer_cache_text());
  std::filesystem::create_directory(dir / "work");
  const auto before = std::filesystem::current_path();
  // Working one level below the temporary folder gives the name "../up/name" a place to go: taken
  // literally it would lead to dir / "up", which the last check expects to be absent.
  std::filesystem::current_path(dir / "work");
  chain_model chain;
  graph::model& model = *chain.model;
  // The dump must not leave the working folder, whatever the model's name.
  auto renamed =
      graph::model::construct_results_parameters(model.results(), model.parameters(), "../up/name");
  EXPECT_EQ(model_dump_file_name(*renamed), ".._up_name.xml");
  auto options = options_reading(cache, {{std::string(dump_model_xml_option::key), "YES"}});
  EXPECT_EQ(build_device_program(renamed, options).steps.size(), 3u);
  // The path is relative, so the lookup has to happen before the working folder is put back, and
  // its outcome is kept for the check that follows.
  const bool written = std::filesystem::exists(".._up_name.xml");
  std::filesystem::current_path(before);
  EXPECT_TRUE(written);
  EXPECT_FALSE(std::filesystem::exists(dir / "up"));
}

TEST(device_program_build_test, links_through_sub_models_and_unknown_nodes) {
  chain_model chain;
  layer_cache cache;
  device_program program;
  auto options = make_options();
  std::shared_ptr<graph::model> model = chain.model;
  program_build_context context(model, cache, program, options);
  // Step 0 runs without sub-model, step 1 runs the sub-model "S" whose parameter is linked directly.
  program.steps.resize(2);
  program.steps[0].results = {chain.m["out"]};
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  auto other = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  // The parameter order of the sub-model decides the port: other is 0 and input is 1. The expected
  // link therefore ends at {1, 1}.
  auto sub = graph::model::construct_results_parameters(
      {graph::make_result_node(
          ops::make_element_wise_add_op(other->output_port(0), input->output_port(0))->output_port(0))},
      {other, input});
  program.steps[1].sub_model_name = "S";
  program.sub_models["S"].model = sub;
  context.chain_kind = chain_b_kind;
  // The key is the consuming step with the node it reads, the value the producing step with its
  // result node. Linking turns both nodes into indices.
  context.step_links[{1, input}] = {0, chain.m["out"]};
  link_program_steps(context);
  EXPECT_EQ(program.links, (link_map{{{1, 1}, {0, 0}}}));

  // A consumer the step does not have, and a producer it does not have.
  context.step_links.clear();
  // Step 0 has neither parameters nor a sub-model, so the node cannot be found there.
  context.step_links[{0, input}] = {0, chain.m["out"]};
  EXPECT_NE(error_text([&] { link_program_steps(context); }).find("has no parameter"), std::string::npos);
  context.step_links.clear();
  // The model's input x is not among the results of step 0, and the error names it.
  context.step_links[{1, input}] = {0, chain.m["x"]};
  EXPECT_NE(error_text([&] { link_program_steps(context); }).find("has no result \"x\""), std::string::npos);
  // Chain A maps the node through the group's matches; a missing group is std::out_of_range.
  context.chain_kind = chain_a_kind;
  context.step_links.clear();
  context.step_links[{1, input}] = {0, chain.m["out"]};
  EXPECT_THROW(link_program_steps(context), std::out_of_range);
  context.groups.insert(make_group_entry("S"));
  // The step's node stands for the group's node other, so the lookup finds index 0 and the link
  // ends at {1, 0}, where the second chain gave {1, 1} for the same node.
  context.groups.at("S").input_matches[make_step_node_key(&program.steps[1], input.get())] = other;
  // The links are emptied first, as the entry from the first call would otherwise still be in the
  // map being compared.
  program.links.clear();
  link_program_steps(context);
  EXPECT_EQ(program.links, (link_map{{{1, 0}, {0, 0}}}));
}

}  // namespace
}  // namespace inferium::plugin
