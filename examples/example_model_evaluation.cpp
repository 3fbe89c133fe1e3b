// Builds a small model (parameter -> add constant -> multiply constant -> result), validates it,
// evaluates it on the host and compares the numbers with a plain loop.
#include <cmath>
#include <iostream>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/transformations/steps/model_xml_dump.hpp"
#include "inferium/transformations/steps/model_hash_step.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"

int main() {
  using namespace inferium;
  const core::element_type f32 = core::element_type_f32;

  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_text("[2,3]"));
  // The shape {3} lines up with the columns of the [2,3] input, so each row is offset by the same
  // three values.
  auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{3},
                                                     std::vector<float>{0.5f, -1.0f, 2.0f});
  auto scale = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{3.0f});
  auto add = ops::make_element_wise_add_op(input->default_output_port(), bias->default_output_port());
  auto mul = ops::make_multiply_op(add->default_output_port(), scale->default_output_port());
  auto result = graph::make_result_node(mul->default_output_port());
  auto m = graph::model::construct_results_parameters({result}, {input}, "scaled_bias");
  m->validate();

  std::cout << "model " << m->name() << " with " << m->ordered_nodes().size() << " nodes; output shape "
            << core::partial_shape_to_text(m->output(0).partial_shape()) << "\n";

  std::vector<float> values = {1, 2, 3, 4, 5, 6};
  // The tensor is a view of the vector's memory, so the vector must outlive the evaluation and
  // must not be resized before it.
  graph::tensor_list inputs = {core::tensor_handle_wrap_memory(f32, {2, 3}, values.data())};
  graph::tensor_list outputs(1);  // one entry per result; empty handles are allocated
  core::property_map context;
  graph::model_evaluate(*m, outputs, inputs, context);

  const float* out = core::tensor_handle_data_as<float>(outputs.at(0), f32);
  // A second copy of the bias values, kept apart from the graph so that the check does not depend
  // on it; a change to the constant has to be made here too.
  const float b[3] = {0.5f, -1.0f, 2.0f};
  bool all_equal = true;
  for (int i = 0; i < 6; ++i) {
    // The index i runs over the output row by row, and i % 3 is the column, which repeats the
    // broadcast by hand. For i = 4 the input is 5 and the bias b[1] = -1, so the expected value is
    // (5 - 1) * 3 = 12.
    float expected = (values[i] + b[i % 3]) * 3.0f;
    // Equality without a tolerance works because these halves and small integers are exact in
    // float.
    all_equal = all_equal && out[i] == expected;
    std::cout << "(" << values[i] << " + " << b[i % 3] << ") * 3 = " << out[i] << "\n";
  }
  std::cout << (all_equal ? "host evaluation matches the plain loop\n" : "MISMATCH\n");

  // The same model written as an XML description with its weights file.
  transformations::save_model_as_xml(m, "scaled_bias.xml", "scaled_bias.bin", 11);
  // The hex setting stays on the stream until it is changed, so dec is restored after the hash to
  // keep later numbers decimal.
  std::cout << "wrote scaled_bias.xml and scaled_bias.bin; model hash 0x" << std::hex
            << transformations::compute_model_hash(m) << std::dec << "\n";
  // The exit code reflects only the numeric comparison; the files and the hash are written even
  // after a mismatch.
  return all_equal ? 0 : 1;
}
