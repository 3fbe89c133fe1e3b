/*
 * Checks that constant recurrent states stored for a batch of one are broadcast to the batch of
 * the cell's data input. The first tests use a cell placed directly in the model; the later ones
 * put it in a loop body, where the batch has to be traced from the body's data parameter to the
 * loop's outer input and the broadcasts are inserted outside the loop. When tracing finds no batch
 * or ends in an error, the body parameters must have the shapes they started with. The graph
 * builders are shared by the tests, and the expected port numbers depend on the order in which
 * they connect inputs.
 */
#include "inferium/transformations/steps/first_rewrites/recurrent_state_batch_step.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "tests/transformations/steps/first_rewrites/first_rewrites_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace first_rewrites_test;
using core::partial_shape_from_text;

// Width of both states. The weight shapes below derive from it, as do the 16s written out in the
// expected shapes.
constexpr std::int64_t hidden = 16;

// The inputs go in as x, h, c, w, r, which is why the tests look for the states at ports 1 and 2.
// With four gates and a hidden size of 16, w is [64, width] and r is [64, 16]. The width must
// equal the last dimension of x.
std::shared_ptr<ops::four_gate_cell_op> make_cell(const graph::output_port& x, const graph::output_port& h,
                                                  const graph::output_port& c, std::int64_t width) {
  auto w = f32_constant(ramp(4 * hidden * static_cast<std::size_t>(width)),
                        {4 * hidden, static_cast<std::uint64_t>(width)});
  auto r = f32_constant(ramp(4 * hidden * hidden), {4 * hidden, hidden});
  return std::make_shared<ops::four_gate_cell_op>(graph::output_port_list{x, h, c, w, r}, hidden,
                                                  std::vector<std::string>{"sigmoid", "tanh", "tanh"},
                                                  std::vector<float>{}, std::vector<float>{}, 0.0f);
}

// A batch of one holds exactly ramp(hidden), which the value check of the first test relies on.
graph::output_port state_constant(std::uint64_t batch) {
  return f32_constant(ramp(batch * hidden), {batch, hidden});
}

// A model whose cell reads batch-1 states: built over batch-4 placeholders, then re-pointed, as a
// file reader leaves the graph before validation.
struct cell_graph {
  std::shared_ptr<graph::graph_input_node> x;
  std::shared_ptr<ops::four_gate_cell_op> cell;
  std::shared_ptr<graph::model> m;
};

// Takes any ports as states. A state that is a graph input must also be passed in extra, so that
// the model lists it among its parameters.
cell_graph make_cell_graph(const graph::output_port& h, const graph::output_port& c,
                           graph::parameter_list extra = {}) {
  cell_graph g;
  g.x = testing::make_input(partial_shape_from_text("[4,10]"));
  // Batch-4 states agree with x of [4,10], so the cell can be constructed; the states under test
  // replace them afterwards without the cell being built again.
  g.cell = make_cell(g.x->output_port(0), state_constant(4), state_constant(4), 10);
  g.cell->input_port(1).set_source(h);
  g.cell->input_port(2).set_source(c);
  extra.insert(extra.begin(), g.x);
  g.m = model_of({g.cell->output_port(0)}, extra);
  return g;
}

// Checks that port i reads a broadcast whose own data is still a constant, so the stored state is
// expanded and not replaced. A failed ASSERT leaves only this helper, and the calling test goes
// on.
void expect_broadcast_of(const graph::node_ptr& cell, std::uint64_t i, const graph::node_ptr& batch_source) {
  auto broadcast = std::dynamic_pointer_cast<ops::broadcast_to_shape_op_v3>(cell->input_source_node(i));
  ASSERT_NE(broadcast, nullptr) << i;
  EXPECT_NE(graph::cast_to_constant(broadcast->input_source_node(0)), nullptr) << i;
  (void)batch_source;
}

TEST(RecurrentStateBatch, BatchOneStatesFollowTheDataBatch) {
  auto g = make_cell_graph(state_constant(1), state_constant(1));
  recurrent_state_batch_step step;
  EXPECT_TRUE(step.run_on_model(g.m));
  expect_broadcast_of(g.cell, 1, g.x);
  expect_broadcast_of(g.cell, 2, g.x);
  // Passes the broadcast shapes on to the cell, so that the input shapes read next are the new
  // ones.
  g.m->validate();
  EXPECT_EQ(g.cell->input_partial_shape(1), partial_shape_from_text("[4,16]"));
  EXPECT_EQ(g.cell->input_partial_shape(2), partial_shape_from_text("[4,16]"));
  // The broadcast states hold the batch-1 row in every row.
  auto broadcast = g.cell->input_source_node(1);
  // A model of the broadcast alone gives its values without running the cell. It still needs x as
  // a parameter, because the target batch is taken from x.
  auto states = model_of({broadcast->output_port(0)}, {g.x});
  const auto values = evaluate(states, {g.x});
  const std::vector<float> row = ramp(hidden);
  ASSERT_EQ(values[0].size(), 4u * hidden);
  for (std::size_t b = 0; b < 4; ++b) {
    // Row b covers the values from b * 16 up to (b + 1) * 16, so row 2 is 32 to 47 of the 64.
    EXPECT_EQ(std::vector<float>(values[0].begin() + static_cast<std::ptrdiff_t>(b * hidden),
                                 values[0].begin() + static_cast<std::ptrdiff_t>((b + 1) * hidden)),
              row);
  }
}

