/*
 * Builds a conversion node on a graph input and checks its validation, cloning, attribute access,
 * host evaluation, bounds, value symbols and list of evaluable pairs. The tensor helpers copy raw
 * bytes between vectors and tensors, so the C++ type a test names must match the storage of the
 * element type. Evaluation takes its data from tensors passed in, while the bound and symbol tests
 * plant theirs on the input's output descriptor, where the conversion node looks them up.
 */
#include "inferium/ops/conversion/conversion_op.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::ops {
namespace {

using core::element_type;
using graph::tensor_list;

// An empty shape gives a scalar, which holds one element.
core::tensor_handle make_tensor(element_type type, const core::static_shape& shape) {
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

// Makes a one-dimensional tensor. T must have the storage size of the element type, as with
// uint16_t for f16; nothing here checks it, and a wider T would write past the allocation.
template <typename T>
core::tensor_handle tensor_of(element_type type, const std::vector<T>& values) {
  core::tensor_handle t = make_tensor(type, {values.size()});
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(core::tensor_handle_data(t), values.data(), values.size() * sizeof(T));
  return t;
}

// Reads the elements in flat order and drops the shape. T must match the stored width, or the copy
// reads past the tensor or stops short of its end.
template <typename T>
std::vector<T> values_of(const core::tensor_handle& t) {
  std::vector<T> v(core::tensor_handle_element_count(t));
  if (!v.empty()) std::memcpy(v.data(), core::tensor_handle_data(t), v.size() * sizeof(T));
  return v;
}

std::shared_ptr<element_type_conversion_op> convert_input(element_type from, element_type to,
                                                          const core::partial_shape& shape) {
  auto input = graph::make_graph_input_node(from, shape);
  return make_element_type_conversion_op(input->output_port(0), to);
}

TEST(ConversionOp, OutputTakesDestinationTypeAndInputShape) {
  // The -1 is an unknown length, so the comparison below also covers passing an unknown dimension
  // through.
  const core::partial_shape shape = core::partial_shape_from_lengths({2, -1, 3});
  // The input's element type is not checked: strings and undefined pass validation.
  for (element_type from :
       {core::element_type_f32, core::element_type_string, core::element_type_undefined}) {
    auto op = convert_input(from, core::element_type_i8, shape);
    EXPECT_EQ(op->output_element_type(0), core::element_type_i8);
    EXPECT_EQ(op->output_partial_shape(0), shape);
    EXPECT_EQ(op->input_count(), 1u);
    EXPECT_EQ(op->output_count(), 1u);
  }
  auto op = convert_input(core::element_type_f16, core::element_type_u4, shape);
  EXPECT_TRUE(is_element_type_conversion_op(op));
  EXPECT_FALSE(is_element_type_conversion_op(graph::make_result_node(op->output_port(0))));
  // A null pointer is an ordinary false, so callers need no check of their own first.
  EXPECT_FALSE(is_element_type_conversion_op(nullptr));
  // A default-built operation has no destination type until one is set.
  EXPECT_EQ(element_type_conversion_op().destination_element_type(), core::element_type_undefined);
}

TEST(ConversionOp, CopyKeepsTheDestinationAndChecksTheInputCount) {
  auto op =
      convert_input(core::element_type_f32, core::element_type_bf16, core::partial_shape_from_lengths({4}));
  // Differs from the original input in both type and length, so the copy's shape of 5 must come
  // from the new input and its bf16 from the original operation.
  auto other = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({5}));
  graph::node_ptr copy = op->clone_on_inputs({other->output_port(0)});
  ASSERT_TRUE(is_element_type_conversion_op(copy));
  EXPECT_NE(copy, op);
  EXPECT_EQ(copy->output_element_type(0), core::element_type_bf16);
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_lengths({5}));
  EXPECT_EQ(copy->input_source_node(0), other);
  EXPECT_EQ(copy->self(), copy);  // the weak self reference is bound
  // Exactly one input is accepted: an empty list and a list of two both fail, even though a copy
  // could have been made from the first of two.
  EXPECT_THROW(op->clone_on_inputs({}), graph::node_check_error);
  EXPECT_THROW(op->clone_on_inputs({other->output_port(0), other->output_port(0)}), graph::node_check_error);
}

