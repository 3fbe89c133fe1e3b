// Round trip of the body-owning operations: a loop and a conditional, their bodies, port
// descriptions and special ports written by the XML writer step and read back by the reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/control/conditional_op.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "inferium/ops/control/sliced_body_iteration_op.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using model_ptr = std::shared_ptr<graph::model>;
// The same text form serves for input shapes and expected ones: "..." leaves the shape open, and
// "3..5" is a dimension between those bounds.
core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

// Gives the outer inputs of a model their names; the parameters inside bodies are made directly
// and get none.
std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape, const char* name) {
  auto p = graph::make_graph_input_node(type, ps(shape));
  p->set_given_name(name);
  return p;
}

// An empty shape makes a scalar from a single value, as for the trip count 3, while {1} makes a
// one-element vector, as for the counter's increment.
graph::output_port constant_i64(const core::static_shape& shape, std::vector<std::int64_t> values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values)->output_port(0);
}
// The value is handed over as an integer list holding 1 or 0, although the constant itself is
// boolean.
graph::output_port constant_flag(bool value) {
  return std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                std::vector<std::int64_t>{value ? 1 : 0})
      ->output_port(0);
}

// Three iterations: a counter merged back into itself, a sliced input joined again along axis 0.
model_ptr counter_loop_model() {
  auto start = input(core::element_type_i64, "[1]", "start");
  auto rows = input(core::element_type_f32, "[3,2]", "rows");
  auto count = graph::make_graph_input_node(core::element_type_i64, ps("[1]"));
  auto row = graph::make_graph_input_node(core::element_type_f32, ps("[1,2]"));
  // Adds 1 per iteration, so a start of 40 runs through 41 and 42 to 43.
  auto next =
      ops::make_element_wise_add_op(count->output_port(0), constant_i64({1}, {1}), core::broadcast_spec{});
  // The order here fixes the body indices used later: results are 0 the counter, 1 the row, 2 the
  // continue flag; parameters are 0 count, 1 row. Reordering them breaks the special ports below
  // and the indices that the test expects.
  auto body = graph::model::construct_results_parameters(
      {graph::make_result_node(next->output_port(0)), graph::make_result_node(row->output_port(0)),
       graph::make_result_node(constant_flag(true))},
      {count, row});
  // The trip count and the initial condition take inputs 0 and 1 of the loop, so the inputs added
  // below become 2 and 3.
  auto loop = std::make_shared<ops::loop_op>(constant_i64({}, {3}), constant_flag(true));
  loop->set_first_body(body);
  // The -1 means that no body parameter receives the iteration number; 2 is the index of the
  // constant true result, so the condition never ends the loop before the trip count does.
  loop->set_special_body_ports(ops::loop_special_ports{-1, 2});
  // The first iteration sees start; each later one sees what next held at the end of the iteration
  // before.
  ops::body_set_merged_input(*loop, count, start->output_port(0), next->output_port(0));
  // Parts of one row, from index 0 through the last, along axis 0: [3,2] yields three parts of
  // [1,2], which agrees with the trip count of 3.
  ops::body_set_sliced_input(*loop, row, rows->output_port(0), 0, 1, 1, -1, 0);
  // Takes the counter as the final iteration left it, whereas the next line keeps the row of each
  // iteration.
  graph::output_port last = ops::body_get_iter_value(*loop, next->output_port(0));
  graph::output_port joined = ops::loop_get_concatenated_slices(*loop, row->output_port(0), 0, 1, 1, -1, 0);
  // The counter is output 0 and the joined rows are output 1. The tests rely on this order, one of
  // them by taking the last output as the joined one.
  return graph::model::construct_results_parameters(
      {graph::make_result_node(last), graph::make_result_node(joined)}, {start, rows}, "loop_round_trip");
}