TEST(RecurrentStateBatch, OnlyBatchOneConstantsAreRepointed) {
  auto p = testing::make_input(partial_shape_from_text("[4,16]"));
  {
    // One state is enough for a change: h is a batch-1 constant and is broadcast, while c is a
    // graph input and keeps its source.
    auto g = make_cell_graph(state_constant(1), p->output_port(0), {p});
    recurrent_state_batch_step step;
    EXPECT_TRUE(step.run_on_model(g.m));
    expect_broadcast_of(g.cell, 1, g.x);
    EXPECT_EQ(g.cell->input_source_node(2), p);
  }
  {
    // A constant with two rows is no single row to repeat, so it stays in place and the step
    // reports no change.
    auto g = make_cell_graph(state_constant(2), p->output_port(0), {p});
    recurrent_state_batch_step step;
    EXPECT_FALSE(step.run_on_model(g.m));
    EXPECT_NE(graph::cast_to_constant(g.cell->input_source_node(1)), nullptr);
  }
}

// loop(trip 1) over a body: cell(transpose(data), h, c); the body's data is the outer [10, 1]
// input, so the batch is the outer input's axis 1. Everything is stored for a batch of one.
struct loop_graph {
  std::shared_ptr<graph::graph_input_node> outer;
  std::shared_ptr<graph::graph_input_node> data, h, c;
  std::shared_ptr<ops::loop_op> loop;
  std::shared_ptr<graph::model> body, m;
};

// Refuses an input whose shape is not static.
class static_input_op final : public ops::op_base {
 public:
  // Validation runs on construction too, so building or cloning this node over a dynamic shape
  // throws at once.
  explicit static_input_op(const graph::output_port_list& inputs) : op_base(inputs) { run_validation(); }
  const core::type_info_record& node_type_info() const override { return testing::rewrite_plain_record(); }
  void validate_node() override {
    INFERIUM_CHECK(core::partial_shape_is_static(input_partial_shape(0)), "static input required");
    set_output_type(0, input_element_type(0), input_partial_shape(0));
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<static_input_op>(inputs);
  }
};

// With batch_from_parameter false the cell's data is a constant and its batch leads to no loop
// input. With static_reader true the body also holds a node that fails as soon as the shape of
// data turns dynamic.
loop_graph make_loop_graph(bool batch_from_parameter, bool static_reader = false) {
  loop_graph g;
  g.outer = testing::make_input(partial_shape_from_text("[10,1]"));
  g.data = testing::make_input(partial_shape_from_text("[10,1]"));
  g.h = testing::make_input(partial_shape_from_text("[1,16]"));
  g.c = testing::make_input(partial_shape_from_text("[1,16]"));
  // Order {1, 0} turns [10,1] into [1,10], so the cell's batch axis 0 is axis 1 of data.
  graph::output_port x = ops::make_transpose_op(g.data->output_port(0), int_vector({1, 0}))->output_port(0);
  // The constant has the same [1,10] shape, so the cell is still valid and only the path back to
  // data is gone.
  if (!batch_from_parameter) x = f32_constant(ramp(10), {1, 10});
  auto cell = make_cell(x, g.h->output_port(0), g.c->output_port(0), 10);
  auto value = graph::make_result_node(cell->output_port(0));
  auto condition = graph::make_result_node(
      std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                             std::vector<std::int64_t>{1})
          ->output_port(0));
  graph::result_list results{value, condition};
  if (static_reader) {
    // Reads data before the transpose and is added last, which leaves the condition at index 1 of
    // the results.
    results.push_back(graph::make_result_node(
        std::make_shared<static_input_op>(graph::output_port_list{g.data->output_port(0)})->output_port(0)));
  }
  g.body = graph::model::construct_results_parameters(results, {g.data, g.h, g.c});
  auto trip = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                     std::vector<std::int64_t>{1});
  auto run = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                    std::vector<std::int64_t>{1});
  g.loop = std::make_shared<ops::loop_op>(trip->output_port(0), run->output_port(0));
  g.loop->set_first_body(g.body);
  // The 1 is the index of condition in the body's results, so it has to follow any change in their
  // order.
  g.loop->special_body_ports = ops::loop_special_ports{-1, 1};
  // These three calls fix the loop's port order: data, then h, then c, after the two inputs given
  // to the constructor.
  ops::body_set_invariant_input(*g.loop, g.data, g.outer->output_port(0));
  ops::body_set_invariant_input(*g.loop, g.h, state_constant(1));
  ops::body_set_invariant_input(*g.loop, g.c, state_constant(1));
  auto out = ops::body_get_iter_value(*g.loop, cell->output_port(0));
  g.m = model_of({out}, {g.outer});
  return g;
}

