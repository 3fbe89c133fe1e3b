/*
 * Checks the storage of constant nodes and the ways they hand it out: block size and alignment,
 * packed layouts, strides, sharing and host evaluation. A node either allocates its own block,
 * filled or copied from raw values, or refers to memory owned by a tensor. Reshaped copies and
 * clones keep pointing at the same buffer, so a write through one node is seen by the others,
 * while a cached answer about identical elements stays as it was. The last tests cover the adapter
 * that exposes a shape as signed lengths and the error for a block that can't be allocated.
 */
#include "inferium/graph/constant_node.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/static_shape_adapter.hpp"

namespace inferium::graph {
namespace {

using core::element_type;

// The node is const but its bytes can be written through the result, which the tests on packed
// types read one byte at a time.
std::uint8_t* bytes_of(const constant_node& c) { return static_cast<std::uint8_t*>(c.data()); }

// Bit widths of codes 0 to 26, written out here independently of the element-type table.
constexpr std::uint64_t widths[27] = {0, 0, 8, 16, 16, 32, 64, 4, 8, 16, 32,  64, 1, 2,
                                      3, 4, 6, 8,  16, 32, 64, 4, 8, 8,  256, 4,  8};

// The counts include 0 for the empty block, and 5 and 9 so that packed types end inside a byte or
// a three-byte group.
TEST(ConstantBuffer, EveryElementTypeGetsAnAlignedBlockOfItsStorageSize) {
  for (std::int32_t code = 0; code < 27; ++code) {
    for (std::uint64_t n : {0u, 1u, 5u, 9u}) {
      SCOPED_TRACE("code " + std::to_string(code) + " count " + std::to_string(n));
      constant_node c(element_type(code), {n});
      ASSERT_NE(c.data(), nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.data()) % 64, 0u);
      // Bits are rounded up to whole bytes: nine 4-bit elements take 36 bits, so (36 + 7) / 8 = 5
      // bytes.
      std::uint64_t expected = (n * widths[code] + 7) / 8;
      // The 3-bit and 6-bit types are stored in whole groups of three bytes: nine 3-bit elements
      // take 27 bits, so (27 + 23) / 24 = 2 groups, or 6 bytes.
      if (code == 14 || code == 16) expected = (n * widths[code] + 23) / 24 * 3;
      if (expected == 0) expected = 1;  // the block always holds a byte
      EXPECT_EQ(c.buffer()->size(), expected);
      // An empty constant reports 0 bytes although its block has one. Codes 0 and 1 have width 0,
      // so with elements present they report the one-byte minimum.
      EXPECT_EQ(c.byte_size(), n == 0 ? 0 : expected);
      // This code holds std::string objects, which must be constructed before they are read. An
      // empty string need not consist of zero bytes, so its text is checked instead.
      if (code == 24) {
        const auto* texts = static_cast<const std::string*>(c.data());
        for (std::uint64_t i = 0; i < n; ++i) EXPECT_TRUE(texts[i].empty());
      } else {
        for (std::uint64_t i = 0; i < expected; ++i) EXPECT_EQ(bytes_of(c)[i], 0) << i;
      }
    }
  }
}

// The expected bytes show the packing order. 1-bit and 2-bit elements fill a byte from the top, so
// three 1-bit elements give 0xE0, while 4-bit elements start in the low half, so a single one
// gives 0x0F.
TEST(ConstantBuffer, TailBitsBehindTheLastPackedElementAreCleared) {
  struct tail_case {
    std::int32_t code;
    std::uint64_t n;
    std::vector<std::uint8_t> expected;  // block after clearing a block of all ones
  };
  const std::vector<tail_case> cases = {
      {12, 3, {0xE0}},
      {12, 8, {0xFF}},
      {12, 10, {0xFF, 0xC0}},
      {13, 1, {0xC0}},
      {13, 4, {0xFF}},
      {15, 3, {0xFF, 0x0F}},
      {7, 2, {0xFF}},
      {21, 1, {0x0F}},
      {25, 5, {0xFF, 0xFF, 0x0F}},
      // u3: three elements keep the top 6 bits of the word and the top 3 bits of the third byte.
      {14, 3, {0xFC, 0x00, 0xE0}},
      {14, 8, {0xFF, 0xFF, 0xFF}},
      {14, 9, {0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0x80}},
      // u6: one element keeps the top 4 bits of the word and the top 2 bits of the third byte.
      {16, 1, {0xF0, 0x00, 0xC0}},
      {16, 3, {0xFF, 0xF0, 0xFC}},
      {16, 4, {0xFF, 0xFF, 0xFF}},
      {8, 3, {0xFF, 0xFF, 0xFF}},
  };
  // The block is set to ones so that the bits which survive are exactly those that belong to
  // elements. In a u3 group each element has two bits in the first two bytes and one in the third,
  // so a ninth element leaves C0 00 80 in the second group.
  for (const tail_case& t : cases) {
    SCOPED_TRACE("code " + std::to_string(t.code) + " count " + std::to_string(t.n));
    constant_node c(element_type(t.code), {t.n});
    // The size must match before the memset, which writes as many bytes as the expected list
    // holds.
    ASSERT_EQ(c.buffer()->size(), t.expected.size());
    std::memset(c.data(), 0xFF, t.expected.size());
    c.clear_tail_bits(c.data());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes_of(c), bytes_of(c) + t.expected.size()), t.expected);
  }
  // Allocation without zero fill clears the tail too: three u1 elements leave the low 5 bits 0.
  constant_node u1(false, core::element_type_u1, {3});
  EXPECT_EQ(bytes_of(u1)[0] & 0x1F, 0);
  constant_node u4(false, core::element_type_u4, {3});
  EXPECT_EQ(bytes_of(u4)[1] & 0xF0, 0);
}