// A condition known only at run time, branches [2,3] and [2,5].
model_ptr conditional_model() {
  auto condition = input(core::element_type_boolean, "[]", "condition");
  auto a = input(core::element_type_f32, "[2,3]", "a");
  auto b = input(core::element_type_f32, "[2,5]", "b");
  // Both branch parameters start with an open shape. The fixed dimensions of the merged output can
  // only come from a and b, so they show that outer shapes are carried into the bodies.
  auto then_x = graph::make_graph_input_node(core::element_type_f32, ps("..."));
  auto else_x = graph::make_graph_input_node(core::element_type_f32, ps("..."));
  auto then_result = graph::make_result_node(then_x->output_port(0));
  auto else_result = graph::make_result_node(else_x->output_port(0));
  // The condition is input 0, which makes a input 1 and b input 2.
  auto op = std::make_shared<ops::conditional_op>(condition->output_port(0));
  op->bodies()[0] = graph::model::construct_results_parameters({then_result}, {then_x});
  op->bodies()[1] = graph::model::construct_results_parameters({else_result}, {else_x});
  // Each outer input is bound to a parameter of one branch only, so each body ends up with a
  // single input description.
  ops::multi_body_set_input(*op, a->output_port(0), {then_x});
  ops::multi_body_set_input(*op, b->output_port(0), {else_x});
  // One result from each branch feeds a single output. Merging [2,3] with [2,5] keeps the equal
  // dimension 2 and widens the other to 3..5.
  graph::output_port out = ops::multi_body_set_output(*op, {then_result, else_result});
  return graph::model::construct_results_parameters({graph::make_result_node(out)}, {condition, a, b},
                                                    "conditional_round_trip");
}

// Rows of [3,2] taken one at a time through a body that hands them back, joined again.
model_ptr sliced_iteration_model() {
  auto rows = input(core::element_type_f32, "[3,2]", "rows");
  auto row = graph::make_graph_input_node(core::element_type_f32, ps("[1,2]"));
  auto body =
      graph::model::construct_results_parameters({graph::make_result_node(row->output_port(0))}, {row});
  // Unlike the loop, this operation gets no trip count or condition. The number of iterations
  // follows from the slicing: 3 rows in parts of 1 make 3.
  auto op = std::make_shared<ops::sliced_body_iteration_op>();
  op->set_first_body(body);
  ops::body_set_sliced_input(*op, row, rows->output_port(0), 0, 1, 1, -1, 0);
  graph::output_port joined = ops::body_get_concatenated_slices(*op, row->output_port(0), 0, 1, 1, -1, 0);
  return graph::model::construct_results_parameters({graph::make_result_node(joined)}, {rows},
                                                    "sliced_round_trip");
}

// Returns null when nothing matches, so callers assert on the result first. A later match replaces
// an earlier one, so the answer is unambiguous only for models with one such operation.
template <typename Op>
std::shared_ptr<Op> only_op(const model_ptr& m) {
  std::shared_ptr<Op> found;
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    if (auto op = std::dynamic_pointer_cast<Op>(node)) found = op;
  }
  return found;
}

