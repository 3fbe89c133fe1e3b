/*
 * Checks the cache key of a model by rebuilding it with independent arithmetic. The key starts
 * from the model's hash, folds in the properties and then the nodes' attributes, and is returned
 * as decimal text.
 */
#include "inferium/graph/model_cache_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

// Reference arithmetic, written out again here.
std::uint64_t ref_fnv(const std::string& text) {
  // This is 64-bit FNV-1a: xor the byte, then multiply, with unsigned wraparound intended. Reading
  // the text as unsigned char keeps bytes above 127 from being sign-extended.
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}
std::uint64_t ref_combine(std::uint64_t seed, std::uint64_t v) {
  // Swapping two values changes the result, so the expected key also fixes the order of the steps.
  return seed ^ (v + 2654435769ULL + (seed << 6) + (seed >> 2));
}

// The model's serialised hash comes from the hashing step; a stand-in checks what follows it.
TEST(ModelObjectCacheKey, PropertiesThenNodeAttributesInOrder) {
  auto in = testing::make_input();
  auto pass = testing::make_pass({in->output_port(0)});
  auto result = make_result_node_for_node(pass);
  auto model = model::construct_results_parameters({result}, {in});
  // Inserted as b, then a, but expected in key order.
  in->attributes()["b"] = core::make_any_value(std::int64_t{5});
  in->attributes()["a"] = core::any_value("x");
  result->attributes()["z"] = core::any_value("last");
  const model_hash_function stand_in = [](const std::shared_ptr<graph::model>&) { return std::uint64_t{42}; };
  const core::property_map properties = {{"p", core::any_value("1")}};
  // A property hashes name and value as one text, "p1". Node attributes add key and value as
  // separate steps, and the integer 5 enters as the text "5".
  std::uint64_t h = ref_combine(42, ref_fnv("p1"));
  for (const char* text : {"a", "x", "b", "5", "z", "last"}) h = ref_combine(h, ref_fnv(text));
  EXPECT_EQ(model_object_cache_key(model, properties, stand_in), std::to_string(h));
  EXPECT_THROW(model_object_cache_key(nullptr, properties, stand_in), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::graph
