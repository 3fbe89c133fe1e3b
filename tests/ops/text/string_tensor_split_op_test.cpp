/*
 * Checks the shapes inferred for the op that splits a string tensor into begins, ends and one u8
 * buffer. The two offset outputs follow the shape of the input. The buffer is one-dimensional, and
 * its length is the sum of the string sizes in bytes when the strings can be read, from a constant
 * input or through a tensor accessor, and unknown otherwise. The last test passes the three
 * outputs on to the op that joins them again.
 */
#include "inferium/ops/text/string_tensor_split_op.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/text/byte_ranges_to_strings_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// The loop assigns to std::string objects in the tensor's memory, so it relies on the allocation
// having constructed them.
core::tensor_handle string_tensor(const std::vector<std::string>& values) {
  core::tensor_handle t = core::tensor_handle_allocate(core::element_type_string, {values.size()},
                                                       core::make_default_allocator());
  auto* words = static_cast<std::string*>(core::tensor_handle_data(t));
  for (std::size_t i = 0; i < values.size(); ++i) words[i] = values[i];
  return t;
}

// A constant input lets the op read the strings, and so count their bytes, while the node is
// built.
graph::output_port string_constant(const std::vector<std::string>& values) {
  return std::make_shared<graph::constant_node>(string_tensor(values))->output_port(0);
}

std::vector<std::string> output_texts(const graph::node_base& node) {
  std::vector<std::string> texts;
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    texts.push_back(core::partial_shape_to_text(node.output_partial_shape(i)));
  }
  return texts;
}

TEST(StringTensorSplitOpTest, ByteCountOfConstantStrings) {
  // Byte tables written out: "ab" 2, "" 0, "xyz" 3; a NUL inside a string counts as a byte;
  // "\xc3\xa9t\xc3\xa9" (two-byte letters) is 5 bytes, not 3 characters.
  struct row {
    std::vector<std::string> strings;
    const char* bytes;
  };
  // The explicit length 4 keeps both NUL bytes; built from the literal alone, the string would end
  // after "a". With "c" the row gives 4 + 1 = 5. In the last row 5 bytes and 3 bytes give 8.
  const row rows[] = {
      {{"ab", "", "xyz"}, "[5]"},
      {{}, "[0]"},
      {{"", ""}, "[0]"},
      {{std::string("a\0b\0", 4), "c"}, "[5]"},
      {{"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac"}, "[8]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.bytes);
    auto node = make_string_tensor_split_op(string_constant(r.strings));
    // The offset outputs count strings and not bytes, so two empty strings still give [2] beside a
    // buffer of [0].
    const std::string shape = "[" + std::to_string(r.strings.size()) + "]";
    EXPECT_EQ(output_texts(*node), (std::vector<std::string>{shape, shape, r.bytes}));
    EXPECT_EQ(node->output_element_type(0), string_split_offset_type);
    EXPECT_EQ(node->output_element_type(1), string_split_offset_type);
    EXPECT_EQ(node->output_element_type(2), core::element_type_u8);
  }
}

TEST(StringTensorSplitOpTest, UnknownStrings) {
  auto node = make_string_tensor_split_op(input_of(core::element_type_string, ps("[2,?]")));
  EXPECT_EQ(output_texts(*node), (std::vector<std::string>{"[2,?]", "[2,?]", "[?]"}));
  // With an input of unknown rank the offsets have unknown rank too, yet the buffer stays
  // one-dimensional with an unknown length.
  auto any_rank = make_string_tensor_split_op(input_of(core::element_type_string, ps("...")));
  EXPECT_FALSE(core::partial_shape_rank_is_static(any_rank->output_partial_shape(0)));
  EXPECT_FALSE(core::partial_shape_rank_is_static(any_rank->output_partial_shape(1)));
  EXPECT_EQ(core::partial_shape_to_text(any_rank->output_partial_shape(2)), "[?]");
}

TEST(StringTensorSplitOpTest, AccessorTensorIsUsed) {
  auto node = make_string_tensor_split_op(input_of(core::element_type_string, ps("[3]")));
  // The node's own input carries no strings, so the length can come only from the accessor: 3
  // bytes for "one", 1 for the single NUL and 0 for the empty string make 4.
  const std::vector<core::tensor_handle> tensors{string_tensor({"one", std::string("\0", 1), ""})};
  const vector_tensor_accessor accessor(tensors);
  const auto shapes = string_split_shape_infer(*node, {ps("[3]")}, accessor);
  ASSERT_EQ(shapes.size(), 3U);
  EXPECT_EQ(core::partial_shape_to_text(shapes[2]), "[4]");
  // An accessor tensor that does not hold strings fails in the typed access.
  const std::vector<core::tensor_handle> numbers{
      core::tensor_handle_allocate(core::element_type_i32, {2}, core::make_default_allocator())};
  const vector_tensor_accessor wrong(numbers);
  EXPECT_THROW(string_split_shape_infer(*node, {ps("[2]")}, wrong), std::exception);
  // The op has one input, so two input shapes are refused even with an accessor that holds no
  // tensors.
  EXPECT_THROW(string_split_shape_infer(*node, {ps("[2]"), ps("[2]")}, empty_tensor_accessor()),
               std::exception);
}

TEST(StringTensorSplitOpTest, NonStringInputFails) {
  const std::string text =
      error_text([] { make_string_tensor_split_op(input_of(core::element_type_u8, ps("[4]"))); });
  EXPECT_NE(text.find("must hold strings, not elements of type u8"), std::string::npos) << text;
}

TEST(StringTensorSplitOpTest, OutputsFeedByteRangesToStrings) {
  // The offset type and the u8 buffer produced here must be accepted by the joining op as they
  // are; three strings go in and [3] comes out.
  auto split = make_string_tensor_split_op(string_constant({"ab", "", "xyz"}));
  auto joined =
      make_byte_ranges_to_strings_op(split->output_port(0), split->output_port(1), split->output_port(2));
  EXPECT_EQ(core::partial_shape_to_text(joined->output_partial_shape(0)), "[3]");
  // The copy counts the bytes of its new constant, so the buffer length becomes 4 in place of the
  // original 5.
  auto copy = split->clone_on_inputs({string_constant({"abcd"})});
  EXPECT_EQ(output_texts(*copy), (std::vector<std::string>{"[1]", "[1]", "[4]"}));
}

}  // namespace
}  // namespace inferium::ops
