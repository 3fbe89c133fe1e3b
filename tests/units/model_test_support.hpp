#pragma once
// A small model for the model-execution tests, written in the XML model format with its weights,
// and a Base64 encoder of our own for the weights text.

#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::units::testing {

// y = x + c for a [1, 4] input with the constant c = {0.5, 1, 2, 4}; with `inputs` inputs, output i
// is input i + c.
inline std::shared_ptr<graph::model> add_constant_model(int inputs = 1,
                                                        core::element_type type = core::element_type_f32) {
  graph::parameter_list parameters;
  graph::result_list results;
  auto c = std::make_shared<graph::constant_node>(type, core::static_shape{1, 4},
                                                  std::vector<float>{0.5f, 1.0f, 2.0f, 4.0f});
  for (int i = 0; i < inputs; ++i) {
    auto x = graph::make_graph_input_node(type, core::partial_shape_from_text("[1,4]"));
    x->output_port(0).set_names({"x" + std::to_string(i)});
    auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
    sum->output_port(0).set_names({"y" + std::to_string(i)});
    results.push_back(graph::make_result_node(sum->output_port(0)));
    parameters.push_back(x);
  }
  return graph::model::construct_results_parameters(results, parameters, "add_constant");
}

// Eight products of a [256, 256] input with a constant matrix: enough work that an inference is
// still running when a wait with no time at all begins.
inline std::shared_ptr<graph::model> slow_product_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[256,256]"));
  auto w = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{256, 256},
                                                  std::vector<float>(256 * 256, 1.0f / 256.0f));
  graph::output_port value = x->output_port(0);
  // Each product is held until the model holds the chain.
  std::vector<std::shared_ptr<graph::node_base>> products;
  for (int k = 0; k < 8; ++k) {
    products.push_back(ops::make_matrix_multiply_op(value, w->output_port(0), false, false));
    value = products.back()->output_port(0);
  }
  return graph::model::construct_results_parameters({graph::make_result_node(value)}, {x}, "slow");
}

struct model_texts {
  std::string xml;
  std::string weights;
};

inline model_texts written(graph::model& model) {
  std::ostringstream xml;
  std::ostringstream weights;
  transformations::serialize_model_xml(xml, weights, model, 0, false);
  return {xml.str(), weights.str()};
}

inline std::string base64_encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace inferium::units::testing
