/*
 * Tests the random fill node from graph construction to evaluation on the host. Shape, bounds and
 * type rules are checked on nodes built by the fill helper, and evaluation results are compared
 * byte for byte with a direct call of the generator using the same seeds and state. The node keeps
 * a sequence state that an evaluation advances, so the order of evaluations and clones matters in
 * the sequence tests. Other tests cover concurrent evaluation, rejected tensors, attributes and op
 * set membership.
 */
#include "inferium/ops/random/uniform_random_fill_op.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
const core::element_type f32 = core::element_type_f32;
// The adapter calls of a visit, without the scope calls around them.
std::vector<std::string> adapter_calls(const recording_attribute_visitor& v) {
  std::vector<std::string> out;
  for (const std::string& c : v.calls) {
    if (c.rfind("begin", 0) != 0 && c.rfind("end", 0) != 0) out.push_back(c);
  }
  return out;
}

// The values are the lengths of the output, so the constant itself is one-dimensional and its own
// length is the output rank: {2, 3} gives a tensor of shape [2] that describes a [2,3] output.
graph::output_port shape_constant(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->output_port(0);
}
graph::output_port scalar(core::element_type type, float v) {
  return make_constant_node_from_float_values(type, {}, {v})->output_port(0);
}

// The seeds are fixed at 150 and 10. Bounds given as scalar constants can be compared while the
// node is built; bounds given as inputs cannot.
std::shared_ptr<uniform_random_fill_op> fill(graph::output_port shape, graph::output_port min,
                                             graph::output_port max, core::element_type out = f32,
                                             random_convention c = random_convention::tensorflow) {
  return make_uniform_random_fill_op(shape, min, max, out, 150, 10, c);
}

TEST(UniformRandomFillOpTest, ShapeInference) {
  auto node = fill(shape_constant({2, 3}), scalar(f32, 0.0f), scalar(f32, 1.0f));
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[2,3]");
  EXPECT_EQ(node->output_element_type(0), f32);
  // The lengths are unknown, but there are three of them, so the rank is still inferred.
  auto unknown = fill(input_of(core::element_type_i32, ps("[3]")), scalar(f32, 0.0f), scalar(f32, 1.0f));
  EXPECT_EQ(core::partial_shape_to_text(unknown->output_partial_shape(0)), "[?,?,?]");
  // For a shape input whose length is a range, the expected rank is the upper end: 1..2 gives two
  // unknown dimensions.
  auto bounded = fill(input_of(core::element_type_i32, ps("[1..2]")), scalar(f32, 0.0f), scalar(f32, 1.0f));
  EXPECT_EQ(core::partial_shape_to_text(bounded->output_partial_shape(0)), "[?,?]");
  // A length with no upper end leaves the rank itself unknown.
  auto any = fill(input_of(core::element_type_i32, ps("[?]")), scalar(f32, 0.0f), scalar(f32, 1.0f));
  EXPECT_EQ(core::partial_shape_to_text(any->output_partial_shape(0)), "...");
  EXPECT_THROW(fill(input_of(core::element_type_i32, ps("[2,2]")), scalar(f32, 0.0f), scalar(f32, 1.0f)),
               graph::node_check_error);
  // Calls the inference function directly with two input shapes instead of three, a case the fill
  // helper cannot produce.
  EXPECT_THROW(uniform_random_fill_shape_infer(*node, {ps("[2]"), ps("[]")}, empty_tensor_accessor()),
               graph::node_check_error);
}

