#pragma once
// Operation classes for the folding tests: an element-wise add (typed_add_op) of two inputs of one shape (f32
// and i32 on the host) and a shape-reading operation that folds to the static shape of its input.

#include <memory>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/op_type_info.hpp"

namespace inferium::graph {}
namespace inferium::testing {
using namespace inferium::graph;

class typed_add_op : public node_base {
 public:
  typed_add_op(const graph::output_port& a, const graph::output_port& b)
      : node_base(output_port_list{a, b}, 1) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("add", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    check_input_count(inputs);
    return std::make_shared<typed_add_op>(inputs[0], inputs[1]);
  }
  bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const override {
    ++evaluations;
    const core::element_type type = core::tensor_handle_element_type(inputs[0]);
    if (!(type == core::element_type_f32) && !(type == core::element_type_i32)) return false;
    core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
    const std::uint64_t n = core::tensor_handle_element_count(inputs[0]);
    if (type == core::element_type_f32) {
      add<float>(outputs[0], inputs, n, type);
    } else {
      add<std::int32_t>(outputs[0], inputs, n, type);
    }
    return true;
  }
  // f32 and i32 directly; the 16-bit floats through a promoted copy, as promotion asks of a node
  // before it copies one.
  bool has_evaluate() const override {
    const core::element_type type = input_element_type(0);
    return type == core::element_type_f32 || type == core::element_type_i32 ||
           type == core::element_type_f16 || type == core::element_type_bf16;
  }
  mutable int evaluations = 0;

 private:
  template <typename T>
  static void add(const core::tensor_handle& out, const tensor_list& in, std::uint64_t n,
                  core::element_type type) {
    const T* a = core::tensor_handle_data_as<T>(in[0], type);
    const T* b = core::tensor_handle_data_as<T>(in[1], type);
    T* o = core::tensor_handle_data_as<T>(out, type);
    for (std::uint64_t i = 0; i < n; ++i) o[i] = a[i] + b[i];
  }
};

class shape_reading_op : public node_base {
 public:
  explicit shape_reading_op(const graph::output_port& input) : node_base(output_port_list{input}, 1) {
    run_validation();
  }
  const core::type_info_record& node_type_info() const override { return shape_of_op_type_info(); }
  void validate_node() override {
    const core::partial_shape& in = input_partial_shape(0);
    set_output_type(
        0, core::element_type_i64,
        core::partial_shape_from_lengths({static_cast<std::int64_t>(core::partial_shape_static_rank(in))}));
  }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    return std::make_shared<shape_reading_op>(inputs[0]);
  }
  bool fold_constants(output_port_list& outputs, const output_port_list& /*inputs*/) override {
    const core::static_shape lengths = core::partial_shape_to_lengths(input_partial_shape(0));
    std::vector<std::int64_t> values(lengths.begin(), lengths.end());
    auto constant = make_constant_node_from_values(core::element_type_i64, {values.size()}, values);
    outputs.assign(1, constant->output_port(0));
    return true;
  }
};

}  // namespace inferium::testing
