/*
 * The class passes back exactly what its constructor was given, so a test controls each answer a
 * request gets from its model.
 */
#pragma once
// An executable model for the request tests: the ports of a graph model, a compiled graph and
// the model's option values.

#include <memory>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/level_zero/device_executable_model.hpp"

namespace inferium::level_zero::testing_support {

class test_executable_model final : public device_executable_model {
 public:
  test_executable_model(std::shared_ptr<graph::model> m, std::shared_ptr<compiled_graph_base> graph,
                        request_options options = {})
      : model_(std::move(m)), graph_(std::move(graph)), options_(std::move(options)) {
    // A null model is allowed and leaves both port lists empty. The test is on model_ because m
    // has already been moved from.
    if (model_) {
      inputs_ = model_->inputs_const();
      outputs_ = model_->outputs_const();
    }
  }
  const std::vector<graph::const_output_port>& outputs() const override { return outputs_; }
  const std::vector<graph::const_output_port>& inputs() const override { return inputs_; }
  std::shared_ptr<compiled_graph_base> compiled_graph() const override { return graph_; }
  const request_options& model_options() const override { return options_; }

  // These members are public, but the port lists are filled once in the constructor: assigning
  // another model_ later does not change what inputs() and outputs() return.
  std::shared_ptr<graph::model> model_;
  std::shared_ptr<compiled_graph_base> graph_;
  request_options options_;
  std::vector<graph::const_output_port> inputs_;
  std::vector<graph::const_output_port> outputs_;
};

}  // namespace inferium::level_zero::testing_support
