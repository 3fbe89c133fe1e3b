/*
 * Gives graph tests nodes that do no computation and only carry types, inputs and, for state_sink,
 * a state variable. pass_op starts validation in its constructor and counts its validations, which
 * lets a test see when a node is validated again. The sinks have no outputs to type, so they do
 * not start it in theirs. state_sink joins a sink with held_state_access, through which the
 * variable it shares with the test can be read or replaced.
 */
#pragma once
// Small operation classes for the graph tests: a pass-through op over any number of inputs, a
// sink, and a sink that accesses a state variable.

#include <memory>
#include <string>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/state_variable.hpp"

namespace inferium::graph {}
namespace inferium::testing {
using namespace inferium::graph;

// One output with the element type and shape of input 0 (f32 scalar without inputs).
class pass_op : public node_base {
 public:
  explicit pass_op(const output_port_list& inputs, std::uint64_t outputs = 1) : node_base(inputs, outputs) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("pass", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    ++validations;
    for (std::uint64_t i = 0; i < output_count(); ++i) {
      if (input_count() == 0) {
        set_output_type(i, core::element_type_f32, core::partial_shape());
      } else {
        // Inputs after the first have no effect: inputs of f32 [2,3] and f32 [4] with outputs = 2
        // give two outputs of f32 [2,3].
        set_output_type(i, input_element_type(0), input_partial_shape(0));
      }
    }
  }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<pass_op>(inputs, output_count());
  }
  // Set to 0 before the constructor body runs, so the validation started there is counted too; a
  // clone begins its own count.
  int validations = 0;
};

class test_sink : public sink_node {
 public:
  explicit test_sink(const output_port_list& inputs) : sink_node(inputs, 0) {}
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("sink", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {}
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<test_sink>(inputs);
  }
};

// The state access of a test node: the variable it holds, named by the variable's identifier.
class held_state_access : public state_access_interface {
 public:
  explicit held_state_access(std::shared_ptr<state_variable> variable) : variable_(std::move(variable)) {}
  std::shared_ptr<state_variable> state_access_variable() const override { return variable_; }
  void state_access_set_variable(std::shared_ptr<state_variable> variable) override {
    variable_ = std::move(variable);
  }
  // Read from the variable on each call, so the name changes when the variable is replaced; the
  // held pointer must not be null here.
  std::string state_access_identifier() const override { return variable_->identifier; }

 protected:
  std::shared_ptr<state_variable> variable_;
};

class state_sink : public test_sink, public held_state_access {
 public:
  // The sink part is built first, so no variable is held yet while the node part is being
  // constructed.
  state_sink(const output_port_list& inputs, std::shared_ptr<state_variable> variable)
      : test_sink(inputs), held_state_access(std::move(variable)) {}
};

inline std::shared_ptr<graph_input_node> make_input(const char* shape = "[2,3]") {
  return make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
}

inline std::shared_ptr<pass_op> make_pass(const output_port_list& inputs, std::uint64_t outputs = 1) {
  return std::make_shared<pass_op>(inputs, outputs);
}

}  // namespace inferium::testing
