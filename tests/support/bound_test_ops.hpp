/*
 * Supplies the parts from which a test builds a small graph with value bounds known in advance.
 * Sources come from bounded_input, whose output carries a lower and an upper tensor, or from
 * i32_constant; scripted_op consumes their ports and answers evaluation and bound queries with the
 * test's own functions. A test assigns the bound rules after construction, reads the evaluation
 * counter afterwards, and copies results out with tensor_values.
 */
#pragma once
// Operation classes for the bound tests: an operation whose host evaluation, bound rules and
// record are given as functions, and helpers for tensors of 32-bit integers.

#include <functional>
#include <memory>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/op_type_info.hpp"

namespace inferium::ops {}
namespace inferium::testing {
using namespace inferium::ops;

using evaluate_function = std::function<bool(graph::tensor_list&, const graph::tensor_list&)>;
using bound_function = std::function<bool(const graph::node_base&, graph::tensor_list&)>;

// Outputs with the element type and shape of input 0; host evaluation, bound rules and class record
// as given (the node defaults where no function is given).
class scripted_op : public graph::node_base {
 public:
  // The record is kept as a bare pointer and handed on to clones, so it must outlive them all;
  // null selects the class's own record.
  scripted_op(const graph::output_port_list& inputs, evaluate_function evaluate,
              const core::type_info_record* record = nullptr, std::uint64_t outputs = 1)
      : graph::node_base(inputs, outputs), evaluate_(std::move(evaluate)), record_(record) {
    // Virtual calls made from the base constructor would not reach this class's validate_node, so
    // validation is started here.
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("scripted", "test1", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return record_ ? *record_ : type_info(); }
  void validate_node() override {
    for (std::uint64_t k = 0; k < output_count(); ++k) {
      // Without inputs there is no input 0 to copy from, so a source op declares i32 outputs.
      if (input_count() == 0) {
        set_output_type(k, core::element_type_i32, core::partial_shape());
      } else {
        set_output_type(k, input_element_type(0), input_partial_shape(0));
      }
    }
  }
  // The clone keeps the evaluation function, record and output count, but not lower or upper, and
  // its evaluations start at 0.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<scripted_op>(inputs, evaluate_, record_, output_count());
  }
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override {
    // Counted before the function is checked, so an attempt that returns false, even for lack of a
    // function, still counts.
    ++evaluations;
    return evaluate_ && evaluate_(outputs, inputs);
  }
  // A given rule replaces the default entirely: when it returns false, the base class is not
  // tried.
  bool compute_lower_values(graph::tensor_list& outputs) const override {
    return lower ? lower(*this, outputs) : graph::node_base::compute_lower_values(outputs);
  }
  bool compute_upper_values(graph::tensor_list& outputs) const override {
    return upper ? upper(*this, outputs) : graph::node_base::compute_upper_values(outputs);
  }
  bound_function lower;
  bound_function upper;
  mutable int evaluations = 0;

 private:
  evaluate_function evaluate_;
  const core::type_info_record* record_;
};

inline core::tensor_handle i32_tensor(const std::vector<std::int32_t>& values,
                                      core::static_shape shape = {}) {
  // Three values without a shape give {3} and none give {0}, while a single value stays a scalar.
  // A given shape must have room for all the values.
  if (shape.empty() && values.size() != 1) shape = {values.size()};
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_i32, shape, core::make_default_allocator());
  auto* data = core::tensor_handle_data_as<std::int32_t>(t, core::element_type_i32);
  for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i];
  return t;
}

// T is not checked against the tensor's element type, so the caller must name the matching one.
template <typename T = std::int32_t>
std::vector<T> tensor_values(const core::tensor_handle& t) {
  const auto* data = static_cast<const T*>(core::tensor_handle_data(t));
  return std::vector<T>(data, data + core::tensor_handle_element_count(t));
}

// One value gives shape {1} here, not the scalar that i32_tensor makes by default.
inline std::shared_ptr<graph::constant_node> i32_constant(const std::vector<std::int32_t>& values) {
  return graph::make_constant_node_from_values<std::int32_t>(core::element_type_i32, {values.size()}, values);
}

// Element-wise functions of i32 tensors of one shape, as host evaluations.
inline evaluate_function i32_elementwise(std::function<std::int32_t(const std::vector<std::int32_t>&)> f) {
  return [f](graph::tensor_list& outputs, const graph::tensor_list& inputs) {
    if (inputs.empty()) return false;
    for (const core::tensor_handle& in : inputs) {
      if (!(core::tensor_handle_element_type(in) == core::element_type_i32)) return false;
    }
    // Input 0 sets the output's shape and the loop's length, so a one-element input meant to be
    // repeated belongs after it.
    core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
    auto* out = core::tensor_handle_data_as<std::int32_t>(outputs[0], core::element_type_i32);
    for (std::uint64_t e = 0; e < core::tensor_handle_element_count(inputs[0]); ++e) {
      std::vector<std::int32_t> args;
      for (const core::tensor_handle& in : inputs) {
        const auto* d = core::tensor_handle_data_as<const std::int32_t>(in, core::element_type_i32);
        // A one-element input is reused at each position: {1, 2, 3} with {10} calls f on (1, 10),
        // (2, 10) and (3, 10).
        args.push_back(d[core::tensor_handle_element_count(in) == 1 ? 0 : e]);
      }
      out[e] = f(args);
    }
    return true;
  };
}

// An i32 graph input of the given length whose output carries the given bounds.
inline std::shared_ptr<graph::graph_input_node> bounded_input(const std::vector<std::int32_t>& lower,
                                                              const std::vector<std::int32_t>& upper) {
  auto input = graph::make_graph_input_node(
      core::element_type_i32, core::partial_shape_from_lengths({static_cast<std::int64_t>(lower.size())}));
  // The explicit shape keeps a single bound at {1}, matching the declared input. Both vectors need
  // the same length, since the input's shape comes from lower alone.
  input->output_descriptor(0).set_value_tensor_1(i32_tensor(lower, {lower.size()}));
  input->output_descriptor(0).set_value_tensor_2(i32_tensor(upper, {upper.size()}));
  return input;
}

}  // namespace inferium::testing