TEST(ConstantNode, StridesElementCountAndValidatedOutput) {
  constant_node f32(core::element_type_f32, {2, 3, 4});
  // Strides are in bytes, with the last dimension densest: 4, then 4 * 4 = 16, then 3 * 16 = 48.
  EXPECT_EQ(f32.strides(), (std::vector<std::uint64_t>{48, 16, 4}));
  EXPECT_EQ(f32.element_count(), 24u);
  EXPECT_EQ(f32.output_element_type(0), core::element_type_f32);
  EXPECT_EQ(core::partial_shape_to_text(f32.output_partial_shape(0)), "[2,3,4]");
  // Half-byte elements have no whole-byte stride, so the list is empty.
  constant_node u4(core::element_type_u4, {2, 3, 4});
  EXPECT_TRUE(u4.strides().empty());
  // An empty shape is a scalar with one element, unlike a shape that contains a 0, which has none.
  constant_node scalar(core::element_type_i16, {});
  EXPECT_TRUE(scalar.strides().empty());
  EXPECT_EQ(scalar.element_count(), 1u);
  EXPECT_EQ(scalar.byte_size(), 2u);
  constant_node empty(core::element_type_f32, {2, 0});
  EXPECT_EQ(empty.element_count(), 0u);
  EXPECT_EQ(empty.byte_size(), 0u);
  // With no elements there is nothing that differs, so the answer is true.
  EXPECT_TRUE(empty.all_elements_identical());
}

// An empty constant still gets a one-byte block; that byte is cleared even without zero filling,
// so nothing unset can be read from it. Freed blocks of the same size are dirtied first, so that a
// reused one would show an unset byte.
TEST(ConstantNode, TheByteOfAnEmptyBlockIsClearedWithoutZeroFilling) {
  // Reuse of a freed block is up to the allocator, so several rounds raise the chance of getting a
  // dirtied one.
  for (int round = 0; round < 8; ++round) {
    for (int k = 0; k < 4; ++k) {
      char* dirty = new char[1 + constant_data_alignment];
      std::memset(dirty, 0xa5, 1 + constant_data_alignment);
      delete[] dirty;
    }
    constant_node empty(false, core::element_type_u8, {3, 0});
    ASSERT_EQ(empty.buffer()->size(), 1u);
    EXPECT_EQ(empty.byte_size(), 0u);
    EXPECT_EQ(static_cast<const unsigned char*>(empty.data())[0], 0u);
  }
}

TEST(ConstantNode, DefaultFormHasNoBufferAndReadsAsACheckFailure) {
  auto c = constant_node_default_factory();
  EXPECT_EQ(c->element_type(), core::element_type_undefined);
  EXPECT_TRUE(c->shape().empty());
  EXPECT_EQ(c->data(), nullptr);
  EXPECT_TRUE(c->allocate_on_visit());
  EXPECT_EQ(c->byte_size(), 0u);
  // Setting an element type does not allocate a block, so reading the elements must still be
  // refused instead of following the null pointer.
  c->set_element_type(core::element_type_i32);
  EXPECT_THROW(c->all_elements_identical(), core::check_failure_error);
  tensor_list outputs;
  EXPECT_THROW(c->evaluate_on_host(outputs, {}), core::check_failure_error);
}