TEST(UniformRandomFillOpTest, BoundsChecks) {
  // Equal bounds are refused as well as reversed ones: the maximum has to be strictly greater. The
  // message is checked here so that the failure is known to come from the bounds check.
  const std::string equal =
      error_text([] { fill(shape_constant({2}), scalar(f32, 1.0f), scalar(f32, 1.0f)); });
  EXPECT_NE(equal.find("greater than the minimum"), std::string::npos) << equal;
  EXPECT_THROW(fill(shape_constant({2}), scalar(f32, 2.0f), scalar(f32, 1.0f)), graph::node_check_error);
  // Only the minimum is constant here, so there is nothing to compare it with and construction
  // succeeds. The comparison is then left to evaluation, where equal bounds raise the same error
  // type.
  EXPECT_NO_THROW(fill(shape_constant({2}), scalar(f32, 1.0f), input_of(f32, ps("[]"))));
  // The rank counts, not just the number of elements: [1,1] holds one value but is refused, while
  // [1] is accepted below.
  for (const char* shape : {"[2]", "[1,1]"}) {
    EXPECT_THROW(fill(shape_constant({2}), input_of(f32, ps(shape)), scalar(f32, 1.0f)),
                 graph::node_check_error);
    EXPECT_THROW(fill(shape_constant({2}), scalar(f32, 0.0f), input_of(f32, ps(shape))),
                 graph::node_check_error);
  }
  for (const char* shape : {"[]", "[1]", "..."}) {
    EXPECT_NO_THROW(fill(shape_constant({2}), input_of(f32, ps(shape)), input_of(f32, ps(shape))));
  }
}

TEST(UniformRandomFillOpTest, ElementTypesAndConvention) {
  // Builds the node from inputs without values, so a failure can come only from the types and not
  // from the bounds or lengths.
  auto make = [](core::element_type shape, core::element_type min, core::element_type max,
                 core::element_type out) {
    return fill(input_of(shape, ps("[2]")), input_of(min, ps("[]")), input_of(max, ps("[]")), out);
  };
  const core::element_type u8 = core::element_type_u8, i64 = core::element_type_i64,
                           f16 = core::element_type_f16;
  EXPECT_THROW(make(core::element_type_i32, u8, u8, u8), graph::node_check_error);
  EXPECT_NO_THROW(make(core::element_type_i32, i64, i64, i64));
  // The bounds must have the output type: two f16 bounds agree with each other but not with the
  // f32 output.
  EXPECT_THROW(make(core::element_type_i32, f16, f16, f32), graph::node_check_error);
  EXPECT_THROW(make(core::element_type_i32, f32, f16, f32), graph::node_check_error);
  EXPECT_THROW(make(core::element_type_u8, f32, f32, f32), graph::node_check_error);
  // A dynamic type is tolerated for the shape input but not for a bound, as the next check shows.
  EXPECT_NO_THROW(make(core::element_type_dynamic, f32, f32, f32));
  EXPECT_THROW(make(core::element_type_i32, core::element_type_dynamic, f32, f32), graph::node_check_error);
  EXPECT_THROW(fill(shape_constant({2}), scalar(f32, 0.0f), scalar(f32, 1.0f), f32, random_convention::stub),
               graph::node_check_error);
  EXPECT_NO_THROW(
      fill(shape_constant({2}), scalar(f32, 0.0f), scalar(f32, 1.0f), f32, random_convention::pytorch));
  EXPECT_TRUE(make(core::element_type_i64, f16, f16, f16)->has_evaluate());
  // A node with a dynamic shape type can be built but reports no evaluation, so callers have to
  // ask before evaluating.
  EXPECT_FALSE(make(core::element_type_dynamic, f16, f16, f16)->has_evaluate());
}

TEST(UniformRandomFillOpTest, ConventionNames) {
  EXPECT_EQ(random_convention_from_text("PyTorch"), random_convention::pytorch);
  EXPECT_EQ(random_convention_from_text("TENSORFLOW"), random_convention::tensorflow);
  // The name parses even though building a node with this convention is refused, so parsing a name
  // does not show that the convention can be used.
  EXPECT_EQ(random_convention_from_text("stub"), random_convention::stub);
  EXPECT_EQ(random_convention_name(random_convention::tensorflow).size(), 10u);
  EXPECT_EQ(random_convention_name(random_convention::pytorch).size(), 7u);
  EXPECT_EQ(random_convention_names().type_name().size(), 23u);
  EXPECT_THROW(random_convention_from_text("numpy"), core::check_failure_error);
  // The cast makes a value outside the named conventions, which must raise an error and not yield
  // a name.
  EXPECT_THROW(random_convention_name(static_cast<random_convention>(7)), core::check_failure_error);
}

