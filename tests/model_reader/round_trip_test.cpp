// Round trip of every operation class: a model written by the XML writer step and read back by
// the XML reader library (found through the reader registry) computes the same outputs, bit for
// bit, on the host; and writing the read model again gives the same files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/readers/reader_errors.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/variant_flag/variant_flag_one_op.hpp"
#include "inferium/ops/variant_flag/variant_flag_zero_op.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using graph::output_port;
using testing::read_text;
using testing::temp_folder;

using model_ptr = std::shared_ptr<graph::model>;

// The name matters beyond the file comparison: the test compares the given name of each parameter
// before and after the round trip.
std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape, const char* name) {
  auto p = graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
  p->set_given_name(name);
  return p;
}

// The order of the parameter list is the order in which the test creates and passes the input
// tensors, so it must match the order the model expects.
model_ptr single_output(const graph::node_ptr& node, const graph::parameter_list& parameters) {
  return graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))},
                                                    parameters, "round_trip");
}

// Builds a two-input model whose second operand has to be broadcast: [3] lines up with the last
// axis of [2,3] and is reused for both rows. Make receives the two output ports and returns the
// operation node, so it alone decides the operation and its attributes.
template <typename Make>
model_ptr binary_case(core::element_type type, Make make) {
  auto a = input(type, "[2,3]", "first");
  auto b = input(type, "[3]", "second");
  return single_output(make(a->output_port(0), b->output_port(0)), {a, b});
}

// A model with a constant operand, so that constant data passes through the weights file.
template <typename Make>
model_ptr constant_operand_case(core::element_type type, const std::vector<std::int32_t>& values, Make make) {
  auto a = input(type, "[2,2]", "data");
  // The constant of shape [2] pairs with the columns of the [2,2] input, so exactly two values
  // must be passed. They are given as 32-bit integers whatever the element type is.
  auto c = std::make_shared<graph::constant_node>(type, core::static_shape{2}, values);
  // Only the input is listed as a parameter; the constant is reached through the operation, and
  // the test feeds one tensor.
  return single_output(make(a->output_port(0), c->output_port(0)), {a});
}

// Being at namespace scope, it can be used in the lambdas below without a capture.
const core::broadcast_spec right_aligned{core::broadcast_kind::right_aligned, -1};

// The two flags default to true, so an ordinary case gives only a name and a builder. A case with
// readable set to false ends at the refused read, and its evaluates flag is then not consulted.
struct round_trip_case {
  std::string name;
  // Called once in the test body, so each test owns a fresh model and a throwing builder affects
  // no other case.
  std::function<model_ptr()> make;
  // Some operation classes have no host evaluation; their round trip is checked on the files.
  bool evaluates = true;
  // Classes that no operation set registers are written, but reading them back is refused.
  bool readable = true;
};