TEST(ConstantNode, CopyWithNewShapeSharesTheBufferAndTheCachedTest) {
  auto c = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2, 3}, {7});
  // This call does more than check: it stores the answer in c before the copy is made, which the
  // later expectation relies on.
  EXPECT_TRUE(c->all_elements_identical());
  constant_node flat(*c, {6});
  EXPECT_EQ(flat.data(), c->data());
  EXPECT_EQ(flat.buffer(), c->buffer());
  // The cached result came along: changing the data now does not change the answer.
  static_cast<std::int32_t*>(c->data())[3] = 1;
  // The shared buffer now holds 7, 7, 7, 1, 7, 7, so a fresh comparison would give false. Code
  // that writes to a constant after asking this question gets the old answer.
  EXPECT_TRUE(flat.all_elements_identical());
  try {
    // The new shape must keep the number of elements, and the message names both counts, 4 and 6.
    constant_node bad(*c, {4});
    FAIL() << "an element-count change was accepted";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("4"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("6"), std::string::npos);
  }
}

TEST(ConstantNode, FromTensorSharesMemoryAndStrides) {
  // Two rows of six floats; the view uses the first three of each row, and the pitch of 24 bytes
  // skips the other three.
  std::vector<float> memory(12, 0.0f);
  // A [2, 3] view with a row pitch of 6 floats.
  auto tensor = core::tensor_handle_wrap_memory(core::element_type_f32, {2, 3}, memory.data(), {24, 4});
  auto c = std::make_shared<constant_node>(tensor);
  EXPECT_EQ(c->data(), memory.data());
  EXPECT_EQ(c->strides(), (std::vector<std::uint64_t>{24, 4}));
  // Writing to the original memory must show through the constant, which proves that it holds no
  // copy.
  memory[6] = 5.0f;
  EXPECT_EQ(static_cast<const float*>(c->data())[6], 5.0f);
  // Host evaluation follows the strides: element [1, 0] is memory[6].
  tensor_list outputs;
  ASSERT_TRUE(c->evaluate_on_host(outputs, {}));
  // The output is dense, so element [1, 0] moves from float 6 in the source to index 1 * 3 + 0 =
  // 3. A plain copy of the first six floats would miss the 5.
  EXPECT_EQ(core::tensor_handle_data_as<float>(outputs[0], core::element_type_f32)[3], 5.0f);
  // The tensor stays alive as long as the constant.
  auto owned = core::tensor_handle_allocate(core::element_type_u8, {4}, core::make_default_allocator());
  void* owned_data = core::tensor_handle_data(owned);
  auto keeper = std::make_shared<constant_node>(owned);
  // This drops the test's own handle, so the data stays valid only if the constant holds a
  // reference of its own.
  owned.release();
  EXPECT_EQ(keeper->data(), owned_data);
  EXPECT_EQ(keeper->byte_size(), 4u);
}

TEST(ConstantNode, IdenticalElementsComparesBitPatterns) {
  struct identical_case {
    const char* name;
    std::shared_ptr<constant_node> constant;
    bool expected;
  };
  // The bits are copied straight into the block, so no conversion can touch the sign of -0.0.
  auto f32 = [](std::vector<float> v) {
    auto c = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{v.size()});
    std::memcpy(c->data(), v.data(), v.size() * 4);
    return c;
  };
  // The two zeros compare equal as floats but differ in the sign bit, hence false. The u1, u4 and
  // f8 rows hold equal elements and still expect false, so false does not prove that elements
  // differ.
  const std::vector<identical_case> cases = {
      {"+0 and -0", f32({0.0f, -0.0f}), false},
      {"equal floats", f32({2.5f, 2.5f, 2.5f}), true},
      {"i64", make_constant_node_from_values<std::int64_t>(core::element_type_i64, {4}, {9}), true},
      {"u8 differing", make_constant_node_from_values<std::int32_t>(core::element_type_u8, {2}, {1, 2}),
       false},
      {"u1 equal", make_constant_node_from_values<std::int32_t>(core::element_type_u1, {4}, {1}), false},
      {"u4 equal", make_constant_node_from_values<std::int32_t>(core::element_type_u4, {4}, {3}), false},
      {"f8 equal", make_constant_node_from_values<std::int32_t>(core::element_type_f8e4m3, {4}, {1}), false},
  };
  for (const identical_case& c : cases) EXPECT_EQ(c.constant->all_elements_identical(), c.expected) << c.name;
  const std::vector<std::string> same = {"ab", "ab"};
  const std::vector<std::string> differ = {"ab", "ac"};
  // Strings are compared by their text; two separate objects that both hold \"ab\" count as
  // identical.
  EXPECT_TRUE(constant_node(core::element_type_string, {2}, same.data()).all_elements_identical());
  EXPECT_FALSE(constant_node(core::element_type_string, {2}, differ.data()).all_elements_identical());
}