// Holds a copy of the output, so results of several evaluations can be compared after their
// tensors are gone.
struct evaluation {
  std::vector<std::uint8_t> bytes;
  core::static_shape shape;
};

// Runs one evaluation and thereby advances the sequence state of the node, although the node is
// passed as const. The type must match the output type of the node, since it is used for both
// bounds and for the output.
evaluation evaluate_once(const uniform_random_fill_op& node, const std::vector<std::int64_t>& lengths,
                         float min, float max, core::element_type type) {
  const auto lo = make_constant_node_from_float_values(type, {}, {min});
  const auto hi = make_constant_node_from_float_values(type, {}, {max});
  const graph::tensor_list inputs{tensor_of<std::int64_t>(core::element_type_i64, {lengths.size()}, lengths),
                                  lo->as_tensor(), hi->as_tensor()};
  // The output starts as a scalar; evaluation is expected to reshape it to the requested lengths,
  // which is why the shape is returned with the bytes.
  graph::tensor_list outputs{core::tensor_handle_allocate(type, {}, core::make_default_allocator())};
  EXPECT_TRUE(node.evaluate_on_host(outputs, inputs));
  const auto* data = static_cast<const std::uint8_t*>(core::tensor_handle_data(outputs[0]));
  return {std::vector<std::uint8_t>(data, data + core::tensor_handle_byte_size(outputs[0])),
          core::tensor_handle_shape(outputs[0])};
}

// What the generator itself gives for the same seeds and state.
std::vector<std::uint8_t> generator_values(const std::vector<std::int64_t>& lengths, float min, float max,
                                           core::element_type type, std::uint64_t primary,
                                           std::uint64_t secondary, random_state state,
                                           std::int32_t convention, random_state* next) {
  const auto lo = make_constant_node_from_float_values(type, {}, {min});
  const auto hi = make_constant_node_from_float_values(type, {}, {max});
  // The count starts at 1 and is multiplied by each length: {2, 3} gives 6 values, or 24 bytes for
  // f32. The buffer must have its full size before the call, because the generator gets only a raw
  // pointer to it.
  std::uint64_t count = 1;
  for (std::int64_t n : lengths) count *= static_cast<std::uint64_t>(n);
  std::vector<std::uint8_t> out(count * core::element_type_byte_size(type));
  random_uniform_fill(next, lengths, lo->data(), hi->data(), out.data(), {lengths.size()}, type, primary,
                      secondary, state, convention);
  return out;
}

