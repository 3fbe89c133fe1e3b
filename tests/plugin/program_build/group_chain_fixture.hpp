#pragma once
// A build context with one group "K" whose instances the test builds: one program step and one
// instance model per instance, and an empty group map entry for "K".

#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "program_build_models.hpp"

namespace inferium::plugin::build_testing {

struct group_fixture {
  chain_model chain;
  layer_cache cache;
  device_program program;
  option_set options;
  program_build_context context;

  explicit group_fixture(std::size_t instances, const std::map<std::string, std::string>& values = {})
      : options(make_options(values)), context(chain.model, cache, program, options) {
    program.steps.resize(instances);
    context.groups.insert(make_group_entry("K"));
    for (auto& step : program.steps) {
      step.group_key = "K";
      group().steps.push_back(&step);
    }
    cache.groups["K"];
  }
  program_group& group() { return context.groups.at("K"); }
  layer_group_entry& entry() { return cache.groups.at("K"); }
  // Instance i's model from its builder; the step's inputs and results are the model's.
  void set_instance(std::size_t i, const std::shared_ptr<graph::model>& model) {
    if (group().instance_models.size() <= i) group().instance_models.resize(i + 1);
    group().instance_models[i] = model;
    program.steps[i].parameters.assign(model->parameters().begin(), model->parameters().end());
    program.steps[i].results.assign(model->results().begin(), model->results().end());
  }
};

inline graph::node_ptr float_constant(const std::string& name, const core::static_shape& shape,
                                      const std::vector<float>& values) {
  auto c = graph::make_constant_node_from_values<float>(core::element_type_f32, shape, values);
  c->set_given_name(name);
  return c;
}

}  // namespace inferium::plugin::build_testing
