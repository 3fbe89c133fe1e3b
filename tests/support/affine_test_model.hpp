#pragma once
// A small model that compiles and runs on every device path: out = (x + c) * y with x, y f32
// [1,4] (x may take another shape) and the constant c = {1, 2, 3, 4}.

#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"

namespace inferium::testing {

inline std::shared_ptr<graph::model> affine_model(const std::string& x_shape = "[1,4]") {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(x_shape));
  x->set_given_name("x");
  auto y = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,4]"));
  y->set_given_name("y");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, 4},
                                                  std::vector<float>{1, 2, 3, 4});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  auto product = ops::make_multiply_op(sum->output_port(0), y->output_port(0));
  product->set_given_name("out");
  return graph::model::construct_results_parameters({graph::make_result_node(product->output_port(0))},
                                                    {x, y}, "affine");
}

}  // namespace inferium::testing