TEST(ConstantNode, RawValuesAreCopiedIncludingStrings) {
  const std::vector<std::string> texts = {"x", "yz", ""};
  // The constructor takes a bare pointer and reads as many elements as the shape has, so the
  // source must hold at least that many.
  constant_node s(core::element_type_string, {3}, texts.data());
  const auto* held = static_cast<const std::string*>(s.data());
  EXPECT_EQ(std::vector<std::string>(held, held + 3), texts);
  // Three 4-bit elements take two bytes, low half first: 0x21 holds 1 and then 2, and 0x03 holds
  // the third element, 3. Its upper half is already zero, so the whole byte can be compared.
  const std::uint8_t packed[] = {0x21, 0x03};
  constant_node u4(core::element_type_u4, {3}, packed);
  EXPECT_EQ(bytes_of(u4)[0], 0x21);
  EXPECT_EQ(bytes_of(u4)[1], 0x03);
}

TEST(ConstantNode, HostEvaluationCopiesIntoTensorsOfItsOwnType) {
  auto c = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2, 2}, {1, 2, 3, 4});
  // An empty list is allowed: evaluation adds a tensor of the constant's type and shape.
  tensor_list outputs;
  ASSERT_TRUE(c->evaluate_on_host(outputs, {}));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{2, 2}));
  EXPECT_EQ(core::tensor_handle_data_as<std::int32_t>(outputs[0], core::element_type_i32)[3], 4);
  // A tensor of another shape is reshaped first.
  tensor_list reshaped = {
      core::tensor_handle_allocate(core::element_type_i32, {1}, core::make_default_allocator())};
  // A constant's lower and upper bounds are its own values, so both bound calls fill the outputs
  // just as evaluation does.
  ASSERT_TRUE(c->compute_lower_values(reshaped));
  EXPECT_EQ(core::tensor_handle_shape(reshaped[0]), (core::static_shape{2, 2}));
  EXPECT_EQ(core::tensor_handle_data_as<std::int32_t>(reshaped[0], core::element_type_i32)[2], 3);
  // A tensor of another type would be read past the constant's data: refused.
  tensor_list wider = {
      core::tensor_handle_allocate(core::element_type_i64, {2, 2}, core::make_default_allocator())};
  // Four 64-bit elements would need 32 bytes, but the constant holds 16.
  EXPECT_THROW(c->evaluate_on_host(wider, {}), core::general_error);
  const std::vector<std::string> texts = {"a", "b"};
  auto s = std::make_shared<constant_node>(core::element_type_string, core::static_shape{2}, texts.data());
  tensor_list text_out;
  ASSERT_TRUE(s->compute_upper_values(text_out));
  EXPECT_EQ(core::tensor_handle_data_as<std::string>(text_out[0], core::element_type_string)[1], "b");
}

TEST(ConstantNode, CloneSharesTheBufferAndRefusesInputs) {
  auto c = make_constant_node_from_values<std::int32_t>(core::element_type_i8, {3}, {1, 2, 3});
  // The flag is true on a default node, so it is set to false here to show that the clone takes it
  // over.
  c->set_allocate_on_visit(false);
  auto copy = std::dynamic_pointer_cast<constant_node>(c->clone_on_inputs({}));
  ASSERT_NE(copy, nullptr);
  // The clone is a separate node, yet it points at the same buffer, so no element data is copied.
  EXPECT_NE(copy.get(), c.get());
  EXPECT_EQ(copy->buffer(), c->buffer());
  EXPECT_FALSE(copy->allocate_on_visit());
  EXPECT_EQ(copy->output_element_type(0), core::element_type_i8);
  // A constant has no inputs, so a non-empty list is an error.
  EXPECT_THROW(c->clone_on_inputs({c->output_port(0)}), core::general_error);
}