std::vector<round_trip_case> cases() {
  using core::element_type_boolean;
  using core::element_type_f32;
  using core::element_type_f64;
  using core::element_type_i32;
  using core::element_type_i64;
  return {
      {"add_f32",
       [] {
         return binary_case(element_type_f32, [](auto a, auto b) {
           return ops::make_element_wise_add_op(a, b, right_aligned);
         });
       }},
      {"add_constant_i32",
       [] {
         // Adds 7 to the first column and -3 to the second, so the sign and the order of the
         // stored constant both affect the result.
         return constant_operand_case(element_type_i32, {7, -3}, [](auto a, auto b) {
           return ops::make_element_wise_add_op(a, b, right_aligned);
         });
       }},
      {"multiply_f64",
       [] {
         return binary_case(element_type_f64,
                            [](auto a, auto b) { return ops::make_multiply_op(a, b, right_aligned); });
       }},
      {"subtract_i64",
       [] {
         // Subtraction is not commutative, so operands exchanged by the reader would change the
         // result. The integer pattern stays within 99999 of zero, which keeps the difference far
         // from overflow.
         return binary_case(element_type_i64,
                            [](auto a, auto b) { return ops::make_subtraction_op(a, b, right_aligned); });
       }},
      {"divide_floor_i32",
       [] {
         // The flag set to true selects floor division, which rounds towards minus infinity: -7 /
         // 3 gives -3 and 7 / -2 gives -4. The divisors 3 and -2 cover both signs.
         return constant_operand_case(element_type_i32, {3, -2}, [](auto a, auto b) {
           return ops::make_division_op(a, b, true, right_aligned);
         });
       }},
      {"divide_truncating_i32",
       [] {
         // The operands are those of the floor case and only the flag differs: here -7 / 3 gives
         // -2 and 7 / -2 gives -3. A flag lost on the way would therefore change the results of
         // inexact negative quotients.
         return constant_operand_case(element_type_i32, {3, -2}, [](auto a, auto b) {
           return ops::make_division_op(a, b, false, right_aligned);
         });
       }},
      {"divide_f32",
       [] {
         return binary_case(element_type_f32,
                            [](auto a, auto b) { return ops::make_division_op(a, b, false, right_aligned); });
       }},
      {"less_f32",
       [] {
         // A comparison gives booleans from f32 inputs, so the output's element type cannot simply
         // be taken over from the operands.
         return binary_case(element_type_f32,
                            [](auto a, auto b) { return ops::make_less_op(a, b, right_aligned); });
       }},
      {"equal_i32",
       [] {
         return binary_case(element_type_i32, [](auto a, auto b) {
           return ops::make_equality_op_with_spec(a, b, right_aligned);
         });
       }},
      {"logical_and",
       [] {
         // The operands are boolean tensors; the pattern generator reduces their bytes to 0 and 1
         // first.
         return binary_case(element_type_boolean,
                            [](auto a, auto b) { return ops::make_logical_and_op(a, b, right_aligned); });
       }},
      {"logical_or",
       [] {
         return binary_case(element_type_boolean,
                            [](auto a, auto b) { return ops::make_logical_or_op(a, b, right_aligned); });
       }},
      {"same_shapes_without_broadcast",
       [] {
         auto a = input(element_type_f32, "[2,3]", "a");
         auto b = input(element_type_f32, "[2,3]", "b");
         // Uses a default-constructed broadcast specification instead of the right-aligned one, so
         // both operands are given equal shapes.
         return single_output(
             ops::make_multiply_op(a->output_port(0), b->output_port(0), core::broadcast_spec{}), {a, b});
       }},
      {"select_f32",
       [] {
         auto c = input(element_type_boolean, "[2,3]", "condition");
         auto t = input(element_type_f32, "[2,3]", "then");
         auto e = input(element_type_f32, "[3]", "else");
         // The ports go in as condition, then, else. The else branch has shape [3] and is repeated
         // over both rows, while the condition has another element type than the two branches.
         return single_output(
             ops::make_select_op(c->output_port(0), t->output_port(0), e->output_port(0), right_aligned),
             {c, t, e});
       }},
      {"convert_f32_to_f16",
       [] {
         auto a = input(element_type_f32, "[2,3]", "a");
         // The target type appears in no input, so the reader has to recover it from the file. The
         // f32 bytes are arbitrary, so values too large for f16 can occur.
         return single_output(ops::make_element_type_conversion_op(a->output_port(0), core::element_type_f16),
                              {a});
       }},
      {"convert_f64_to_i8",
       [] {
         auto a = input(element_type_f64, "[5]", "a");
         return single_output(ops::make_element_type_conversion_op(a->output_port(0), core::element_type_i8),
                              {a});
       }},
      {"constants_of_several_types",
       [] {
         // The values are given as 32-bit integers and stored as u8; 255 is the largest value that
         // fits.
         auto u8 = std::make_shared<graph::constant_node>(core::element_type_u8, core::static_shape{3},
                                                          std::vector<std::int32_t>{9, 8, 255});
         // -65504 is the lowest finite f16 value, and 0.5 is exact, so neither is rounded when
         // stored.
         auto f16 = std::make_shared<graph::constant_node>(core::element_type_f16, core::static_shape{2, 1},
                                                           std::vector<float>{0.5f, -65504.0f});
         // An empty shape means a scalar, which still holds one element. The value -9000000000
         // does not fit in 32 bits, so a narrowed read would change it.
         auto scalar = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                              std::vector<std::int64_t>{-9000000000LL});
         // The model has no parameters: the test passes an empty input list and gets back the
         // three constants as results.
         return graph::model::construct_results_parameters(
             {graph::make_result_node(u8->output_port(0)), graph::make_result_node(f16->output_port(0)),
              graph::make_result_node(scalar->output_port(0))},
             {}, "constants");
       }},
      {"two_results_and_a_named_tensor",
       [] {
         auto a = input(element_type_f32, "[4]", "a");
         // One of the two names contains a comma. It has to come back as a single name, so the
         // reader must not split it into "in" and "put".
         a->output_port(0).set_names({"in,put", "alias"});
         // Both operands come from the same port, and the sum feeds a result as well as the
         // product, so the read model must restore shared connections.
         auto sum = ops::make_element_wise_add_op(a->output_port(0), a->output_port(0), right_aligned);
         sum->output_port(0).set_names({"sum"});
         auto product = ops::make_multiply_op(sum->output_port(0), a->output_port(0), right_aligned);
         auto m = graph::model::construct_results_parameters(
             {graph::make_result_node(sum->output_port(0)), graph::make_result_node(product->output_port(0))},
             {a}, "named");
         m->attributes()["framework"] = core::any_value("unit test");
         // A map inside the model's attributes checks nested values. The test does not look at
         // these attributes directly; they are covered by the comparison of the two XML files.
         core::property_map nested;
         nested["inner"] = core::any_value("1");
         m->attributes()["options"] = core::any_value::from_map_move(nested);
         return m;
       }},
      {"variant_flag_one",
       [] {
         auto a = input(element_type_f32, "[2,?]", "a");
         auto b = input(element_type_f32, "[2,?]", "b");
         // The second dimension is dynamic, so there is no static shape to make an input tensor
         // from; the case ends before that point.
         return single_output(
             std::make_shared<ops::variant_flag_one_op>(a->output_port(0), b->output_port(0)), {a, b});
       },
       false, false},
      {"variant_flag_zero",
       [] {
         auto a = input(core::element_type_u8, "[3]", "a");
         return single_output(std::make_shared<ops::variant_flag_zero_op>(a->output_port(0)), {a});
       },
       false, false},
  };
}