// Records the attribute it sees and stores a replacement text.
class replacing_visitor : public core::attribute_visitor {
 public:
  // While this is empty the visitor only reads; otherwise the text is written back through the
  // adapter.
  std::string replacement;
  std::vector<std::string> seen;
  void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
  void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    // Records the value before any replacement, so the list shows what the operation held when the
    // visit began.
    seen.push_back(name + "=" + adapter.get());
    if (!replacement.empty()) adapter.set(replacement);
  }
  void on_other_adapter(const std::string&, core::attribute_adapter&) override {}
  std::string qualified_name() override { return "q." + scope_; }
  void begin_scope(const std::string& name) override { scope_ = name; }
  // Returns the scope name and clears it in one step, so the next scope starts empty.
  std::string end_scope() override { return std::exchange(scope_, std::string()); }

 private:
  std::string scope_;
};

TEST(ConversionOp, VisitsTheDestinationTypeAsText) {
  // The name is destination_type: 11 letters, an underscore and 4 more letters make 16.
  EXPECT_EQ(std::strlen(destination_element_type_attribute_name), 16u);
  auto op =
      convert_input(core::element_type_f32, core::element_type_u8, core::partial_shape_from_lengths({1}));
  replacing_visitor visitor;
  EXPECT_TRUE(op->visit_attributes(visitor));
  // The first visit ran without a replacement and left u8 in place; the second reads u8 and then
  // stores f16.
  visitor.replacement = core::element_type_name(core::element_type_f16);
  EXPECT_TRUE(op->visit_attributes(visitor));
  // Both entries are u8 because reading comes before writing. The q. prefix shows that the name
  // passes through the visitor's own qualified_name.
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{std::string("q.destination_type=") + "u8",
                                                    std::string("q.destination_type=") + "u8"}));
  // The text set by the visitor is parsed back into the operation's destination type.
  EXPECT_EQ(op->destination_element_type(), core::element_type_f16);
}

TEST(ConversionOp, HostEvaluation) {
  auto op =
      convert_input(core::element_type_f32, core::element_type_u8, core::partial_shape_from_lengths({3}));
  // Scalar input: one element, rank-0 output.
  {
    core::tensor_handle in = make_tensor(core::element_type_f32, {});
    *core::tensor_handle_data_as<float>(in, core::element_type_f32) = -2.9f;
    // Starts with the wrong shape of 7 elements, so evaluation has to reshape it to a scalar.
    tensor_list out{make_tensor(core::element_type_u8, {7})};
    ASSERT_TRUE(op->evaluate_on_host(out, {in}));
    EXPECT_TRUE(core::tensor_handle_shape(out[0]).empty());
    // The fraction is cut toward zero, so -2.9 becomes -2, which wraps in 8 bits to 256 - 2 = 254.
    // A saturating conversion would give 0.
    EXPECT_EQ(values_of<std::uint8_t>(out[0]), std::vector<std::uint8_t>{254});
  }
  // A zero-length axis converts nothing.
  {
    // The output begins with two elements and must still be reshaped to {2, 0}, although no
    // element is converted.
    tensor_list out{make_tensor(core::element_type_u8, {2})};
    EXPECT_TRUE(op->evaluate_on_host(out, {make_tensor(core::element_type_f32, {2, 0})}));
    EXPECT_EQ(core::tensor_handle_shape(out[0]), (core::static_shape{2, 0}));
  }
  // The output tensor's own element type decides what is written.
  {
    // The operation's destination is u8, but the tensor is i16. The value 300 does not fit in u8,
    // so it shows which of the two types was used.
    tensor_list out{make_tensor(core::element_type_i16, {1})};
    ASSERT_TRUE(op->evaluate_on_host(out, {tensor_of<float>(core::element_type_f32, {-2.9f, 300.5f})}));
    EXPECT_EQ(values_of<std::int16_t>(out[0]), (std::vector<std::int16_t>{-2, 300}));
  }
  // An unsupported pair: false, the output already reshaped and its data unchanged.
  {
    // Filled with nines so that any write by the refused conversion would show.
    tensor_list out{tensor_of<std::uint8_t>(core::element_type_u8, {9, 9, 9})};
    EXPECT_FALSE(op->evaluate_on_host(out, {make_tensor(core::element_type_string, {3})}));
    EXPECT_EQ(core::tensor_handle_shape(out[0]), (core::static_shape{3}));
    EXPECT_EQ(values_of<std::uint8_t>(out[0]), (std::vector<std::uint8_t>{9, 9, 9}));
  }
  // A handle that holds no tensor makes evaluation return false, whereas the wrong number of
  // tensors, tested next, throws.
  tensor_list empty_output{core::tensor_handle()};
  EXPECT_FALSE(op->evaluate_on_host(empty_output, {make_tensor(core::element_type_f32, {1})}));
  tensor_list two{make_tensor(core::element_type_u8, {1}), make_tensor(core::element_type_u8, {1})};
  EXPECT_THROW(op->evaluate_on_host(two, {make_tensor(core::element_type_f32, {1})}),
               core::check_failure_error);
  tensor_list one{make_tensor(core::element_type_u8, {1})};
  // No inputs at all is a wrong count as well, so it throws.
  EXPECT_THROW(op->evaluate_on_host(one, {}), core::check_failure_error);
}

