/*
 * Builds nodes through make_byte_ranges_to_strings_op from begin offsets, end offsets and a byte
 * buffer, and checks the string output they infer. Constant offsets are checked by value during
 * construction, while offsets made with input_of offer only a type and a shape to check. The
 * buffer comes from input_of throughout, so its length counts but its contents play no part.
 * Rejected inputs throw while the node is built, and error_text turns that into text to search.
 */
#include "inferium/ops/text/byte_ranges_to_strings_op.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// The offsets form a one-dimensional i64 constant, so the op can read their values during
// construction.
graph::output_port offsets(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->output_port(0);
}
graph::output_port bytes(const char* shape) { return input_of(core::element_type_u8, ps(shape)); }
std::string output_text(const graph::node_base& node) {
  return core::partial_shape_to_text(node.output_partial_shape(0));
}

TEST(ByteRangesToStringsOpTest, ConstantOffsetsWithinTheBuffer) {
  // Begins {0, 3, 3}, ends {3, 3, 7} over seven bytes: "abc", "" and "defg".
  auto node = make_byte_ranges_to_strings_op(offsets({0, 3, 3}), offsets({3, 3, 7}), bytes("[7]"));
  // The output has one string for each begin/end pair, so its length 3 comes from the offsets and
  // not from the seven bytes.
  EXPECT_EQ(output_text(*node), "[3]");
  EXPECT_EQ(node->output_element_type(0), core::element_type_string);
  // All strings empty over an empty buffer.
  auto empty = make_byte_ranges_to_strings_op(offsets({0, 0}), offsets({0, 0}), bytes("[0]"));
  EXPECT_EQ(output_text(*empty), "[2]");
  // An unknown buffer length does not bound the ends.
  auto open = make_byte_ranges_to_strings_op(offsets({0, 5}), offsets({5, 900}), bytes("[?]"));
  EXPECT_EQ(output_text(*open), "[2]");
}

TEST(ByteRangesToStringsOpTest, OffsetFailures) {
  struct row {
    std::vector<std::int64_t> begins, ends;
    const char* message;
  };
  // Each row breaks a single rule against a buffer of 7 bytes. In the last one the ends 5 and 4
  // both fit the buffer and lie past their begins 0 and 3, so only their falling order can be the
  // cause.
  const row rows[] = {
      {{0, 3}, {3, 8}, "beyond the byte buffer of length 7"},
      {{2, 1}, {3, 3}, "must not decrease: 1 follows 2"},
      {{-1, 2}, {2, 3}, "must not be negative, not -1"},
      {{0, 3}, {5, 4}, "must not decrease: 4 follows 5"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    const std::string text =
        error_text([&] { make_byte_ranges_to_strings_op(offsets(r.begins), offsets(r.ends), bytes("[7]")); });
    EXPECT_NE(text.find(r.message), std::string::npos) << text;
  }
}

TEST(ByteRangesToStringsOpTest, ShapeMergeAndRanks) {
  // The two offset shapes are merged dimension by dimension: 2 agrees with 2, and the unknown
  // second length takes 3 from the begins.
  auto merged = make_byte_ranges_to_strings_op(input_of(core::element_type_i32, ps("[2,3]")),
                                               input_of(core::element_type_i32, ps("[2,?]")), bytes("[?]"));
  EXPECT_EQ(output_text(*merged), "[2,3]");
  // Both shapes hold six elements, so equal element counts are not enough; each dimension has to
  // agree.
  const std::string mismatch = error_text([] {
    make_byte_ranges_to_strings_op(input_of(core::element_type_i32, ps("[2,3]")),
                                   input_of(core::element_type_i32, ps("[3,2]")), bytes("[10]"));
  });
  EXPECT_NE(mismatch.find("equal shapes"), std::string::npos) << mismatch;
  const std::string matrix = error_text([] {
    make_byte_ranges_to_strings_op(input_of(core::element_type_i32, ps("[2]")),
                                   input_of(core::element_type_i32, ps("[2]")), bytes("[2,4]"));
  });
  EXPECT_NE(matrix.find("one-dimensional"), std::string::npos) << matrix;
}

TEST(ByteRangesToStringsOpTest, ElementTypes) {
  const std::string signed_bytes = error_text([] {
    make_byte_ranges_to_strings_op(input_of(core::element_type_i32, ps("[2]")),
                                   input_of(core::element_type_i32, ps("[2]")),
                                   input_of(core::element_type_i8, ps("[4]")));
  });
  EXPECT_NE(signed_bytes.find("must be of type u8, not i8"), std::string::npos) << signed_bytes;
  // The i32 and i64 offsets are each accepted in other tests; what fails here is mixing them in
  // one node.
  const std::string mixed = error_text([] {
    make_byte_ranges_to_strings_op(input_of(core::element_type_i32, ps("[2]")),
                                   input_of(core::element_type_i64, ps("[2]")), bytes("[4]"));
  });
  EXPECT_NE(mixed.find("begins are i32, ends i64"), std::string::npos) << mixed;
  // Begins and ends share the type u32, so the failure comes from the type itself and not from a
  // mismatch.
  const std::string unsigned_offsets = error_text([] {
    make_byte_ranges_to_strings_op(input_of(core::element_type_u32, ps("[2]")),
                                   input_of(core::element_type_u32, ps("[2]")), bytes("[4]"));
  });
  EXPECT_NE(unsigned_offsets.find("begins are u32"), std::string::npos) << unsigned_offsets;
}

TEST(ByteRangesToStringsOpTest, CopyOntoNewInputs) {
  auto node = make_byte_ranges_to_strings_op(offsets({0, 3, 3}), offsets({3, 3, 7}), bytes("[7]"));
  // The copy infers its shape from the new inputs: four offsets give [4], where a shape kept from
  // the original would be [3].
  auto copy = node->clone_on_inputs({input_of(core::element_type_i64, ps("[4]")),
                                     input_of(core::element_type_i64, ps("[4]")), bytes("[9]")});
  EXPECT_EQ(output_text(*copy), "[4]");
  // One input in place of three is refused with an exception.
  EXPECT_THROW(node->clone_on_inputs({offsets({0})}), std::exception);
}

}  // namespace
}  // namespace inferium::ops