TEST(UniformRandomFillOpTest, EvaluationContinuesTheGeneratorSequence) {
  for (const random_convention c : {random_convention::tensorflow, random_convention::pytorch}) {
    for (const core::element_type type : {f32, core::element_type_i64, core::element_type_f16}) {
      SCOPED_TRACE(random_convention_name(c) + " " + core::element_type_name(type));
      // Integers between 0 and 1 would leave hardly any distinct values, so the i64 case needs a
      // wider range for the two sequences to differ.
      const float max = type == core::element_type_i64 ? 1000.0f : 1.0f;
      auto node =
          make_uniform_random_fill_op(input_of(core::element_type_i64, ps("[2]")), input_of(type, ps("[]")),
                                      input_of(type, ps("[]")), type, 150, 10, c);
      random_state after_first{}, after_second{};
      // The first call starts from the empty state, as a new node does, and the second from the
      // state the first one reported. Together they predict two evaluations in a row.
      const auto first =
          generator_values({2, 3}, 0.0f, max, type, 150, 10, {}, static_cast<std::int32_t>(c), &after_first);
      const auto second = generator_values({2, 3}, 0.0f, max, type, 150, 10, after_first,
                                           static_cast<std::int32_t>(c), &after_second);
      const evaluation one = evaluate_once(*node, {2, 3}, 0.0f, max, type);
      EXPECT_EQ(one.shape, (core::static_shape{2, 3}));
      EXPECT_EQ(one.bytes, first);
      EXPECT_EQ(node->sequence_state(), after_first);
      // A copy made now continues where the node stands, as the node's own next evaluation does.
      auto copy = std::dynamic_pointer_cast<uniform_random_fill_op>(node->clone_on_inputs(
          {input_of(core::element_type_i64, ps("[2]")), input_of(type, ps("[]")), input_of(type, ps("[]"))}));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->sequence_state(), after_first);
      // The node and its copy must each give the second sequence. If they shared one state, the
      // node's evaluation would move the copy on, and under the counter-based convention the copy
      // would no longer match.
      EXPECT_EQ(evaluate_once(*node, {2, 3}, 0.0f, max, type).bytes, second);
      EXPECT_EQ(evaluate_once(*copy, {2, 3}, 0.0f, max, type).bytes, second);
      // Still two steps, not three: the evaluation of the copy has not touched the node's state.
      EXPECT_EQ(node->sequence_state(), after_second);
      // The counter-based generator moves on; the Mersenne Twister is seeded afresh from the first
      // seed on every call, so its sequence starts over.
      if (c == random_convention::tensorflow) {
        EXPECT_NE(first, second);
      }
    }
  }
}

// Concurrent evaluations of one node each take the state the previous one left: none is lost.
TEST(UniformRandomFillOpTest, ConcurrentEvaluationsKeepEveryStateStep) {
  auto node = make_uniform_random_fill_op(input_of(core::element_type_i64, ps("[1]")),
                                          input_of(f32, ps("[]")), input_of(f32, ps("[]")), f32, 7, 9);
  constexpr int per_thread = 200;
  // Both threads share the node by reference, while tensors are local to each call, so the
  // sequence state is what they contend for.
  auto work = [&] {
    for (int i = 0; i < per_thread; ++i) evaluate_once(*node, {4}, 0.0f, 1.0f, f32);
  };
  std::thread a(work), b(work);
  // Both threads must be joined before the state is read, or the total could be taken too early.
  a.join();
  b.join();
  // Each evaluation of 4 f32 values draws one block, which moves the reported state by 256.
  EXPECT_EQ(node->sequence_state(), (random_state{2 * per_thread * 256, 0}));
}

