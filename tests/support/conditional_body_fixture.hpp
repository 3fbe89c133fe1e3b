#pragma once
// A conditional operation with two pass-through bodies, for tests of walks and dumps that enter
// the bodies of multi-body operations.

#include <memory>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/control/conditional_op.hpp"

namespace inferium::testing {

struct pass_through_body {
  explicit pass_through_body(core::element_type type, const char* shape)
      : parameter(graph::make_graph_input_node(type, core::partial_shape_from_text(shape))),
        result(graph::make_result_node(parameter->output_port(0))),
        model(graph::model::construct_results_parameters({result}, {parameter})) {}
  std::shared_ptr<graph::graph_input_node> parameter;
  std::shared_ptr<graph::result_node> result;
  std::shared_ptr<graph::model> model;
};

// condition ? then(data) : else(data), with both bodies passing their parameter through.
struct conditional_with_bodies {
  conditional_with_bodies(const graph::output_port& condition, const graph::output_port& data,
                          core::element_type type, const char* shape)
      : then_body(type, shape), else_body(type, shape), op(std::make_shared<ops::conditional_op>(condition)) {
    op->set_body(0, then_body.model);
    op->set_body(1, else_body.model);
    ops::multi_body_set_input(*op, data, graph::parameter_list{then_body.parameter});
    ops::multi_body_set_input(*op, data, graph::parameter_list{else_body.parameter});
    ops::multi_body_set_output(*op, graph::result_list{then_body.result, else_body.result});
  }
  pass_through_body then_body, else_body;
  std::shared_ptr<ops::conditional_op> op;
};

}  // namespace inferium::testing
