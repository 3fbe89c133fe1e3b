#pragma once
// Models, option sets and layer caches for the tests of the program build: a chain of additions
// (one layer each), option sets on the program options, and hand-written cache records.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/layer_cache.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::plugin::build_testing {

using transformations::layer_testing::model_builder;
using strings = std::vector<std::string>;

inline option_set make_options(const std::map<std::string, std::string>& values = {}) {
  auto registry = std::make_shared<option_registry>();
  register_program_options(*registry);
  // The model dump switch has no descriptor among the program options; tests register it to set it.
  register_option<dump_model_xml_option>(*registry);
  option_set set(registry);
  option_text_map texts(values.begin(), values.end());
  if (!texts.empty()) set.apply_string_map(texts, option_mode::compile_time);
  return set;
}

// x -> a -> b -> c -> out, each an addition of the previous output to itself.
struct chain_model {
  model_builder m;
  std::shared_ptr<graph::model> model;
  explicit chain_model(const strings& names = {"a", "b", "c"}) {
    graph::node_ptr last = m.input("x");
    for (const auto& n : names) last = m.add(last, last, n);
    m.result(last, "out");
    model = m.build();
  }
};

inline layer_cache_record record_of(strings inputs, strings outputs, strings ops, std::string key = {}) {
  layer_cache_record record;
  record.input_op_names = std::move(inputs);
  record.output_op_names = std::move(outputs);
  record.layer_op_names = std::move(ops);
  record.group_key = std::move(key);
  return record;
}

// One record per op of the chain: the op is its layer's input-side, output-side and only op.
inline layer_cache one_layer_per_op(const strings& names, const std::string& key = {}) {
  layer_cache cache;
  cache.total_value = 3.0f;
  for (const auto& n : names) cache.records.push_back(record_of({n}, {n}, {n}, key));
  return cache;
}

// The names of the ops that read a node's output 0, sorted.
inline strings reader_names(const graph::node_ptr& node) {
  strings names;
  for (const auto& target : node->output_target_inputs(0)) names.push_back(target.node()->given_name());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace inferium::plugin::build_testing
