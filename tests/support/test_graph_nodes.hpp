#pragma once
// Operation classes for the step and matching tests: a generic op over any number of inputs whose
// record is given per class, so that derived classes, commutative classes and several outputs can
// be built in a few lines, and a model builder.

#include <memory>
#include <string>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::transformations {}
namespace inferium::testing {
using namespace inferium::transformations;

// Output i has the element type and shape of input 0 (f32 scalar without inputs).
template <const core::type_info_record& (*Record)()>
class test_op : public graph::node_base {
 public:
  explicit test_op(const graph::output_port_list& inputs, std::uint64_t outputs = 1)
      : node_base(inputs, outputs) {
    run_validation();
  }
  static const core::type_info_record& type_info() { return Record(); }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    for (std::uint64_t i = 0; i < output_count(); ++i) {
      if (input_count() == 0) {
        set_output_type(i, core::element_type_f32, core::partial_shape());
      } else {
        set_output_type(i, input_element_type(0), input_partial_shape(0));
      }
    }
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<test_op>(inputs, output_count());
  }
};

inline const core::type_info_record& plain_record() {
  static const core::type_info_record record("plain", "test1", &graph::common_op_type_info());
  return record;
}
// A class derived from plain.
inline const core::type_info_record& derived_record() {
  static const core::type_info_record record("derived", "test1", &plain_record());
  return record;
}
inline const core::type_info_record& other_record() {
  static const core::type_info_record record("other", "test1", &graph::common_op_type_info());
  return record;
}
// Named like the addition, so it counts as commutative.
inline const core::type_info_record& sum_record() {
  static const core::type_info_record record("add", "test1", &graph::common_op_type_info());
  return record;
}

using plain_op = test_op<plain_record>;
using derived_op = test_op<derived_record>;
using other_op = test_op<other_record>;
using sum_op = test_op<sum_record>;

template <typename Op>
std::shared_ptr<Op> make_op(const graph::output_port_list& inputs, std::uint64_t outputs = 1) {
  return std::make_shared<Op>(inputs, outputs);
}

}  // namespace inferium::testing
