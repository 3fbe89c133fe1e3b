#include "inferium/ops/shape/diagonal_matrix_op.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

graph::output_port i64_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values)->output_port(0);
}
graph::output_port i64_input(const char* shape) { return input_of(core::element_type_i64, ps(shape)); }

std::string shape_text(const graph::node_ptr& n) {
  return core::partial_shape_to_text(n->output_partial_shape(0));
}

TEST(DiagonalMatrixOpTest, ShapeInference) {
  auto k = i64_constant({}, {0});
  EXPECT_EQ(shape_text(std::make_shared<diagonal_matrix_op>(i64_constant({}, {3}), i64_constant({1}, {4}), k,
                                                            core::element_type_f32)),
            "[3,4]");
  EXPECT_EQ(shape_text(std::make_shared<diagonal_matrix_op>(i64_input("[]"), i64_input("[1]"), k,
                                                            core::element_type_f32)),
            "[?,?]");
  EXPECT_EQ(shape_text(std::make_shared<diagonal_matrix_op>(i64_constant({}, {3}), i64_constant({}, {4}), k,
                                                            i64_input("[?]"), core::element_type_f32)),
            "...");
  EXPECT_EQ(shape_text(std::make_shared<diagonal_matrix_op>(i64_constant({}, {3}), i64_constant({}, {4}), k,
                                                            i64_input("[2]"), core::element_type_f32)),
            "[?,?,3,4]");
  EXPECT_EQ(
      shape_text(std::make_shared<diagonal_matrix_op>(i64_constant({}, {3}), i64_constant({}, {4}), k,
                                                      i64_constant({2}, {5, 6}), core::element_type_i8)),
      "[5,6,3,4]");
  EXPECT_EQ(shape_text(std::make_shared<diagonal_matrix_op>(i64_input("[?]"), i64_input("[]"), k,
                                                            core::element_type_f32)),
            "[?,?]");
}

TEST(DiagonalMatrixOpTest, RejectedInputs) {
  auto k = i64_constant({}, {0});
  auto n = i64_constant({}, {2});
  auto make3 = [&](graph::output_port r, graph::output_port c, graph::output_port d) {
    return std::make_shared<diagonal_matrix_op>(r, c, d, core::element_type_f32);
  };
  EXPECT_THROW(make3(input_of(core::element_type_dynamic, ps("[]")), n, k), core::general_error);
  EXPECT_THROW(make3(n, input_of(core::element_type_f32, ps("[]")), k), core::general_error);
  EXPECT_THROW(make3(n, n, input_of(core::element_type_u8, ps("[]"))), core::general_error);
  EXPECT_THROW(make3(i64_constant({}, {-1}), n, k), core::general_error);
  EXPECT_THROW(make3(n, i64_constant({}, {-3}), k), core::general_error);
  EXPECT_THROW(make3(i64_input("[2]"), n, k), core::general_error);
  EXPECT_THROW(make3(i64_input("[1,1]"), n, k), core::general_error);
  EXPECT_THROW(make3(n, n, i64_input("[3]")), core::general_error);
  EXPECT_THROW(std::make_shared<diagonal_matrix_op>(n, n, k, i64_input("[2,1]"), core::element_type_f32),
               core::general_error);
  EXPECT_THROW(
      std::make_shared<diagonal_matrix_op>(n, n, k, i64_constant({2}, {1, 2}), core::element_type_f32)
          ->clone_on_inputs({n, n}),
      core::general_error);
}

// numpy.eye(R, C, k) computed directly, repeated for each batch matrix.
std::vector<float> eye_reference(std::int64_t batch, std::int64_t r, std::int64_t c, std::int64_t k) {
  std::vector<float> out;
  for (std::int64_t b = 0; b < batch; ++b) {
    for (std::int64_t i = 0; i < r; ++i) {
      for (std::int64_t j = 0; j < c; ++j) out.push_back(j - i == k ? 1.0f : 0.0f);
    }
  }
  return out;
}

core::tensor_handle i64_tensor(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_i64, shape, core::make_default_allocator());
  std::copy(values.begin(), values.end(),
            core::tensor_handle_data_as<std::int64_t>(t, core::element_type_i64));
  return t;
}

TEST(DiagonalMatrixOpTest, HostFillMatchesEye) {
  struct row {
    std::int64_t batch, r, c, k;
  };
  const row rows[] = {{1, 3, 4, 5},  {1, 3, 3, -1}, {2, 2, 2, 0}, {1, 3, 4, 1},
                      {1, 4, 3, -2}, {3, 2, 5, -7}, {1, 5, 2, 0}, {1, 0, 3, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.batch) + " " + std::to_string(r.r) + "x" + std::to_string(r.c) +
                 " k=" + std::to_string(r.k));
    auto node = std::make_shared<diagonal_matrix_op>(i64_input("[]"), i64_input("[]"), i64_input("[]"),
                                                     i64_input("[1]"), core::element_type_f32);
    ASSERT_TRUE(node->has_evaluate());
    graph::tensor_list inputs{i64_tensor({}, {r.r}), i64_tensor({}, {r.c}), i64_tensor({}, {r.k}),
                              i64_tensor({1}, {r.batch})};
    graph::tensor_list outputs{
        core::tensor_handle_allocate(core::element_type_f32, {1}, core::make_default_allocator())};
    ASSERT_TRUE(node->evaluate_on_host(outputs, inputs));
    const core::static_shape expected_shape{static_cast<std::uint64_t>(r.batch),
                                            static_cast<std::uint64_t>(r.r), static_cast<std::uint64_t>(r.c)};
    ASSERT_EQ(core::tensor_handle_shape(outputs[0]), expected_shape);
    const float* data = core::tensor_handle_data_as<float>(outputs[0], core::element_type_f32);
    const std::vector<float> got(data, data + core::tensor_handle_element_count(outputs[0]));
    EXPECT_EQ(got, eye_reference(r.batch, r.r, r.c, r.k));
  }
}

TEST(DiagonalMatrixOpTest, EvaluateRejectsEmptyDiagonalIndexAndBooleanHasNoEvaluate) {
  auto node = std::make_shared<diagonal_matrix_op>(i64_input("[]"), i64_input("[]"), i64_input("[?]"),
                                                   core::element_type_i32);
  graph::tensor_list inputs{i64_tensor({}, {2}), i64_tensor({}, {2}), i64_tensor({0}, {})};
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_i32, {1}, core::make_default_allocator())};
  EXPECT_THROW(node->evaluate_on_host(outputs, inputs), core::general_error);
  EXPECT_FALSE(std::make_shared<diagonal_matrix_op>(i64_input("[]"), i64_input("[]"), i64_input("[]"),
                                                    core::element_type_boolean)
                   ->has_evaluate());
}

}  // namespace
}  // namespace inferium::ops
