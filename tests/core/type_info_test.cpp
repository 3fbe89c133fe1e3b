#include "inferium/core/type_info.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace inferium::core {
namespace {

// Independent FNV-1a and combining rule.
std::uint64_t ref_fnv(const char* s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    h ^= *p;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t ref_record_hash(const char* name, const char* version) {
  std::uint64_t hn = name ? ref_fnv(name) : 0;
  std::uint64_t hv = version ? ref_fnv(version) : 0;
  std::uint64_t h1 = hn + 0x9e3779b9ULL;
  return h1 ^ (hv + 0x9e3779b9ULL + (h1 << 6) + (h1 >> 2));
}

TEST(TypeInfoRecord, FnvTestVectors) {
  EXPECT_EQ(ref_fnv(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(ref_fnv("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(ref_fnv("foobar"), 0x85944171f73967e8ULL);
}

TEST(TypeInfoRecord, HashMatchesIndependentComputation) {
  struct row {
    const char* name;
    const char* version;
  };
  const row rows[] = {{"Add", "opset1"}, {"Constant", nullptr}, {"", ""}, {"x", "y"}};
  for (const row& r : rows) {
    type_info_record rec(r.name, r.version, nullptr);
    EXPECT_EQ(rec.compute_hash(), ref_record_hash(r.name, r.version));
    EXPECT_EQ(rec.hash.load(), 0u) << "compute_hash must not store";
    EXPECT_EQ(type_info_record_hash(rec), ref_record_hash(r.name, r.version));
    EXPECT_EQ(rec.hash.load(), ref_record_hash(r.name, r.version));
  }
}

TEST(TypeInfoRecord, EqualityRules) {
  type_info_record a("Op", "v1", nullptr), b("Op", "v1", nullptr), c("Op", "v2", nullptr);
  EXPECT_TRUE(type_info_record_equal(a, b));
  EXPECT_FALSE(type_info_record_equal(a, c));
  type_info_record_hash(a);  // cached on one side only: compared by name and version
  EXPECT_TRUE(type_info_record_equal(a, b));
  EXPECT_TRUE(type_info_record_equal(b, a));
  // Null version equals the empty version.
  type_info_record n1("Op", nullptr, nullptr), n2("Op", "", nullptr);
  EXPECT_TRUE(type_info_record_equal(n1, n2));
  // Colliding cached hashes compare equal whatever the names.
  type_info_record x("X", nullptr, nullptr), y("Y", nullptr, nullptr);
  x.hash = 5;
  y.hash = 5;
  EXPECT_TRUE(type_info_record_equal(x, y));
  // A null name is unequal to everything, itself included, until both hashes are cached.
  type_info_record null_name(nullptr, "v", nullptr);
  EXPECT_FALSE(type_info_record_equal(null_name, null_name));
  EXPECT_FALSE(type_info_record_equal(null_name, a));
  EXPECT_TRUE(type_info_record_not_equal(null_name, a));
  type_info_record_hash(null_name);
  EXPECT_TRUE(type_info_record_equal(null_name, null_name));
}

TEST(TypeInfoRecord, OrderingRules) {
  type_info_record a("A", "2", nullptr), b("B", "1", nullptr), a1("A", "1", nullptr), a12("A", "12", nullptr);
  type_info_record null_name(nullptr, nullptr, nullptr), a_null("A", nullptr, nullptr);
  EXPECT_TRUE(type_info_record_less(a, b));
  EXPECT_FALSE(type_info_record_less(b, a));
  EXPECT_TRUE(type_info_record_less(a1, a));
  EXPECT_TRUE(type_info_record_less(a1, a12));  // shorter first on a tie
  EXPECT_TRUE(type_info_record_less(a_null, a1));
  EXPECT_FALSE(type_info_record_less(null_name, a));
  EXPECT_FALSE(type_info_record_less(a, null_name));
  type_info_record high("\xff", nullptr, nullptr);
  EXPECT_TRUE(type_info_record_less(a, high));  // unsigned byte comparison
}

TEST(TypeInfoRecord, TextAndCastability) {
  type_info_record root("Node", nullptr, nullptr);
  type_info_record mid("Op", "base", &root);
  type_info_record leaf("Add", "opset1", &mid);
  type_info_record other("Mul", "opset1", nullptr);
  EXPECT_EQ(type_info_record_to_text(leaf), "Add_opset1");
  EXPECT_EQ(type_info_record_to_text(root), "Node_");
  EXPECT_TRUE(leaf.is_castable(leaf));
  EXPECT_TRUE(leaf.is_castable(root));
  EXPECT_TRUE(leaf.is_castable(mid));
  EXPECT_FALSE(root.is_castable(leaf));
  EXPECT_FALSE(other.is_castable(root));
}

TEST(TypeInfoRecord, ZeroHashIsRecomputedAndConcurrentCachingAgrees) {
  type_info_record rec("Concurrent", "v", nullptr);
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = type_info_record_hash(rec); });
  for (auto& t : threads) t.join();
  for (auto h : seen) EXPECT_EQ(h, ref_record_hash("Concurrent", "v"));
}

}  // namespace
}  // namespace inferium::core