// Deterministic bytes; booleans are 0 or 1, and integers never 0 so that divisions are defined.
core::tensor_handle pattern_tensor(core::element_type type, const core::static_shape& shape,
                                   std::uint32_t seed) {
  core::tensor_handle tensor = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  auto* bytes = static_cast<std::uint8_t*>(core::tensor_handle_data(tensor));
  const std::uint64_t size = core::tensor_handle_byte_size(tensor);
  // The arithmetic is unsigned and wraps, so the same seed gives the same bytes on every run.
  // Seeds 1, 2 and so on start from different states, which gives each parameter its own data.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint64_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // The byte is taken from bits 16 to 23, because the low bits of such a generator repeat after
    // a short period.
    bytes[i] = static_cast<std::uint8_t>(state >> 16);
  }
  // Types without a branch here, such as f32 and f64, keep the raw bytes. Their elements may be
  // NaN, infinite or very large, which is why results are compared as bytes.
  if (type == core::element_type_boolean) {
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] &= 1;
  } else if (type == core::element_type_i32) {
    auto* values = reinterpret_cast<std::int32_t*>(bytes);
    // The remainder keeps the sign, so values lie between -999 and 999 and a remainder of 0
    // becomes 1: -4321 gives -321 and 5000 gives 1. The small range also rules out the overflow of
    // dividing the lowest integer by -1.
    for (std::uint64_t i = 0; i < size / 4; ++i) values[i] = values[i] % 1000 == 0 ? 1 : values[i] % 1000;
  } else if (type == core::element_type_i64) {
    auto* values = reinterpret_cast<std::int64_t*>(bytes);
    for (std::uint64_t i = 0; i < size / 8; ++i) values[i] = values[i] % 100000 == 0 ? 1 : values[i] % 100000;
  }
  return tensor;
}

// The context is new for each call, so nothing in it passes from the original model's evaluation
// to that of the read model.
std::vector<core::tensor_handle> evaluate(const model_ptr& m, const graph::tensor_list& inputs) {
  graph::tensor_list outputs(m->result_count());
  core::property_map context;
  graph::model_evaluate(*m, outputs, inputs, context);
  return outputs;
}

