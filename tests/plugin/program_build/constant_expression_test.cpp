/*
 * Checks how constant expressions act as hash map keys: what goes into their hash, when two of
 * them count as equal, and how null is treated. The tests build expressions through the factory
 * functions and compare them with the same functors that the last test hands to an unordered_map.
 * Source expressions are identified by the address of their data buffer and by shape, so the tests
 * control carefully which constants share a buffer. Composite expressions are compared through
 * their inputs and parameters.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "inferium/graph/constant_node.hpp"
#include "inferium/plugin/program_build/constant_expression.hpp"

namespace inferium::plugin {
namespace {

using core::element_type_f16;
using core::element_type_f32;

// Passes a single value whatever the shape, so the constructor has to accept one element for a
// larger shape. Each call yields a constant with its own buffer, which the identity tests rely on.
std::shared_ptr<graph::constant_node> f32_constant(const core::static_shape& shape, float value) {
  std::vector<float> values(1, value);
  return std::make_shared<graph::constant_node>(element_type_f32, shape, values);
}

bool keys_equal(const constant_expression_ptr& a, const constant_expression_ptr& b) {
  return constant_expression_key_equal{}(a, b);
}

// FNV-1a over the eight little-endian bytes of a word, written out independently.
std::uint64_t reference_fnv(std::uint64_t v) {
  std::uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < 8; ++i) {
    // Shifting takes the low byte first on any host. For v = 2 the bytes are 2 and then seven
    // zeros, and each zero still multiplies the state.
    h = (h ^ static_cast<std::uint8_t>(v >> (8 * i))) * 1099511628211ull;
  }
  return h;
}

TEST(ConstantExpressionKeys, SourceHashFollowsTheFormula) {
  auto c = f32_constant({2, 3}, 1.0f);
  auto e = make_constant_source_expression(c);
  const std::uint64_t g = 0x9e3779b9ull;
  // The buffer address differs between runs, so the expected hash has to be computed here and
  // cannot be a literal. Shape {2, 3} then adds one XOR term per dimension.
  std::uint64_t h = (5 + g) ^ (reference_fnv(reinterpret_cast<std::uintptr_t>(c->data())) + g);
  h ^= reference_fnv(2) + g;
  h ^= reference_fnv(3) + g;
  EXPECT_EQ(e->cached_hash, h);
  EXPECT_EQ(constant_expression_hash(e), h);
  EXPECT_EQ(e->alternative_index(), 0);
  EXPECT_EQ(constant_expression_hash(nullptr), 0u);
}

TEST(ConstantExpressionKeys, SourceKeysFollowBufferIdentity) {
  auto c = f32_constant({4}, 2.0f);
  auto twin = f32_constant({4}, 2.0f);  // same contents, own buffer
  auto shared = std::make_shared<graph::constant_node>(*c, core::static_shape{4});  // same buffer
  EXPECT_TRUE(keys_equal(make_constant_source_expression(c), make_constant_source_expression(c)));
  EXPECT_TRUE(keys_equal(make_constant_source_expression(c), make_constant_source_expression(shared)));
  EXPECT_FALSE(keys_equal(make_constant_source_expression(c), make_constant_source_expression(twin)));
  // Same buffer and same element count as c, but {2, 2} instead of {4}, so the shape alone must
  // separate the keys.
  auto reshaped = std::make_shared<graph::constant_node>(*c, core::static_shape{2, 2});
  EXPECT_FALSE(keys_equal(make_constant_source_expression(c), make_constant_source_expression(reshaped)));
}

TEST(ConstantExpressionKeys, OrderMattersForEqualityNotForHash) {
  auto a = make_constant_source_expression(f32_constant({2}, 1.0f));
  auto b = make_constant_source_expression(f32_constant({2}, 2.0f));
  auto ab = make_concatenation_expression({a, b}, 0);
  auto ba = make_concatenation_expression({b, a}, 0);
  // Terms joined by XOR give the same result in any order, so swapped inputs collide and equality
  // has to tell them apart.
  EXPECT_EQ(ab->cached_hash, ba->cached_hash);
  EXPECT_FALSE(keys_equal(ab, ba));
  EXPECT_TRUE(keys_equal(ab, make_concatenation_expression({a, b}, 0)));
  EXPECT_FALSE(keys_equal(ab, make_concatenation_expression({a, b}, 2)));

  // The source has one dimension, so the three-entry orders serve only as key material. Both hold
  // 0, 1 and 2, hence the equal hashes.
  auto t021 = make_transposition_expression(a, {0, 2, 1});
  auto t102 = make_transposition_expression(a, {1, 0, 2});
  EXPECT_EQ(t021->cached_hash, t102->cached_hash);
  EXPECT_FALSE(keys_equal(t021, t102));
  EXPECT_TRUE(keys_equal(t021, make_transposition_expression(a, {0, 2, 1})));
}

TEST(ConstantExpressionKeys, DecompressionZeroPointPresence) {
  auto w = make_constant_source_expression(f32_constant({2, 2}, 1.0f));
  auto z = make_constant_source_expression(f32_constant({2, 1}, 0.0f));
  auto s = make_constant_source_expression(f32_constant({2, 1}, 0.5f));
  auto without = make_decompression_expression(w, nullptr, s, element_type_f16, {2, 2});
  auto with = make_decompression_expression(w, z, s, element_type_f16, {2, 2});
  EXPECT_FALSE(keys_equal(without, with));
  EXPECT_TRUE(keys_equal(without, make_decompression_expression(w, nullptr, s, element_type_f16, {2, 2})));
  EXPECT_FALSE(keys_equal(without, make_decompression_expression(w, nullptr, s, element_type_f32, {2, 2})));
  // {4, 1} and {2, 2} both hold four elements, so the target shape must be compared by dimension,
  // not by size.
  EXPECT_FALSE(keys_equal(without, make_decompression_expression(w, nullptr, s, element_type_f16, {4, 1})));
}

TEST(ConstantExpressionKeys, DifferentAlternativesNeverEqual) {
  auto a = make_constant_source_expression(f32_constant({2}, 1.0f));
  auto conv = make_conversion_expression(a, element_type_f16);
  auto trans = make_transposition_expression(a, {});
  EXPECT_EQ(conv->alternative_index(), 4);
  EXPECT_EQ(trans->alternative_index(), 3);
  EXPECT_FALSE(constant_expression_equal(*conv, *trans));
  EXPECT_TRUE(keys_equal(conv, make_conversion_expression(a, element_type_f16)));
  // One null differs from any expression, while two nulls are equal, matching the fixed hash of 0
  // for null.
  EXPECT_FALSE(keys_equal(conv, nullptr));
  EXPECT_TRUE(keys_equal(nullptr, nullptr));
}

TEST(ConstantExpressionKeys, EqualRecipesShareOneMapEntry) {
  auto c = f32_constant({3}, 1.0f);
  std::unordered_map<constant_expression_ptr, int, constant_expression_key_hash,
                     constant_expression_key_equal>
      map;
  map[make_conversion_expression(make_constant_source_expression(c), element_type_f16)] = 1;
  // This key is a new object over the same constant, so it must find the first entry and overwrite
  // 1 with 2.
  map[make_conversion_expression(make_constant_source_expression(c), element_type_f16)] = 2;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second, 2);
}

}  // namespace
}  // namespace inferium::plugin
