// Writes a small model as an XML description with its weights, reads it back through the engine
// core object (which finds the XML reader library beside the engine library), evaluates both on
// the host and checks that the outputs agree bit for bit.
#include <cstring>
#include <iostream>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace {

using namespace inferium;

// Evaluates a model with one input of four floats and one result of the same size. The values come
// in by copy because wrapping needs writable memory, which also leaves the caller's const vector
// untouched. Fewer than four values would make the tensor reach past the buffer.
std::vector<float> run(graph::model& m, std::vector<float> values) {
  graph::tensor_list inputs = {core::tensor_handle_wrap_memory(core::element_type_f32, {4}, values.data())};
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(m, outputs, inputs, context);
  const float* out = core::tensor_handle_data_as<float>(outputs.at(0), core::element_type_f32);
  // The result is copied out because the pointer leads into a tensor held by the local list, which
  // ends with this function.
  return std::vector<float>(out, out + 4);
}

}  // namespace

int main() {
  const core::element_type f32 = core::element_type_f32;
  // clipped = x < limit ? x / divisor : limit
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[4]"));
  x->set_given_name("x");
  // This constant feeds both the comparison and the select, so the threshold and the value used
  // above it cannot drift apart.
  auto limit = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{2.0f});
  auto divisor = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{3.0f});
  // The comparison is strict: x = 2 is not below the limit and gives 2, not 2 / 3.
  auto below = ops::make_less_op(x->output_port(0), limit->output_port(0));
  auto scaled = ops::make_division_op(x->output_port(0), divisor->output_port(0), false);
  // Picks per element: -1.5 is below 2 and becomes -0.5, while 7 is not and becomes 2.
  auto clipped = ops::make_select_op(below->output_port(0), scaled->output_port(0), limit->output_port(0));
  auto m = graph::model::construct_results_parameters({graph::make_result_node(clipped->output_port(0))}, {x},
                                                      "clipped");
  // Has to run before the read below, which opens the file written here.
  transformations::xml_model_write_step("clipped.xml", "", 0).run_on_model(m);
  std::cout << "wrote clipped.xml and clipped.bin\n";

  dispatcher::core_handle core = dispatcher::core_create("");
  auto read = dispatcher::core_read_model(core, "clipped.xml", "");
  std::cout << "read model " << read->name() << " with " << read->ordered_nodes().size() << " nodes\n";

  // Three inputs take the division branch, 1.99 just under the limit, and 7 takes the limit
  // branch, so both sides of the select are exercised.
  const std::vector<float> values = {-1.5f, 0.1f, 1.99f, 7.0f};
  const std::vector<float> expected = run(*m, values);
  const std::vector<float> actual = run(*read, values);
  // Comparing bytes is stricter than ==, since it tells -0 from +0. The length taken from one
  // vector fits both, as each run returns four floats.
  const bool same = std::memcmp(expected.data(), actual.data(), sizeof(float) * expected.size()) == 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::cout << "x = " << values[i] << ": written model " << expected[i] << ", read model " << actual[i]
              << "\n";
  }
  std::cout << (same ? "the read model computes the same bits\n" : "MISMATCH\n");
  return same ? 0 : 1;
}