TEST(BodyOpRoundTrip, LoopBodyDescriptionsAndPortsComeBack) {
  testing::temp_folder folder;
  const model_ptr original = counter_loop_model();
  const std::string first = testing::write_model(original, folder, "first");
  const model_ptr read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  // Equal text shows that the reader kept what the file holds. It can't show what the writer left
  // out both times, so the checks below look at the operation itself.
  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(testing::read_text(second), testing::read_text(first));

  auto loop = only_op<ops::loop_op>(read);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->special_body_ports.current_iteration_parameter_index, -1);
  EXPECT_EQ(loop->special_body_ports.condition_result_index, 2);
  // The model builder never sets this number directly; it has to be derived again from the
  // constant trip count at input 0.
  EXPECT_EQ(loop->num_iterations, 3);
  // Index 0 selects the loop's only body. The descriptions stand in the order in which the builder
  // added them: merged first, then sliced.
  const auto& inputs = loop->input_descriptions()[0];
  ASSERT_EQ(inputs.size(), 2u);
  const auto* merged = dynamic_cast<const ops::merged_input_description*>(inputs[0].get());
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->input_index, 2u);
  EXPECT_EQ(merged->body_result_index, 0u);
  const auto* sliced = dynamic_cast<const ops::sliced_input_description*>(inputs[1].get());
  ASSERT_NE(sliced, nullptr);
  EXPECT_EQ(sliced->input_index, 3u);
  EXPECT_EQ(sliced->body_parameter_index, 1u);
  EXPECT_EQ(sliced->part_size, 1);
  // The end must come back as -1, not resolved to a position for the three rows.
  EXPECT_EQ(sliced->end, -1);
  const auto& outputs = loop->output_descriptions()[0];
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_NE(dynamic_cast<const ops::body_output_description*>(outputs[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<const ops::concat_output_description*>(outputs[1].get()), nullptr);
  EXPECT_EQ(read->output(0).partial_shape(), ps("[1]"));
  // Three iterations, each giving a [1,2] part, join to [3,2] along axis 0.
  EXPECT_EQ(read->output(1).partial_shape(), ps("[3,2]"));

  // Both models compute the same values on the host.
  core::tensor_handle start =
      core::tensor_handle_allocate(core::element_type_i64, {1}, core::make_default_allocator());
  *static_cast<std::int64_t*>(core::tensor_handle_data(start)) = 40;
  core::tensor_handle rows =
      core::tensor_handle_allocate(core::element_type_f32, {3, 2}, core::make_default_allocator());
  auto* r = static_cast<float*>(core::tensor_handle_data(rows));
  // Multiples of 0.5 from 0 to 2.5 are exact in binary, so the comparison further down can ask for
  // equality without a tolerance.
  for (int i = 0; i < 6; ++i) r[i] = 0.5f * static_cast<float>(i);
  // Running the original as well tells a fault in evaluation, which would show in both, from one
  // brought in by writing or reading.
  for (const model_ptr& m : {original, read}) {
    graph::tensor_list results(m->result_count());
    core::property_map context;
    graph::model_evaluate(*m, results, {start, rows}, context);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(*static_cast<const std::int64_t*>(core::tensor_handle_data(results[0])), 43);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    ASSERT_EQ(core::tensor_handle_shape(results[1]), (core::static_shape{3, 2}));
    const auto* joined = static_cast<const float*>(core::tensor_handle_data(results[1]));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(joined[i], 0.5f * static_cast<float>(i));
  }
}

// Keeps document order and repeated names, so comparing the result checks the order of the
// children as well as their presence.
std::vector<std::string> child_names(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_node child : node.children()) names.emplace_back(child.name());
  return names;
}