TEST(ConstantNode, TypedAccessChecksTheOutputType) {
  constant_node c(core::element_type_f32, {2});
  EXPECT_EQ(c.typed_data<float>(core::element_type_f32), c.data());
  // Both types are four bytes wide; the access is refused because of the type, not the size.
  EXPECT_THROW(c.typed_data<std::int32_t>(core::element_type_i32), core::check_failure_error);
}

TEST(ConstantNode, HugeShapesAreRefusedBeforeAnyWrite) {
  // The element count would be 2^80, which wraps to 0 in 64 bits; unchecked, this would yield a
  // tiny block for a huge shape.
  EXPECT_THROW(constant_node(core::element_type_f32, {std::uint64_t{1} << 40, std::uint64_t{1} << 40}),
               core::general_error);
  // Here 2^62 bytes does fit in 64 bits and is refused all the same.
  EXPECT_THROW(constant_node(core::element_type_u8, {std::uint64_t{1} << 62}), core::general_error);
}

}  // namespace
}  // namespace inferium::graph

namespace inferium::graph {
namespace {

TEST(ShapeAttributeAdapter, ReadsAndWritesTheShapeAsSignedLengths) {
  core::static_shape shape = {2, 3};
  // The adapter refers to the caller's shape, so its setters change that variable directly,
  // including the number of dimensions.
  shape_attribute_adapter adapter(shape);
  EXPECT_EQ(adapter.get(), (std::vector<std::int64_t>{2, 3}));
  adapter.set({4, 5, 6});
  EXPECT_EQ(shape, (core::static_shape{4, 5, 6}));
  EXPECT_EQ(adapter.get(), (std::vector<std::int64_t>{4, 5, 6}));
  // The type-erased setter takes either signed lengths or a shape.
  adapter.set_from_any(core::make_any_value(std::vector<std::int64_t>{7}));
  EXPECT_EQ(shape, (core::static_shape{7}));
  adapter.set_from_any(core::make_any_value(core::static_shape{8, 9}));
  EXPECT_EQ(adapter.get(), (std::vector<std::int64_t>{8, 9}));
  // An empty value is a check failure, whereas a value of the wrong type, tried next, is a general
  // error.
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::check_failure_error);
  try {
    adapter.set_from_any(core::make_any_value(std::int32_t{1}));
    // The check-failure handler stands before the general one, so the two stay distinct even if
    // one type derives from the other.
    FAIL() << "an integer was taken for a shape";
  } catch (const core::check_failure_error&) {
    FAIL() << "a wrong type is a general error, not a check failure";
  } catch (const core::general_error&) {
  }
  // Both refused calls must leave the last good shape in place.
  EXPECT_EQ(shape, (core::static_shape{8, 9}));
  EXPECT_NE(adapter.get_type_info().hash.load(), 0u);
}

}  // namespace
}  // namespace inferium::graph

namespace {

// A block that cannot be had is the out-of-memory error with its size: one beyond the user address
// space is refused before asking, one within it but beyond the machine fails when asked.
TEST(ConstantAllocation, ABlockThatCannotBeHadIsOutOfMemoryWithItsSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process on such a request instead of failing it";
#endif
  struct allocation_case {
    std::uint64_t elements;
    const char* text;
  };
  // A float takes 4 bytes: 2^46 elements need 2^48 = 281474976710656 bytes, and 2^44 need 2^46 =
  // 70368744177664. The text must give the size in bytes, not the element count.
  for (const allocation_case& c :
       {allocation_case{std::uint64_t{1} << 46, "cannot allocate 281474976710656 bytes"},
        allocation_case{std::uint64_t{1} << 44, "cannot allocate 70368744177664 bytes"}}) {
    try {
      inferium::graph::constant_node constant(inferium::core::element_type_f32, {c.elements});
      // Reaching this line means that the request succeeded, which is a failure here; an exception
      // of another type fails the test as well.
      FAIL() << "a constant of " << c.elements << " floats was allocated";
    } catch (const inferium::core::out_of_memory_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string("out of memory: ") + c.text + " for a constant"), std::string::npos)
          << what;
    }
  }
}

}  // namespace