// Copies the elements as bytes, so that equal NaN patterns compare equal and a changed sign of
// zero is noticed.
std::vector<std::uint8_t> tensor_bytes(const core::tensor_handle& tensor) {
  const auto* data = static_cast<const std::uint8_t*>(core::tensor_handle_data(tensor));
  return std::vector<std::uint8_t>(data, data + core::tensor_handle_byte_size(tensor));
}

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, ReadModelComputesTheSameBitsAndWritesTheSameFiles) {
  const round_trip_case& c = GetParam();
  temp_folder folder;
  const model_ptr original = c.make();
  const std::string first = testing::write_model(original, folder, "first");
  if (!c.readable) {
    // The write before this must succeed; only reading is expected to fail. Any exception derived
    // from std::exception is accepted.
    EXPECT_THROW(testing::read_model_file(first), std::exception);
    return;
  }
  const model_ptr read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  // Both counts are asserted, not just expected, because the loops below index the read model with
  // the original's counts.
  ASSERT_EQ(read->parameters().size(), original->parameters().size());
  ASSERT_EQ(read->result_count(), original->result_count());

  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(read_text(second), read_text(first));
  // Constant data is not in the XML text, so the weights files need a comparison of their own.
  EXPECT_EQ(read_text(testing::weights_path_of(second)), read_text(testing::weights_path_of(first)));

  // These checks also cover the cases that are not evaluated but can be read, and they point to
  // the output at fault more directly than a difference between files.
  for (std::uint64_t i = 0; i < original->result_count(); ++i) {
    EXPECT_EQ(read->output(i).element_type(), original->output(i).element_type());
    EXPECT_EQ(read->output(i).partial_shape(), original->output(i).partial_shape());
    EXPECT_EQ(read->output(i).names(), original->output(i).names());
  }
  for (std::uint64_t i = 0; i < original->parameters().size(); ++i) {
    // Parameters are compared by position, so this also verifies that their order survives, on
    // which the input list below relies.
    EXPECT_EQ(read->parameters()[i]->given_name(), original->parameters()[i]->given_name());
    EXPECT_EQ(read->input(i).names(), original->input(i).names());
  }
  if (!c.evaluates) return;

  graph::tensor_list inputs;
  std::uint32_t seed = 1;
  for (const auto& parameter : original->parameters()) {
    // The seed grows with each parameter. With equal data in both operands, an exchange of them
    // could go unnoticed in a subtraction or a division.
    inputs.push_back(
        pattern_tensor(parameter->output_element_type(0), parameter->output_static_shape(0), seed++));
  }
  // Both models receive the same input tensors, made once from the original's parameters.
  const auto expected = evaluate(original, inputs);
  const auto actual = evaluate(read, inputs);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Type and shape are checked before the bytes, since equal bytes alone do not prove equal
    // tensors.
    EXPECT_EQ(core::tensor_handle_element_type(actual[i]), core::tensor_handle_element_type(expected[i]));
    EXPECT_EQ(core::tensor_handle_shape(actual[i]), core::tensor_handle_shape(expected[i]));
    EXPECT_EQ(tensor_bytes(actual[i]), tensor_bytes(expected[i])) << "result " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperationClass, RoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<round_trip_case>& info) {
                           return info.param.name;
                         });

TEST(RoundTripConstants, TextElementsComeBackAsTheyWereWritten) {
  // The explicit length 10 counts the three letters, the NUL and the six letters after it; without
  // it the string would end at "nul". The last text is UTF-8 with two-byte characters, five bytes
  // for three characters. The empty text checks an element of length zero.
  const std::vector<std::string> texts = {"", "a", "with, comma", std::string("nul\0inside", 10),
                                          "\xc3\xa9t\xc3\xa9"};
  // The constructor gets a bare pointer, so the shape has to state the number of texts: 5 here,
  // one for each element of the vector.
  auto c =
      std::make_shared<graph::constant_node>(core::element_type_string, core::static_shape{5}, texts.data());
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(c->output_port(0))}, {}, "texts");
  temp_folder folder;
  const std::string first = testing::write_model(m, folder, "first");
  const model_ptr read = testing::read_model_file(first);
  // The constant is found through the result that reads it; the cast gives null if any other kind
  // of node stands there.
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(read->results()[0]->input_source_node(0));
  ASSERT_NE(constant, nullptr);
  // The cast to std::string below is valid only for this element type, so the test must stop if it
  // differs.
  ASSERT_EQ(constant->element_type(), core::element_type_string);
  const auto* read_texts = static_cast<const std::string*>(constant->data());
  // The comparison uses the full length of each string, so text lost after the embedded NUL is
  // noticed.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(read_texts[i], texts[i]) << i;
  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(read_text(testing::weights_path_of(second)), read_text(testing::weights_path_of(first)));
  EXPECT_EQ(read_text(second), read_text(first));
}

TEST(RoundTripConstants, TextBlockWithOffsetsPastItsEndIsRefused) {
  const std::vector<std::string> texts = {"abc", "de"};
  auto c =
      std::make_shared<graph::constant_node>(core::element_type_string, core::static_shape{2}, texts.data());
  // The name is set because the error message is expected to identify the layer by it.
  c->set_given_name("words");
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(c->output_port(0))}, {}, "texts");
  temp_folder folder;
  const std::string xml = testing::write_model(m, folder, "m");
  std::string bytes = read_text(testing::weights_path_of(xml));
  // The second end offset (after the count and the first offset) now points far past the block.
  const std::uint32_t far = 1u << 30;
  // Skips two 32-bit fields, bytes 0 to 7, and overwrites the third. This constant is the only one
  // in the model, so its block is what the weights file holds. The file keeps its length; only the
  // offset becomes 1073741824.
  std::memcpy(bytes.data() + 8, &far, sizeof(far));
  testing::write_text(testing::weights_path_of(xml), bytes);
  // A try block is used instead of a plain throw check so that the message can be examined. An
  // exception of another type is not caught here and fails the test.
  try {
    testing::read_model_file(xml);
    // Reached only if the damaged file was read without an error.
    FAIL();
  } catch (const host::reader_malformed_error& e) {
    // The message has to name both the layer and the kind of damage, so that a user can find the
    // faulty constant.
    EXPECT_NE(std::string(e.what()).find("layer 'words'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("end offsets"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::model_reader
