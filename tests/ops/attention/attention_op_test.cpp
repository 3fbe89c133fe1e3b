/*
 * Checks which inputs the attention node accepts and what shape and element type it derives from
 * them, without computing any values. Inputs are listed in the order query, key, value, then an
 * optional mask and an optional scale. Validation runs while the node is built, so the helper that
 * returns the output shape as text also lets a rejection out as an exception.
 */
#include "inferium/ops/attention/attention_op.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port in(core::element_type t, const char* s) {
  return input_of(t, core::partial_shape_from_text(s));
}
const core::element_type f32 = core::element_type_f32;

std::string out(const graph::output_port_list& inputs, bool skip = false) {
  return core::partial_shape_to_text(make_attention_op(inputs, skip)->output_partial_shape(0));
}

TEST(AttentionOpTest, OutputShapeTable) {
  struct row {
    const char* q;
    const char* k;
    const char* v;
    const char* mask;      // nullptr: no mask
    const char* expected;  // nullptr: rejected
  };
  // The output takes 8 from the query and 32 from the value. Query and key must share their last
  // dimension, key and value their length of 10, and a batch of 1 stretches to 4. A query of
  // unknown rank leaves the output unknown, but key and value are still checked against each
  // other. A mask may stretch to the batch but may not enlarge it, so 3 against 2 is refused.
  const row rows[] = {
      {"[2,8,16]", "[2,10,16]", "[2,10,32]", nullptr, "[2,8,32]"},
      {"[1,8,16]", "[4,10,16]", "[4,10,32]", nullptr, "[4,8,32]"},
      {"[2,8,16]", "[2,10,12]", "[2,10,32]", nullptr, nullptr},
      {"[2,8,16]", "[2,10,16]", "[2,9,32]", nullptr, nullptr},
      {"[8,16]", "[2,10,16]", "[2,10,32]", nullptr, nullptr},
      {"...", "[2,10,16]", "[2,10,32]", nullptr, "..."},
      {"...", "[2,10]", "[2,10,32]", nullptr, nullptr},
      {"[2,8,16]", "[2,10,16]", "[2,10,32]", "[1,8,10]", "[2,8,32]"},
      {"[2,?,16]", "[2,10,16]", "[2,10,32]", "[1,8,10]", "[2,8,32]"},
      {"[2,8,16]", "[2,10,16]", "[2,10,32]", "[10]", nullptr},
      {"[2,8,16]", "[2,10,16]", "[2,10,32]", "[]", "[2,8,32]"},
      {"[2,8,16]", "[2,10,16]", "[2,10,32]", "[3,8,10]", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.q) + " " + r.k + " " + r.v + " " + (r.mask ? r.mask : "-"));
    graph::output_port_list inputs = {in(f32, r.q), in(f32, r.k), in(f32, r.v)};
    if (r.mask) inputs.push_back(in(core::element_type_boolean, r.mask));
    if (r.expected == nullptr) {
      EXPECT_THROW(out(inputs), core::general_error);
    } else {
      EXPECT_EQ(out(inputs), r.expected);
    }
  }
}

TEST(AttentionOpTest, MaskScaleAndElementTypes) {
  // Each call returns a new list, so inputs appended in one case do not reach the next.
  auto qkv = [](core::element_type t = f32) {
    return graph::output_port_list{in(t, "[2,8,16]"), in(t, "[2,10,16]"), in(t, "[2,10,32]")};
  };
  graph::output_port_list int_mask = qkv();
  int_mask.push_back(in(core::element_type_i32, "[5]"));
  // The i32 mask of shape [5] is refused by default and accepted once the mask checks are skipped.
  EXPECT_THROW(out(int_mask), core::general_error);
  EXPECT_EQ(out(int_mask, true), "[2,8,32]");
  for (const char* scale : {"[]", "[1]"}) {
    graph::output_port_list inputs = qkv();
    inputs.push_back(in(f32, "[8,10]"));
    inputs.push_back(in(f32, scale));
    EXPECT_EQ(out(inputs), "[2,8,32]");
  }
  // The scale must be a scalar or a one-element vector; [1,1] also holds one element but has one
  // dimension too many.
  for (const char* scale : {"[2]", "[1,1]"}) {
    graph::output_port_list inputs = qkv();
    inputs.push_back(in(f32, "[8,10]"));
    inputs.push_back(in(f32, scale));
    EXPECT_THROW(out(inputs), core::general_error);
  }
  // Three more scalars bring the count to six, which is still accepted.
  graph::output_port_list six = qkv();
  for (int i = 0; i < 3; ++i) six.push_back(in(f32, "[]"));
  EXPECT_EQ(out(six), "[2,8,32]");
  EXPECT_THROW(out(qkv(core::element_type_i32)), core::general_error);
  EXPECT_THROW(out({in(f32, "[2,8,16]"), in(core::element_type_f16, "[2,10,16]"), in(f32, "[2,10,32]")}),
               core::general_error);
  auto mixed =
      make_attention_op({in(core::element_type_dynamic, "[2,8,16]"), in(core::element_type_f16, "[2,10,16]"),
                         in(core::element_type_f16, "[2,10,32]")});
  EXPECT_EQ(mixed->output_element_type(0), core::element_type_f16);
  EXPECT_THROW(make_attention_op({in(f32, "[2,8,16]"), in(f32, "[2,10,16]")}), core::general_error);
  // The copy gets three inputs where the original had four, and the skip flag has to survive that.
  auto copy =
      std::dynamic_pointer_cast<attention_op>(make_attention_op(int_mask, true)->clone_on_inputs(qkv()));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->skip_mask_checks());
  EXPECT_FALSE(attention_op().skip_mask_checks());
}

}  // namespace
}  // namespace inferium::ops