// The loop-like layers write their ports first: after the port map and back edges, before the
// runtime information (version 11) and the body.
TEST(BodyOpRoundTrip, LoopLikeLayersWriteTheirPortsBeforeTheirRuntimeInformation) {
  struct row {
    const char* type;
    model_ptr model;
    std::vector<std::string> children;
  };
  // The second row has no back_edges entry because its body has a sliced input but no merged one.
  const row rows[] = {
      {"loop", counter_loop_model(), {"port_map", "back_edges", "input", "output", "rt_info", "body"}},
      {"sliced_iteration", sliced_iteration_model(), {"port_map", "input", "output", "rt_info", "body"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    // The mark gives the layer runtime information to write; a body-owning operation is the only
    // kind of node that gets it here.
    for (const graph::node_ptr& node : r.model->ordered_nodes()) {
      if (ops::as_multi_body_op(node.get()) != nullptr) graph::disable_constant_folding(*node);
    }
    testing::temp_folder folder;
    const std::string first = testing::write_model(r.model, folder, "first");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(first.c_str()));
    ASSERT_EQ(std::string(doc.child("net").attribute("version").value()), "11");
    // The search covers direct children of the outer layers element, so layers nested inside a
    // body are not picked up.
    pugi::xml_node layer = doc.child("net").child("layers").find_child_by_attribute("layer", "type", r.type);
    ASSERT_TRUE(layer);
    EXPECT_EQ(child_names(layer), r.children);
    EXPECT_TRUE(layer.child("rt_info").first_child()) << "the folding mark is written";

    const model_ptr read = testing::read_model_file(first);
    ASSERT_TRUE(read);
    EXPECT_EQ(testing::read_text(testing::write_model(read, folder, "second")), testing::read_text(first));
    // The joined rows are the last output in both models: index 1 for the loop, index 0 for the
    // sliced iteration.
    EXPECT_EQ(read->output(read->result_count() - 1).partial_shape(), ps("[3,2]"));
  }
}

// The peephole cell leaves its seventh input (the peephole weights) out of its layer: no port 6
// and no edge into it, while its outputs keep the ids after all seven inputs. Read back, the cell
// takes zero peepholes of three times the hidden width again.
// The peephole cell leaves its seventh input out of its layer when its peepholes are zeros, which
// a reader's cell puts back; other peepholes are written as any input, so that none is lost.
TEST(BodyOpRoundTrip, ThePeepholeCellLeavesZeroPeepholesOutAndKeepsOthers) {
  // Nine peepholes are three per hidden unit for a width of 3. The second list contains one zero
  // among other values, so a single zero entry must not cause the input to be dropped.
  const struct {
    const char* name;
    std::vector<float> peepholes;
    bool left_out;
  } cases[] = {{"zeros", std::vector<float>(9, 0.0f), true},
               {"values", {0.5f, -0.25f, 1.0f, 0.0f, 2.0f, -1.5f, 0.125f, 3.0f, -0.5f}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shapes below depend on this width: 12 is four gates times 3, and 9 is three times 3.
    // Change them together.
    const std::int64_t hidden = 3;
    auto x = input(core::element_type_f32, "[2,4]", "x");
    auto h = input(core::element_type_f32, "[2,3]", "h");
    auto cs = input(core::element_type_f32, "[2,3]", "c");
    auto w = input(core::element_type_f32, "[12,4]", "w");
    auto r = input(core::element_type_f32, "[12,3]", "r");
    auto b = input(core::element_type_f32, "[12]", "b");
    // The peepholes are a constant, not a graph input, so that their values are known when the
    // layer is written.
    auto p =
        std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{9}, c.peepholes);
    auto cell = std::make_shared<ops::four_gate_peephole_cell_op>(
        graph::output_port_list{x->output_port(0), h->output_port(0), cs->output_port(0), w->output_port(0),
                                r->output_port(0), b->output_port(0), p->output_port(0)},
        hidden, ops::gate_order_format::ifco, std::vector<std::string>{"sigmoid", "tanh", "tanh"},
        std::vector<float>{}, std::vector<float>{}, 0.0f, false);
    const model_ptr original = graph::model::construct_results_parameters(
        {graph::make_result_node(cell->output_port(0)), graph::make_result_node(cell->output_port(1))},
        {x, h, cs, w, r, b}, "peephole");
    // Takes the cell's position in the ordered nodes as its layer id, which is how the test finds
    // the layer and its edges in the file. A cell that isn't found gives -1 and stops the test.
    const std::int32_t cell_id = [&] {
      std::int32_t id = 0;
      for (const graph::node_ptr& node : original->ordered_nodes()) {
        if (node == cell) return id;
        ++id;
      }
      return -1;
    }();
    ASSERT_GE(cell_id, 0);

    testing::temp_folder folder;
    const std::string first = testing::write_model(original, folder, "first");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(first.c_str()));
    pugi::xml_node layer = doc.child("net").child("layers").find_child_by_attribute(
        "layer", "id", std::to_string(cell_id).c_str());
    ASSERT_TRUE(layer);
    std::vector<std::string> inputs, outputs;
    for (pugi::xml_node port : layer.child("input").children("port"))
      inputs.emplace_back(port.attribute("id").value());
    for (pugi::xml_node port : layer.child("output").children("port"))
      outputs.emplace_back(port.attribute("id").value());
    std::vector<std::string> wanted = {"0", "1", "2", "3", "4", "5"};
    if (!c.left_out) wanted.push_back("6");
    EXPECT_EQ(inputs, wanted);
    // The same ids are expected in both cases: output numbering starts after seven inputs even if
    // only six are written.
    EXPECT_EQ(outputs, (std::vector<std::string>{"7", "8"}));
    std::vector<std::string> ports_reached;
    for (pugi::xml_node edge : doc.child("net").child("edges").children("edge")) {
      if (std::to_string(cell_id) == edge.attribute("to-layer").value())
        ports_reached.emplace_back(edge.attribute("to-port").value());
    }
    // Edges needn't be listed by port. Sorting them as text equals numeric order here because the
    // port ids are single digits.
    std::sort(ports_reached.begin(), ports_reached.end());
    EXPECT_EQ(ports_reached, wanted);

    const model_ptr read = testing::read_model_file(first);
    ASSERT_TRUE(read);
    auto read_cell = only_op<ops::four_gate_peephole_cell_op>(read);
    ASSERT_NE(read_cell, nullptr);
    // Seven inputs are required in both cases, whether the last was read from the file or put back
    // by the cell.
    ASSERT_EQ(read_cell->input_count(), 7u);
    EXPECT_EQ(read_cell->input_partial_shape(6), ps("[9]"));
    auto peepholes = std::dynamic_pointer_cast<graph::constant_node>(read_cell->input_source_node(6));
    ASSERT_NE(peepholes, nullptr);
    ASSERT_EQ(peepholes->element_count(), 9u);
    const float* values = peepholes->typed_data<float>(core::element_type_f32);
    for (std::uint64_t i = 0; i < 9; ++i) EXPECT_EQ(values[i], c.peepholes[i]) << i;
    for (std::uint64_t k = 0; k < 2; ++k) EXPECT_EQ(read->output(k).partial_shape(), ps("[2,3]"));
  }
}

