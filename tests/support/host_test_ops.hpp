#pragma once
// Operation classes with host evaluation and attributes for the editing, evaluation, reshape and
// equivalence tests: an element-wise f32 add, a scale by an attribute, an op with two outputs,
// an op whose evaluation fails, and a state-reading op.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/state_variable.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {}
namespace inferium::testing {
using namespace inferium::graph;

inline core::tensor_handle make_f32_tensor(const core::static_shape& shape,
                                           const std::vector<float>& values) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), values.data(), values.size() * sizeof(float));
  return t;
}

inline std::vector<float> read_f32(const core::tensor_handle& t) {
  const float* data = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(data, data + core::tensor_handle_element_count(t));
}

// Writes outputs[i] (allocating it when empty) with the shape of input 0.
inline float* prepare_output(tensor_list& outputs, std::size_t i, const core::tensor_handle& like) {
  if (outputs.size() <= i) outputs.resize(i + 1);
  if (core::handle_is_null(outputs[i])) {
    outputs[i] = core::tensor_handle_allocate(core::element_type_f32, core::tensor_handle_shape(like),
                                              core::make_default_allocator());
  } else {
    core::tensor_handle_set_shape(outputs[i], core::tensor_handle_shape(like));
  }
  return static_cast<float*>(core::tensor_handle_data(outputs[i]));
}

// Base of the f32 element-wise test ops: output shapes follow input 0; every evaluation counts.
class f32_op : public node_base {
 public:
  f32_op(const output_port_list& inputs, std::uint64_t outputs) : node_base(inputs, outputs) {}
  void validate_node() override {
    for (std::uint64_t i = 0; i < output_count(); ++i) {
      set_output_type(i, core::element_type_f32,
                      input_count() ? input_partial_shape(0) : core::partial_shape());
    }
  }
  mutable std::atomic<int> evaluations{0};
};

// An operation of type `Name` ("test1") that passes its one input through; its host evaluation is
// the copy. Tests give such an operation a kernel of their own, to watch or hold the runs.
template <const char* Name>
class pass_through_op : public f32_op {
 public:
  explicit pass_through_op(const output_port_list& inputs) : f32_op(inputs, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record(Name, "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<pass_through_op>(inputs);
  }
  bool has_evaluate() const override { return true; }
  bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const override {
    const std::vector<float> in = read_f32(inputs.at(0));
    float* out = prepare_output(outputs, 0, inputs[0]);
    std::copy(in.begin(), in.end(), out);
    return true;
  }
};

class add_op : public f32_op {
 public:
  explicit add_op(const output_port_list& inputs) : f32_op(inputs, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("add", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<add_op>(inputs);
  }
  bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const override {
    ++evaluations;
    const std::vector<float> a = read_f32(inputs.at(0));
    const std::vector<float> b = read_f32(inputs.at(1));
    float* out = prepare_output(outputs, 0, inputs[0]);
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    return true;
  }
};

// Multiplies by `factor`; `tag` is a text attribute, `axes` a list, `weights` a float list.
class scale_op : public f32_op {
 public:
  scale_op(const output_port_list& inputs, std::int64_t factor, std::string tag = "t")
      : f32_op(inputs, 1), factor(factor), tag(std::move(tag)) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("scale", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    auto copy = std::make_shared<scale_op>(inputs, factor, tag);
    copy->weights = weights;
    return copy;
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const override {
    ++evaluations;
    const std::vector<float> a = read_f32(inputs.at(0));
    float* out = prepare_output(outputs, 0, inputs[0]);
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * static_cast<float>(factor);
    return true;
  }
  std::int64_t factor;
  std::string tag;
  std::vector<float> weights;
};

// Two outputs: input 0 + 1 and input 0 - 1 (element-wise).
class split_op : public f32_op {
 public:
  explicit split_op(const output_port_list& inputs) : f32_op(inputs, 2) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("split", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<split_op>(inputs);
  }
  bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const override {
    ++evaluations;
    const std::vector<float> a = read_f32(inputs.at(0));
    float* plus = prepare_output(outputs, 0, inputs[0]);
    float* minus = prepare_output(outputs, 1, inputs[0]);
    for (std::size_t i = 0; i < a.size(); ++i) {
      plus[i] = a[i] + 1.0f;
      minus[i] = a[i] - 1.0f;
    }
    return true;
  }
};

// Host evaluation always reports failure.
class failing_op : public f32_op {
 public:
  explicit failing_op(const output_port_list& inputs) : f32_op(inputs, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("failing", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<failing_op>(inputs);
  }
};

// Accepts only inputs of rank 2.
class rank_two_op : public f32_op {
 public:
  explicit rank_two_op(const output_port_list& inputs) : f32_op(inputs, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("rank_two", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    INFERIUM_NODE_CHECK(*this,
                        core::partial_shape_rank_is_static(input_partial_shape(0)) &&
                            core::partial_shape_static_rank(input_partial_shape(0)) == 2,
                        "rank 2 input expected");
    f32_op::validate_node();
  }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<rank_two_op>(inputs);
  }
};

// Reads a state variable: its output has the variable's type and shape.
class state_read_op : public node_base, public held_state_access {
 public:
  explicit state_read_op(std::shared_ptr<state_variable> variable) : held_state_access(std::move(variable)) {
    set_output_count(1);
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("state_read", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, variable_->type, variable_->shape); }
  node_ptr clone_on_inputs(const output_port_list&) const override {
    return std::make_shared<state_read_op>(variable_);
  }
};

// A sink without outputs whose evaluation keeps a copy of its input's values.
class recording_sink : public sink_node {
 public:
  explicit recording_sink(const output_port_list& inputs) : sink_node(inputs, 0) {}
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("recording_sink", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {}
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<recording_sink>(inputs);
  }
  bool evaluate_on_host(tensor_list&, const tensor_list& inputs) const override {
    recorded = read_f32(inputs.at(0));
    return true;
  }
  mutable std::vector<float> recorded;
};

inline bool scale_op::visit_attributes(core::attribute_visitor& visitor) {
  core::visit_int64_field(visitor, "factor", factor);
  core::visit_text_field(visitor, "tag", tag);
  core::visit_value_field(visitor, "weights", weights);
  return true;
}

}  // namespace inferium::testing