TEST(ConversionOp, BoundsCarryTheLargestValueOfWideTypes) {
  constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
  // Plants a bound on the input's output descriptor and returns the conversion fed by it. The
  // input's one dimension is the element count of the bound, so the shapes agree.
  auto bounded = [](element_type from, element_type to, const core::tensor_handle& bound) {
    auto input = graph::make_graph_input_node(
        from, core::partial_shape_from_lengths(
                  {static_cast<std::int64_t>(core::tensor_handle_element_count(bound))}));
    // The same tensor goes into both slots, so the lower and upper results have to be equal.
    input->output_descriptor(0).set_value_tensor_1(bound);
    input->output_descriptor(0).set_value_tensor_2(bound);
    return make_element_type_conversion_op(input->output_port(0), to);
  };
  const core::tensor_handle i64_bound = tensor_of<std::int64_t>(core::element_type_i64, {i64_max, 5, -1});
  {
    auto op = bounded(core::element_type_i64, core::element_type_i32, i64_bound);
    tensor_list lower{make_tensor(core::element_type_i32, {3})},
        upper{make_tensor(core::element_type_i32, {3})};
    ASSERT_TRUE(op->compute_lower_values(lower));
    ASSERT_TRUE(op->compute_upper_values(upper));
    // Plain narrowing would turn the 64-bit maximum into -1. The largest value of the source type
    // is mapped to the largest of the destination, so an unlimited bound stays unlimited; 5 and -1
    // convert as usual.
    EXPECT_EQ(values_of<std::int32_t>(upper[0]),
              (std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::max(), 5, -1}));
    EXPECT_EQ(values_of<std::int32_t>(lower[0]), values_of<std::int32_t>(upper[0]));
  }
  {
    // A 16-bit output skips the mapping: the 64-bit maximum wraps to -1.
    auto op = bounded(core::element_type_i64, core::element_type_i16, i64_bound);
    tensor_list upper{make_tensor(core::element_type_i16, {3})};
    ASSERT_TRUE(op->compute_upper_values(upper));
    EXPECT_EQ(values_of<std::int16_t>(upper[0]), (std::vector<std::int16_t>{-1, 5, -1}));
  }
  {
    // The values are raw 16-bit patterns, since uint16_t is the storage used for f16. The largest
    // f16 turns into the largest f32, while 1.0 converts plainly.
    auto op = bounded(core::element_type_f16, core::element_type_f32,
                      tensor_of<std::uint16_t>(core::element_type_f16, {0x7bff, 0x3c00}));
    tensor_list upper{make_tensor(core::element_type_f32, {2})};
    ASSERT_TRUE(op->compute_upper_values(upper));
    EXPECT_EQ(values_of<float>(upper[0]), (std::vector<float>{std::numeric_limits<float>::max(), 1.0f}));
  }
  // The 8-bit and 4-bit floats have no largest-value tensor: false after the conversion.
  for (auto [from, to] : {std::pair{core::element_type_f32, core::element_type_f8e4m3},
                          std::pair{core::element_type_f32, core::element_type_f4e2m1},
                          std::pair{core::element_type_f32, core::element_type_f8e8m0}}) {
    // The input value is an ordinary 1.0, so the false result depends on the destination type and
    // not on the value.
    auto op = bounded(from, to, tensor_of<float>(from, {1.0f}));
    tensor_list upper{make_tensor(to, {1})};
    EXPECT_FALSE(op->compute_upper_values(upper)) << to;
  }
  {
    // A bound of shape [0] is done at once and leaves the outputs alone.
    auto op =
        bounded(core::element_type_i64, core::element_type_i32, make_tensor(core::element_type_i64, {0}));
    // The 42 is a marker: true is returned, yet the output keeps both its shape and its value.
    tensor_list upper{tensor_of<std::int32_t>(core::element_type_i32, {42})};
    EXPECT_TRUE(op->compute_upper_values(upper));
    EXPECT_EQ(values_of<std::int32_t>(upper[0]), std::vector<std::int32_t>{42});
  }
  // No bound was planted on this input, so there is nothing to convert and the answer is false.
  auto unbounded =
      convert_input(core::element_type_i64, core::element_type_i32, core::partial_shape_from_lengths({3}));
  tensor_list upper{make_tensor(core::element_type_i32, {3})};
  EXPECT_FALSE(unbounded->compute_upper_values(upper));
}