TEST(RecurrentStateBatch, LoopBodyStatesAreBroadcastOutside) {
  auto g = make_loop_graph(true);
  recurrent_state_batch_step step;
  EXPECT_TRUE(step.run_on_model(g.m));
  // Loop inputs 2 to 4 feed data, h and c (0 and 1 are the trip count and the condition).
  const graph::input_port h_input = loop_input_port_for_parameter(g.loop, g.h);
  const graph::input_port c_input = loop_input_port_for_parameter(g.loop, g.c);
  for (const graph::input_port& input : {h_input, c_input}) {
    auto broadcast =
        std::dynamic_pointer_cast<ops::broadcast_to_shape_op_v3>(g.loop->input_source_node(input.index()));
    ASSERT_NE(broadcast, nullptr);
  }
  // The body parameters keep their shapes.
  EXPECT_EQ(g.h->declared_shape(), partial_shape_from_text("[1,16]"));
  EXPECT_EQ(g.data->declared_shape(), partial_shape_from_text("[10,1]"));
  // The broadcasts read the batch from axis 1 of the outer data: with a batch of 4 there the
  // loop's states are [4, 16].
  g.outer->set_shape_checked(partial_shape_from_text("[10,4]"));
  // The body parameters are set by hand to agree with the new outer shape: data [10,4] is
  // transposed to [4,10], and the cell then needs four rows in h and c.
  g.data->set_shape_checked(partial_shape_from_text("[10,4]"));
  g.h->set_shape_checked(partial_shape_from_text("[4,16]"));
  g.c->set_shape_checked(partial_shape_from_text("[4,16]"));
  g.m->validate();
  EXPECT_EQ(g.loop->input_partial_shape(h_input.index()), partial_shape_from_text("[4,16]"));
  EXPECT_EQ(g.loop->input_partial_shape(c_input.index()), partial_shape_from_text("[4,16]"));
}

TEST(RecurrentStateBatch, UntracedBatchLeavesEverythingAsItWas) {
  auto g = make_loop_graph(false);
  // Copies of the shapes, taken before the step because tracing changes them for a while.
  const std::vector<core::partial_shape> before{g.data->declared_shape(), g.h->declared_shape(),
                                                g.c->declared_shape()};
  recurrent_state_batch_step step;
  EXPECT_FALSE(step.run_on_model(g.m));
  EXPECT_EQ((std::vector<core::partial_shape>{g.data->declared_shape(), g.h->declared_shape(),
                                              g.c->declared_shape()}),
            before);
  // The loop's h input is still the stored constant, so no broadcast was added outside either.
  EXPECT_NE(
      graph::cast_to_constant(g.loop->input_source_node(loop_input_port_for_parameter(g.loop, g.h).index())),
      nullptr);
}

TEST(RecurrentStateBatch, ErrorWhileTracingRestoresTheBodyShapes) {
  // The body cannot be validated with the traced (dynamic) shapes: the error leaves the step and
  // every body parameter has its own shape again.
  auto g = make_loop_graph(true, true);
  const std::vector<core::partial_shape> before{g.data->declared_shape(), g.h->declared_shape(),
                                                g.c->declared_shape()};
  recurrent_state_batch_step step;
  // The static reader accepts [10,1] while the graph is built and throws only once the step
  // validates the body with its tracing shapes.
  EXPECT_THROW(step.run_on_model(g.m), core::general_error);
  EXPECT_EQ((std::vector<core::partial_shape>{g.data->declared_shape(), g.h->declared_shape(),
                                              g.c->declared_shape()}),
            before);
  // The output shape is what readers of data see. It is checked apart from the declared shape,
  // since setting the one back need not refresh the other.
  EXPECT_EQ(g.data->output_partial_shape(0), partial_shape_from_text("[10,1]"));
}

TEST(RecurrentStateBatch, ParameterWithoutOuterInputIsANamedError) {
  auto g = make_loop_graph(true);
  auto stray = testing::make_input(partial_shape_from_text("[1]"));
  stray->set_given_name("stray");
  try {
    // The stray input was never connected to the loop, so there is no port to return, and the
    // error has to carry the given name to identify it.
    loop_input_port_for_parameter(g.loop, stray);
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("stray"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::transformations
