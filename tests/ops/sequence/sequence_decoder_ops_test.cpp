/*
 * Checks the shapes and element types inferred by two sequence decoders and a sequence loss, and
 * the errors they raise for inputs that do not fit. Nodes are built from type names and shape
 * texts, and no tensor is evaluated. Lengths that several inputs share are merged, so an unknown
 * one is filled from another input and two different known ones are an error. Many refusals are
 * checked by message, through a common helper, so that a case cannot pass by failing for some
 * other reason.
 */
#include "inferium/ops/sequence/sequence_decoder_ops.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
graph::output_port in(const char* type, const char* shape) {
  return input_of(core::element_type(type), core::partial_shape_from_text(shape));
}
std::string shape_of(const graph::node_base& node, std::uint64_t i = 0) {
  return core::partial_shape_to_text(node.output_partial_shape(i));
}

// Expects the validation of the node that `make` builds to fail with the node's own check error,
// whose text holds `message`.
void expect_node_check_quoting(const std::string& message, const std::function<void()>& make) {
  SCOPED_TRACE(message);
  // A make that returns normally is recorded as a failure. Only the node's check error is caught;
  // an exception of an unrelated type leaves this function and fails the test through the
  // framework.
  try {
    make();
    ADD_FAILURE() << "no error";
  } catch (const graph::node_check_error& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

TEST(SequenceDecoders, TimeMajorShapes) {
  // The two leading axes of the scores change places and two axes of length 1 follow, so [20,8,30]
  // gives [8,20,1,1]; the 30 is dropped.
  EXPECT_EQ(shape_of(time_major_sequence_decoder_op(in("f32", "[20,8,30]"), in("f32", "[20,8]"))),
            "[8,20,1,1]");
  // With scores of unknown rank, the mask alone supplies both lengths.
  EXPECT_EQ(shape_of(time_major_sequence_decoder_op(in("f32", "..."), in("f32", "[20,8]"))), "[8,20,1,1]");
  EXPECT_EQ(shape_of(time_major_sequence_decoder_op(in("f32", "[20,?,30]"), in("f32", "[?,8]"))),
            "[8,20,1,1]");
  EXPECT_EQ(shape_of(time_major_sequence_decoder_op(in("f32", "..."), in("f32", "..."))), "[?,?,1,1]");
  struct refused {
    const char* scores;
    const char* mask;
    const char* message;
  };
  // The messages put the mask's length before that of the scores, so the order of the two numbers
  // is part of what is checked.
  const refused cases[] = {
      {"[20,8,30]", "[21,8]", "Lengths that cannot agree: 21 and 20"},
      {"[20,8,30]", "[20,9]", "Lengths that cannot agree: 9 and 8"},
      {"[20,8,30]", "[20]", "Unexpected rank of the mask: [20]"},
      {"[20,8]", "[20,8]", "Unexpected rank of the scores: [20,8]"},
  };
  for (const refused& c : cases) {
    expect_node_check_quoting(
        c.message, [&] { time_major_sequence_decoder_op(in("f32", c.scores), in("f32", c.mask)); });
  }
}

TEST(SequenceDecoders, BatchMajorShapesTypesAndIndexValue) {
  // The two element types at the end belong to outputs 0 and 1 in that order; they differ here so
  // that a swap would show.
  const sequence_decoder_with_lengths_op op(in("f32", "[8,20,30]"), in("i32", "[8]"), true,
                                            core::element_type_i64, core::element_type_i32);
  EXPECT_EQ(shape_of(op, 0), "[8,20]");
  EXPECT_EQ(shape_of(op, 1), "[8]");
  EXPECT_EQ(op.output_element_type(0), core::element_type_i64);
  EXPECT_EQ(op.output_element_type(1), core::element_type_i32);
  // The unknown first axis of the scores is filled from the 8 in the lengths input.
  EXPECT_EQ(shape_of(sequence_decoder_with_lengths_op(in("f32", "[?,20,30]"), in("i32", "[8]"), true,
                                                      core::element_type_i32, core::element_type_i32)),
            "[8,20]");
  for (const char* lengths : {"[9]", "[8,1]"})
    EXPECT_THROW(sequence_decoder_with_lengths_op(in("f32", "[8,20,30]"), in("i32", lengths), true,
                                                  core::element_type_i32, core::element_type_i32),
                 std::exception)
        << lengths;
  // A list of unknown length passes because it may still hold exactly one element; a length of 2,
  // tried next, cannot.
  for (const char* index : {"[]", "[1]", "[?]"})
    EXPECT_NO_THROW(sequence_decoder_with_lengths_op(in("f32", "[8,20,30]"), in("i32", "[8]"),
                                                     in("i32", index), true, core::element_type_i32,
                                                     core::element_type_i32))
        << index;
  EXPECT_THROW(sequence_decoder_with_lengths_op(in("f32", "[8,20,30]"), in("i32", "[8]"), in("i32", "[2]"),
                                                true, core::element_type_i32, core::element_type_i32),
               std::exception);
  EXPECT_THROW(sequence_decoder_with_lengths_op(in("f32", "[8,20,30]"), in("i32", "[8]"), in("f32", "[]"),
                                                true, core::element_type_i32, core::element_type_i32),
               std::exception);
}

TEST(SequenceLoss, ShapesAndTypes) {
  // Arguments follow the input order: scores, score lengths, labels, label lengths. The types have
  // defaults, so shape cases need not repeat them.
  auto loss = [](const char* s, const char* l, const char* lab, const char* ll,
                 const char* score_type = "f32", const char* label_type = "i32") {
    return sequence_loss_op({in(score_type, s), in("i32", l), in(label_type, lab), in("i32", ll)}, false,
                            true, false);
  };
  EXPECT_EQ(shape_of(loss("[8,50,30]", "[8]", "[8,50]", "[8]")), "[8]");
  EXPECT_EQ(shape_of(loss("[?,50,30]", "[8]", "[8,50]", "[8]")), "[8]");
  // The result has rank 1 even when no input rank is known; just its length stays open.
  EXPECT_EQ(shape_of(loss("...", "...", "...", "...")), "[?]");
  EXPECT_EQ(loss("[8,50,30]", "[8]", "[8,50]", "[8]").output_element_type(0), core::element_type_f32);
  struct refused {
    const char* scores;
    const char* score_lengths;
    const char* labels;
    const char* label_lengths;
    const char* score_type;
    const char* label_type;
    const char* message;
  };
  // All four inputs share their first axis, 8 here, and the second axis of the labels must agree
  // with that of the scores, so 60 against 50 fails. The type cases keep valid shapes, which
  // leaves the element type as the sole cause of the error.
  const refused cases[] = {
      {"[8,50,30]", "[8]", "[8,60]", "[8]", "f32", "i32", "Lengths that cannot agree: 60 and 50"},
      {"[8,50,30]", "[8]", "[9,50]", "[8]", "f32", "i32", "Lengths that cannot agree: 9 and 8"},
      {"[8,50,30]", "[8]", "[8,50]", "[9]", "f32", "i32", "Lengths that cannot agree: 9 and 8"},
      {"[8,50,30]", "[7]", "[8,50]", "[8]", "f32", "i32", "Lengths that cannot agree: 7 and 8"},
      {"[8,50,30]", "[8]", "[8,50]", "[8]", "i32", "i32",
       "A real element type is needed for scores, not i32"},
      {"[8,50,30]", "[8]", "[8,50]", "[8]", "f32", "f32",
       "An integer element type is needed for labels, not f32"},
      {"[8,50]", "[8]", "[8,50]", "[8]", "f32", "i32", "Expected rank 3 of the scores, got [8,50]"},
  };
  for (const refused& c : cases) {
    expect_node_check_quoting(c.message, [&] {
      loss(c.scores, c.score_lengths, c.labels, c.label_lengths, c.score_type, c.label_type);
    });
  }
  expect_node_check_quoting("The index value must be a scalar or a one-element list, not [1]", [] {
    sequence_loss_op(
        {in("f32", "[8,50,30]"), in("i32", "[8]"), in("i32", "[8,50]"), in("i32", "[8]"), in("i32", "[1]")},
        false, false, false);
  });
  // A scalar fifth input is accepted and leaves the output shape as it is with four inputs.
  const sequence_loss_op five(
      {in("f32", "[8,50,30]"), in("i32", "[8]"), in("i32", "[8,50]"), in("i32", "[8]"), in("i32", "[]")},
      false, false, false);
  EXPECT_EQ(shape_of(five), "[8]");
}

}  // namespace
}  // namespace inferium::ops