TEST(ConversionOp, ValueSymbolsPassThroughShared) {
  auto input = graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_lengths({2}));
  auto op = make_element_type_conversion_op(input->output_port(0), core::element_type_i32);
  const core::symbol_ref kept = std::make_shared<core::symbol_node>();
  // The list already holds a symbol, to show that a false answer leaves the caller's list alone.
  graph::symbol_lists symbols{{kept}};
  EXPECT_FALSE(op->compute_value_symbols(symbols));
  ASSERT_EQ(symbols[0].size(), 1u);
  EXPECT_EQ(symbols[0][0], kept);
  const std::vector<core::symbol_ref> given{std::make_shared<core::symbol_node>(),
                                            std::make_shared<core::symbol_node>()};
  // Once the input carries symbols, the call replaces the list and returns true.
  input->output_descriptor(0).set_value_symbols(given);
  EXPECT_TRUE(op->compute_value_symbols(symbols));
  // Shared pointers compare by address, so this proves that the very same symbol objects are
  // passed on and not copies.
  EXPECT_EQ(symbols[0], given);
}

TEST(ConversionOp, DeclaredEvaluablePairs) {
  // States the expected table in raw type codes, apart from the operation's own code. It is not
  // symmetric: 21 to 4 is declared, but 4 to 21 is not. Codes 25 and 26 each pair with themselves
  // and with 3, 4 and 5, but not with each other.
  auto declared = [](int a, int b) {
    auto in_group = [](int c) { return c >= 2 && c <= 23 && c != 13 && c != 14 && c != 16 && c != 21; };
    auto wide = [](int c) { return c == 3 || c == 4 || c == 5; };
    return (in_group(a) && in_group(b)) || (wide(a) && (wide(b) || b == 25 || b == 26)) ||
           (a == 25 && (wide(b) || b == 25)) || (a == 21 && (b == 4 || b == 5 || b == 21)) ||
           (a == 26 && (wide(b) || b == 26));
  };
  // Runs through every ordered pair of codes, including a type with itself, so a pair added to or
  // dropped from the operation fails here by number.
  for (int a = 0; a < core::element_type_code_count; ++a) {
    for (int b = 0; b < core::element_type_code_count; ++b) {
      auto op = convert_input(element_type(a), element_type(b), core::partial_shape_from_lengths({1}));
      EXPECT_EQ(op->has_evaluate(), declared(a, b)) << a << " to " << b;
    }
  }
  // Narrower than the kernels: u8 to u2 converts but is not declared.
  EXPECT_FALSE(
      convert_input(core::element_type_u8, core::element_type_u2, core::partial_shape_from_lengths({1}))
          ->has_evaluate());
}

}  // namespace
}  // namespace inferium::ops
