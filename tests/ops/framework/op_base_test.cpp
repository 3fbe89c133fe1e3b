/*
 * Checks what the common operation base sets up at construction and which registered classes
 * derive from it. A small operation defined here records its output count before validation and
 * its input count during it, then sets a chosen number of outputs. The last test builds a node
 * from each catalogue row that has a factory and checks its class by a cast.
 */
#include "inferium/ops/framework/op_base.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {
namespace {

// Validation writes `outputs_to_set` outputs, the last one first, as classes with several
// outputs do; it also records what it saw of the inputs.
class counted_outputs_op final : public op_base {
 public:
  // The base constructor connects the inputs before this body runs, so the count read first is the
  // one the base created. Validation is started here and not in the base, because a virtual call
  // made during base construction would not reach this class's validate_node.
  counted_outputs_op(const graph::output_port_list& inputs, std::uint64_t outputs_to_set)
      : op_base(inputs), outputs_to_set_(outputs_to_set) {
    outputs_before_validation = output_count();
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("counted_outputs", "test1", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    inputs_seen = input_count();
    // The test sits before the decrement, so the unsigned counter stops at 0 without wrapping: for
    // 3 it visits 2, 1, 0, and for 0 nothing. Setting output 2 first makes the output list grow
    // past its single entry at once.
    for (std::uint64_t i = outputs_to_set_; i-- > 0;)
      set_output_type(i, core::element_type_f32, core::partial_shape_from_lengths({2}));
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<counted_outputs_op>(inputs, outputs_to_set_);
  }

  std::uint64_t outputs_before_validation = 0;
  std::uint64_t inputs_seen = 0;

 private:
  std::uint64_t outputs_to_set_;
};

TEST(OpBase, ConstructionConnectsInputsInOrderAndCreatesOneOutput) {
  auto a = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({1}));
  auto b = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({3}));
  struct row {
    graph::output_port_list inputs;
    std::uint64_t outputs_set;
    std::uint64_t outputs_after;
  };
  // An operation that sets no output still keeps the one from construction, and one that sets
  // three ends with three. The row that lists b twice shows that repeated sources stay separate
  // inputs in their given order.
  const row rows[] = {
      {{}, 0, 1},
      {{a->output_port(0)}, 1, 1},
      {{b->output_port(0), a->output_port(0), b->output_port(0)}, 1, 1},
      {{a->output_port(0)}, 3, 3},
  };
  for (const row& r : rows) {
    auto op = std::make_shared<counted_outputs_op>(r.inputs, r.outputs_set);
    EXPECT_EQ(op->outputs_before_validation, 1u);
    EXPECT_EQ(op->inputs_seen, r.inputs.size());
    ASSERT_EQ(op->input_count(), r.inputs.size());
    for (std::uint64_t i = 0; i < r.inputs.size(); ++i) {
      EXPECT_EQ(op->input_source_node_ptr(i), r.inputs[i].node());
      EXPECT_EQ(op->input_source(i).index(), r.inputs[i].index());
    }
    EXPECT_EQ(op->output_count(), r.outputs_after);
  }
}

// Every operation class of the sets is an op, except the graph model's own classes (graph inputs,
// results, constants), which live below the operations.
TEST(OpBase, EveryRegisteredOperationClassIsAnOp) {
  const core::type_info_record* graph_classes[] = {&graph_input_type_info(), &result_type_info(),
                                                   &constant_type_info()};
  std::size_t ops_seen = 0;
  for (const op_type_row& row : op_type_rows()) {
    // Rows without a factory have a record but nothing to build.
    if (row.factory == nullptr) continue;
    const std::unique_ptr<graph::node_base> node = row.factory();
    const core::type_info_record& record = row.record();
    bool graph_class = false;
    for (const core::type_info_record* g : graph_classes) graph_class = graph_class || record == *g;
    if (graph_class) continue;
    ++ops_seen;
    EXPECT_NE(dynamic_cast<const op_base*>(node.get()), nullptr) << record.name << " " << record.version;
  }
  // Keeps the test from passing on an empty or badly shortened catalogue, where the loop would
  // check little or nothing.
  EXPECT_GT(ops_seen, 200u);
}

}  // namespace
}  // namespace inferium::ops