TEST(UniformRandomFillOpTest, UnfillableTypesAndBadTensorsFailBeforeTheOutput) {
  // An 8-bit float output passes validation but has no evaluation, and evaluating it anyway fails
  // before the output tensor is reshaped.
  auto node = make_uniform_random_fill_op(
      input_of(core::element_type_i64, ps("[1]")), input_of(core::element_type_f8e4m3, ps("[]")),
      input_of(core::element_type_f8e4m3, ps("[]")), core::element_type_f8e4m3, 1, 2);
  EXPECT_FALSE(node->has_evaluate());
  const graph::tensor_list inputs{
      tensor_of<std::int64_t>(core::element_type_i64, {1}, {4}),
      core::tensor_handle_allocate(core::element_type_f8e4m3, {}, core::make_default_allocator()),
      core::tensor_handle_allocate(core::element_type_f8e4m3, {}, core::make_default_allocator())};
  // Shape {7} serves as a marker. The requested length is 4, so finding {7} after the failure
  // shows that the output was not reshaped.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f8e4m3, {7}, core::make_default_allocator())};
  EXPECT_THROW(node->evaluate_on_host(outputs, inputs), core::general_error);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{7}));
  // Bounds tensors of another type than the output, or with more than one value.
  auto f = make_uniform_random_fill_op(input_of(core::element_type_i64, ps("[1]")), input_of(f32, ps("[]")),
                                       input_of(f32, ps("[]")), f32, 1, 2);
  graph::tensor_list f_out{core::tensor_handle_allocate(f32, {}, core::make_default_allocator())};
  const auto shape = tensor_of<std::int64_t>(core::element_type_i64, {1}, {4});
  EXPECT_THROW(f->evaluate_on_host(f_out, {shape, tensor_of<double>(core::element_type_f64, {}, {0.0}),
                                           tensor_of<double>(core::element_type_f64, {}, {1.0})}),
               core::general_error);
  EXPECT_THROW(f->evaluate_on_host(f_out, {shape, tensor_of<float>(f32, {2}, {0.0f, 0.5f}),
                                           tensor_of<float>(f32, {}, {1.0f})}),
               core::general_error);
  EXPECT_THROW(f->evaluate_on_host(
                   f_out, {shape, tensor_of<float>(f32, {}, {1.0f}), tensor_of<float>(f32, {}, {1.0f})}),
               graph::node_check_error);
  EXPECT_THROW(f->evaluate_on_host(f_out, {shape}), core::general_error);
  // A negative length is rejected; a zero length gives an empty output.
  EXPECT_ANY_THROW(
      f->evaluate_on_host(f_out, {tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, -1}),
                                  tensor_of<float>(f32, {}, {0.0f}), tensor_of<float>(f32, {}, {1.0f})}));
  // The node was built for a shape input of one element, yet two lengths are passed: the output
  // rank follows the tensor given to evaluation. The product of 0 and 3 is 0, so nothing is drawn,
  // but both lengths are kept in the shape.
  EXPECT_TRUE(
      f->evaluate_on_host(f_out, {tensor_of<std::int64_t>(core::element_type_i64, {2}, {0, 3}),
                                  tensor_of<float>(f32, {}, {0.0f}), tensor_of<float>(f32, {}, {1.0f})}));
  EXPECT_EQ(core::tensor_handle_shape(f_out[0]), (core::static_shape{0, 3}));
}

TEST(UniformRandomFillOpTest, AttributesCopyAndSets) {
  auto node = make_uniform_random_fill_op(shape_constant({2}), scalar(f32, 0.0f), scalar(f32, 1.0f), f32, 150,
                                          10, random_convention::pytorch);
  recording_attribute_visitor visitor;
  // The visitor records the old value, 150, and writes 77 into the node. The recorded value and
  // the one read from the node afterwards therefore differ on purpose.
  visitor.store_ints["global_seed"] = 77;
  EXPECT_TRUE(node->visit_attributes(visitor));
  const std::vector<std::string> calls = adapter_calls(visitor);
  // This check stops the test on a wrong count, because the loop below indexes four entries. The
  // loop also fixes the order in which the attributes are visited.
  ASSERT_EQ(calls.size(), 4u);
  const char* keys[] = {"output_type", "op_seed", "global_seed", "alignment"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(calls[i].find(keys[i]), std::string::npos) << calls[i];
  EXPECT_EQ(visitor.texts["output_type"], "f32");
  EXPECT_EQ(visitor.ints["op_seed"], 10);
  EXPECT_EQ(visitor.ints["global_seed"], 150);
  EXPECT_EQ(visitor.texts["alignment"], "pytorch");
  EXPECT_EQ(node->primary_seed(), 77u);
  node->set_output_element_type(core::element_type_f16);
  EXPECT_EQ(node->output_element_type(), core::element_type_f16);
  EXPECT_THROW(node->clone_on_inputs({shape_constant({2})}), core::general_error);
  // A node made without inputs has no output type yet and starts from the empty state, the same
  // starting point the sequence test relies on.
  uniform_random_fill_op empty;
  EXPECT_EQ(empty.output_element_type(), core::element_type_undefined);
  EXPECT_EQ(empty.sequence_state(), random_state{});
  for (std::size_t k = 1; k <= 15; ++k) {
    // Membership begins with set 8: sets 1 to 7 must not contain the type, and sets 8 to 15 must.
    EXPECT_EQ(op_set_by_number(k).contains(uniform_random_fill_op_type_info()), k >= 8) << k;
  }
}

}  // namespace
}  // namespace inferium::ops
