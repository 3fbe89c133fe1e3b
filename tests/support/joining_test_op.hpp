#pragma once
// A stand-in for the joining operation in tests that only need a node the type tests accept: its
// record derives from the joining operation's, and its one output is a one-dimensional i64 tensor
// with one element per input (each input a one-element tensor, as a joined shape list is).

#include <memory>

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/joining_op_match.hpp"

namespace inferium::testing {

class joining_test_op final : public graph::node_base {
 public:
  explicit joining_test_op(const graph::output_port_list& inputs) : graph::node_base(inputs, 1) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("joining_test", "test1", &ops::joining_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    set_output_type(0, core::element_type_i64,
                    core::partial_shape_from_lengths({static_cast<std::int64_t>(input_count())}));
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<joining_test_op>(inputs);
  }
};

}  // namespace inferium::testing