TEST(BodyOpRoundTrip, ConditionalBodiesAndBranchMergeComeBack) {
  testing::temp_folder folder;
  const model_ptr original = conditional_model();
  EXPECT_EQ(original->output(0).partial_shape(), ps("[2,3..5]"));
  const std::string first = testing::write_model(original, folder, "first");
  const model_ptr read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  EXPECT_EQ(testing::read_text(testing::write_model(read, folder, "second")), testing::read_text(first));
  auto op = only_op<ops::conditional_op>(read);
  ASSERT_NE(op, nullptr);
  ASSERT_NE(op->body(0), nullptr);
  ASSERT_NE(op->body(1), nullptr);
  // The branches must be two separate models; one body attached twice would pass the null checks
  // above.
  EXPECT_NE(op->body(0), op->body(1));
  for (std::uint64_t b = 0; b < 2; ++b) {
    ASSERT_EQ(op->input_descriptions()[b].size(), 1u);
    // Body 0 must read input 1 and body 1 input 2, since input 0 is the condition.
    EXPECT_EQ(op->input_descriptions()[b][0]->input_index, b + 1);
    ASSERT_EQ(op->output_descriptions()[b].size(), 1u);
  }
  EXPECT_EQ(read->output(0).partial_shape(), ps("[2,3..5]"));
  EXPECT_EQ(read->output(0).element_type(), core::element_type_f32);
}

// Each row damages one place in a file that is otherwise valid, then requires the read to throw
// with a message naming that problem.
TEST(BodyOpRoundTrip, MalformedPortDescriptionsAreRefused) {
  testing::temp_folder folder;
  const std::string first = testing::write_model(counter_loop_model(), folder, "first");
  const std::string text = testing::read_text(first);
  struct row {
    const char* from;
    const char* to;
    const char* message;
  };
  // The loop's ports are numbered through: inputs 0 to 3, then outputs 4 and 5. Port 5 is
  // therefore the joined output, and 4000000004 would mean output index 4000000000. The searched
  // texts depend on the ids written for the counter loop, so a change to that model can require
  // new ones here.
  const row rows[] = {
      {"part_size=\"1\"", "part_size=\"x1\"", "not an integer"},
      {"external_port_id=\"2\"", "external_port_id=\"-2\"", "negative index"},
      {"<edge from-layer=\"7\"", "<edge from-layer=\"99\"",
       "'99' of an entry of 'back_edges' names no layer"},
      {"internal_layer_id=\"0\" start", "internal_layer_id=\"98\" start", "'98' of an entry of 'port_map'"},
      // An output index far beyond the described outputs must not create them.
      {"external_port_id=\"5\"", "external_port_id=\"4000000004\"", "described outputs"},
      // Output entries count after the layer's four input ports.
      {"external_port_id=\"5\"", "external_port_id=\"1\"", "one of the layer's 4 input ports"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.to);
    // Only the first occurrence is changed, so the order of entries in the file decides which one
    // a row damages.
    const std::size_t at = text.find(r.from);
    ASSERT_NE(at, std::string::npos) << text;
    std::string changed = text;
    changed.replace(at, std::string(r.from).size(), r.to);
    const std::string path = folder / "changed.xml";
    testing::write_text(path, changed);
    // The weights path is derived from the model path, so the changed file needs its own copy;
    // without it the read could fail for a reason other than the edit.
    testing::write_text(testing::weights_path_of(path), testing::read_text(testing::weights_path_of(first)));
    // Catching by hand gives access to the message. A missing exception is recorded without ending
    // the test, so the remaining rows still run.
    try {
      testing::read_model_file(path);
      ADD_FAILURE() << "the changed file was read";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace inferium::model_reader
