/*
 * Checks helpers that write a fixed pattern of texts, numbers, dimensions, shapes and element
 * types to a stream. Each case goes through one checking lambda that compares the written text and
 * the identity of the returned stream. Expected pieces come from the core text functions, so the
 * cases pin order and separators and not the format of a dimension or shape. The last tests build
 * a string through a writer and compare two dimensions.
 */
#include "inferium/ops/framework/message_writers.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace inferium::ops {
namespace {

// These overloads give one name for the expected text of the three core types. They call the core
// functions directly, so an error in a writer cannot hide in the expected value.
std::string text_of(const core::dimension& d) { return core::dimension_to_text(d); }
std::string text_of(const core::partial_shape& s) { return core::partial_shape_to_text(s); }
std::string text_of(core::element_type t) { return core::element_type_name(t); }

TEST(MessageWritersTest, PiecesAreWrittenInOrderAndTheStreamIsReturned) {
  // One dimension is an interval and the other a fixed length, so swapping them in a writer
  // changes the text.
  const core::dimension d = core::dimension_from_bounds(2, 5);
  const core::dimension e = core::dimension_from_length(7);
  const core::partial_shape s = core::partial_shape_from_lengths({1, 3});
  const core::element_type f = core::element_type_f16;
  // Each writer runs on a fresh stream; the returned reference must be that stream.
  auto check = [](auto&& write, const std::string& expected) {
    std::ostringstream out;
    // Bound as a reference so that its address can be compared; returning the same stream is what
    // lets a caller keep chaining output.
    std::ostream& returned = write(out);
    EXPECT_EQ(&returned, &out);
    EXPECT_EQ(out.str(), expected);
  };
  // The lambdas spell out their return type because plain deduction would drop the reference and
  // try to return a stream by value, which cannot be copied.
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_text_dimension_text_partial_shape_text(o, "a", d, "b", s, "c");
      },
      "a" + text_of(d) + "b" + text_of(s) + "c");
  check([&](std::ostream& o) -> std::ostream& { return stream_text_partial_shape_text(o, "<", s, ">"); },
        "<" + text_of(s) + ">");
  // The value 0.5 prints without trailing zeros, which is the default stream format for a double.
  check([&](std::ostream& o) -> std::ostream& { return stream_text_double(o, "x=", 0.5); }, "x=0.5");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The integer 2 is converted to double by the call and still prints as 2, without a
        // decimal point.
        return stream_text_double_text_double(o, "min ", -1.5, " max ", 2);
      },
      "min -1.5 max 2");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The third and fourth texts follow each other without a number between them, so the
        // output has cd before the 3.
        return stream_text_int_text_int_text_text_int(o, "a", -1, "b", 2, "c", "d", 3);
      },
      "a-1b2cd3");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The same shape is used three times, so the distinct labels are what check the order
        // here.
        return stream_three_partial_shapes_message(o, "1:", s, " 2:", s, " 3:", s);
      },
      "1:" + text_of(s) + " 2:" + text_of(s) + " 3:" + text_of(s));
  check(
      [&](std::ostream& o) -> std::ostream& {
        // An empty first text adds nothing, and the last type differs from the first two to show
        // that it is written last.
        return stream_three_element_types_message(o, "", f, ",", f, ",", core::element_type_i8);
      },
      text_of(f) + "," + text_of(f) + "," + text_of(core::element_type_i8));
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_text_dimension_text_dimension(o, "a", d, "b", e);
      },
      "a" + text_of(d) + "b" + text_of(e));
  check(
      [&](std::ostream& o) -> std::ostream& {
        // Quotes around the name come from the surrounding texts; the writer adds none of its own.
        return stream_text_name_text_element_type(o, "input '", "data", "' is ", f);
      },
      "input 'data' is " + text_of(f));
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_texts_dimension_text_dimension(o, "a", "b", d, "c", e);
      },
      "ab" + text_of(d) + "c" + text_of(e));
  check(
      [&](std::ostream& o) -> std::ostream& {
        // Two texts stand between the number and the shape, so a name and its separator can be
        // passed apart.
        return stream_text_int64_texts_partial_shape(o, "rank ", 3, " of ", "data", ": ", s);
      },
      "rank 3 of data: " + text_of(s));
  check([&](std::ostream& o) -> std::ostream& { return stream_text_dimension_text(o, "(", d, ")"); },
        "(" + text_of(d) + ")");
  check([&](std::ostream& o) -> std::ostream& { return stream_text_int64(o, "n=", -4); }, "n=-4");
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_text_int64_text_int64_text(o, "a", 1, "b", 2, "c");
      },
      "a1b2c");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The largest 64-bit unsigned value would print as -1 if the writer took it as signed.
        return stream_text_dimension_text_uint64_text(o, "a", e, "b", 18446744073709551615ull, "c");
      },
      "a" + text_of(e) + "b18446744073709551615c");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The signed counterpart of the case above: -2 must keep its sign rather than become a
        // huge unsigned number.
        return stream_text_dimension_text_int64_text(o, "a", e, "b", -2, "c");
      },
      "a" + text_of(e) + "b-2c");
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_text_element_type_triple_text(o, "a", f, "b", f, "c", f, "d");
      },
      "a" + text_of(f) + "b" + text_of(f) + "c" + text_of(f) + "d");
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_text_shape_text_int64_text_shape(o, "a", s, "b", 9, "c", s);
      },
      "a" + text_of(s) + "b9c" + text_of(s));
  check(
      [&](std::ostream& o) -> std::ostream& { return stream_text_string_text_int64(o, "a", "str", "b", 1); },
      "astrb1");
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_string_text_dimension_text_int64(o, "str", "a", e, "b", 5);
      },
      "stra" + text_of(e) + "b5");
  check([&](std::ostream& o) -> std::ostream& { return stream_string_text_dimension(o, "str", "a", e); },
        "stra" + text_of(e));
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The four numbers differ, so a pair written out of order would show up in the text.
        return stream_four_text_uint64_pairs_text(o, "a", 1, "b", 2, "c", 3, "d", 4, "e");
      },
      "a1b2c3d4e");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // Same as the previous case but with two closing texts, which are joined without a
        // separator.
        return stream_four_text_uint64_pairs_two_texts(o, "a", 1, "b", 2, "c", 3, "d", 4, "e", "f");
      },
      "a1b2c3d4ef");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The last number is signed, unlike the two counts before it, so a negative value has to
        // survive.
        return stream_text_count_text_count_text_int(o, "a", 1, "b", 2, "c", -3);
      },
      "a1b2c-3");
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_text_count_text_count_text_count(o, "a", 1, "b", 2, "c", 3);
      },
      "a1b2c3");
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The note follows the third text directly; a space between them would have to be part of
        // either text.
        return stream_dimension_pair_with_note(o, "a", d, "b", e, "c", "note");
      },
      "a" + text_of(d) + "b" + text_of(e) + "cnote");
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_dimension_pair_with_note_texts(o, "a", d, "b", e, "c", "d", "note");
      },
      "a" + text_of(d) + "b" + text_of(e) + "cdnote");
  check([&](std::ostream& o) -> std::ostream& { return stream_text_shape_text_count(o, "a", s, "b", 2); },
        "a" + text_of(s) + "b2");
  // The number here is signed, where the case before it writes a count.
  check([&](std::ostream& o) -> std::ostream& { return stream_text_shape_text_int(o, "a", s, "b", -2); },
        "a" + text_of(s) + "b-2");
  check(
      [&](std::ostream& o) -> std::ostream& {
        return stream_text_count_text_dimension_text_dimension(o, "a", 1, "b", d, "c", e);
      },
      "a1b" + text_of(d) + "c" + text_of(e));
  check([&](std::ostream& o) -> std::ostream& { return stream_text_count_text_int(o, "a", 1, "b", -1); },
        "a1b-1");
  check([&](std::ostream& o) -> std::ostream& { return stream_text_int_text_dimension(o, "a", -1, "b", d); },
        "a-1b" + text_of(d));
  check(
      [&](std::ostream& o) -> std::ostream& {
        // The writer puts a comma and a space between elements but not after the last one. The
        // brackets are the caller's texts.
        return stream_text_int_list_text(o, "[", {1, -2, 3}, "]");
      },
      "[1, -2, 3]");
  // An empty list leaves just the two texts, with no stray separator.
  check([&](std::ostream& o) -> std::ostream& { return stream_text_int_list_text(o, "[", {}, "]"); }, "[]");
  check([&](std::ostream& o) -> std::ostream& { return stream_int_value(o, 42); }, "42");
  // A null text writes nothing.
  check([&](std::ostream& o) -> std::ostream& { return stream_text_int64(o, nullptr, 1); }, "1");
}

