// The matrix inverse kernel on hand-worked matrices: the plain inverse, and with the adjoint flag
// the inverse of the transpose (the conjugate transpose of a real matrix), never the adjugate.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/math/batched_square_matrix_op.hpp"

namespace inferium::compute {
namespace {

std::vector<double> inverse_of(std::vector<double> a, const core::static_shape& shape, bool adjoint) {
  auto input =
      graph::make_graph_input_node(core::element_type_f64, core::partial_shape_from_static_shape(shape));
  auto op = std::make_shared<ops::batched_square_matrix_op>(input->output_port(0), adjoint);
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "inverse");
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  std::vector<double> y(a.size());
  tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f64, shape, y.data())};
  plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f64, shape, a.data())}, outputs);
  return y;
}

TEST(MatrixKernels, InverseAndInverseOfTheTranspose) {
  // A = [[2,1,0],[0,3,1],[1,0,1]]: det 7, adjugate [[3,-1,1],[1,2,-2],[-3,1,6]], so the inverse is
  // the adjugate / 7 and the inverse of the transpose is its transpose / 7. The second matrix of
  // the stack, [[0,1],[1,0]] padded to 3 x 3 with a 4 on the diagonal, needs a row exchange.
  const std::vector<double> a = {2, 1, 0, 0, 3, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 4};
  const std::vector<double> plain = {3, -1, 1, 1, 2, -2, -3, 1, 6, 0, 7, 0, 7, 0, 0, 0, 0, 1.75};
  const std::vector<double> transposed = {3, 1, -3, -1, 2, 1, 1, -2, 6, 0, 7, 0, 7, 0, 0, 0, 0, 1.75};
  const struct {
    bool adjoint;
    const std::vector<double>& times_seven;
  } cases[] = {{false, plain}, {true, transposed}};
  for (const auto& c : cases) {
    const std::vector<double> got = inverse_of(a, {2, 3, 3}, c.adjoint);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.times_seven[i] / 7.0, 1e-12) << "adjoint " << c.adjoint << ", element " << i;
  }
}

}  // namespace
}  // namespace inferium::compute
