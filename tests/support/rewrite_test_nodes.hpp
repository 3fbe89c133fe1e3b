/*
 * Provides graph nodes whose type record is a template argument, so one class body can stand for a
 * plain operation, one derived from it, or whatever record a test names. make_op and make_input
 * create the nodes. Both operation constructors end by running validation, which is where
 * validate_node gives the outputs their types, and cloning goes back through those constructors,
 * so a clone works out its types from its new inputs.
 */
#pragma once
// Small operation classes for the rewrite tests: an operation of any record over any inputs and
// outputs (output i copies input 0, or is an f32 scalar without inputs), and a body-owning
// operation.

#include <memory>

#include "inferium/core/type_info.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/op_base.hpp"

namespace inferium::transformations {}
namespace inferium::testing {
using namespace inferium::transformations;

using record_getter = const core::type_info_record& (*)();

inline const core::type_info_record& rewrite_plain_record() {
  static const core::type_info_record record("plain", "test1", &graph::common_op_type_info());
  return record;
}
// A class derived from `plain`.
inline const core::type_info_record& derived_plain_record() {
  // The parent is taken by calling rewrite_plain_record, so that function's static is built first,
  // whatever the order in which tests ask for the records.
  static const core::type_info_record record("derived_plain", "test1", &rewrite_plain_record());
  return record;
}

template <record_getter Record = &rewrite_plain_record>
class rewrite_test_op final : public ops::op_base {
 public:
  explicit rewrite_test_op(const graph::output_port_list& inputs, std::uint64_t outputs = 1)
      : op_base(inputs) {
    // The count must be stored before validation, since validate_node loops up to it: with outputs
    // = 3 the other order would set the type of output 0 only, from the default of 1.
    outputs_ = outputs;
    run_validation();
  }
  const core::type_info_record& node_type_info() const override { return Record(); }
  void validate_node() override {
    for (std::uint64_t i = 0; i < outputs_; ++i) {
      if (input_count() == 0) {
        set_output_type(i, core::element_type_f32, core::partial_shape());
      } else {
        set_output_type(i, input_element_type(0), input_partial_shape(0));
      }
    }
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<rewrite_test_op>(inputs, outputs_);
  }

 private:
  std::uint64_t outputs_ = 1;
};

template <record_getter Record = &rewrite_plain_record>
std::shared_ptr<rewrite_test_op<Record>> make_op(const graph::output_port_list& inputs,
                                                 std::uint64_t outputs = 1) {
  return std::make_shared<rewrite_test_op<Record>>(inputs, outputs);
}

class test_body_op final : public ops::multi_body_op_base {
 public:
  test_body_op(const graph::output_port_list& inputs, std::uint64_t bodies)
      : multi_body_op_base(inputs, bodies) {
    run_validation();
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    set_output_type(0, input_count() ? input_element_type(0) : core::element_type_f32,
                    input_count() ? input_partial_shape(0) : core::partial_shape());
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    // Only the inputs and the number of bodies pass to the clone; the contents of the bodies are
    // not handed over here.
    return std::make_shared<test_body_op>(inputs, body_count());
  }
};

inline std::shared_ptr<graph::graph_input_node> make_input(const core::partial_shape& shape,
                                                           core::element_type type = core::element_type_f32) {
  return graph::make_graph_input_node(type, shape);
}

}  // namespace inferium::testing