TEST(MessageWritersTest, ComposedMessageIsTheWritersText) {
  // The writer is passed as a function and its arguments follow without a stream, which
  // composed_message has to supply before it returns the text.
  EXPECT_EQ(composed_message(stream_text_double, "epsilon ", -0.5), "epsilon -0.5");
  // This writer ends with its third type, so the expected text has no closing bracket.
  EXPECT_EQ(composed_message(stream_three_element_types_message, "(", core::element_type_i32, ", ",
                             core::element_type_i64, ", ", core::element_type_f32),
            "(i32, i64, f32");
}

TEST(MessageWritersTest, DimensionsDifferByIntervalOnly) {
  core::dimension a = core::dimension_from_length(3);
  core::dimension b = core::dimension_from_length(3);
  // The symbol is attached to one of two dimensions that are otherwise equal, so a comparison that
  // looked at symbols would report a difference.
  core::dimension_set_symbol(b, std::make_shared<core::symbol_node>());
  EXPECT_FALSE(dimension_differs(a, b));
  // Both start at 3, so only the upper ends, 3 and 4, tell them apart; comparing lower ends alone
  // would miss it.
  EXPECT_TRUE(dimension_differs(a, core::dimension_from_bounds(3, 4)));
}

}  // namespace
}  // namespace inferium::ops
