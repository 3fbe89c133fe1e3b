/*
 * Compares the cache key functions with an independent serial computation of the same hashes. Each
 * expected key starts from a seed of 0, folds in the hash of the path or model text, then that of
 * the file data or weights and of the properties, and is compared as decimal text. The fold
 * depends on order, so the reference helpers must take their parts in the same sequence as the
 * code under test. The last test covers property name lists held in an any value.
 */
#include "inferium/host/cache_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/forwarding_values.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::host {
namespace {

using testing::temp_directory;

// Reference arithmetic, written out again here.
std::uint64_t ref_fnv(const void* data, std::size_t size) {
  // 64-bit FNV-1a: xor the byte in first, then multiply, wrapping modulo 2^64. With no bytes the
  // result is this start value, which the empty-string cases below rely on.
  std::uint64_t h = 14695981039346656037ULL;
  for (std::size_t i = 0; i < size; ++i)
    h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ULL;
  return h;
}
std::uint64_t ref_fnv(const std::string& text) { return ref_fnv(text.data(), text.size()); }
std::uint64_t ref_combine(std::uint64_t seed, std::uint64_t v) {
  // The seed is shifted and xored in, so swapping two values generally changes the result. With
  // seed 0 this is just v plus the constant.
  return seed ^ (v + 2654435769ULL + (seed << 6) + (seed >> 2));
}
template <typename T>
std::uint64_t ref_number(T value) {  // this machine is little-endian
  // Hashes the bytes of the object, so the width counts: 7 as a u8 is one byte and 7 as a u64 is
  // eight, with different hashes.
  return ref_fnv(&value, sizeof(value));
}

// The weights fold of a byte run, serially.
std::uint64_t ref_weights(std::uint64_t s, const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t n = bytes.size();
  // The byte count goes in before any content.
  s = ref_combine(s, ref_number<std::uint64_t>(n));
  const std::uint64_t words = n / 8;
  const std::uint64_t chunk = 1250000;
  // There is always one slot more than the number of full chunks. For 10,000,000 bytes, words is
  // 1,250,000, so r has two slots; the second stays 0 and is still folded in below.
  std::vector<std::uint64_t> r(words / chunk + 1, 0);
  for (std::uint64_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + 8 * i, 8);
    // Each chunk starts from 0 and does not depend on the others; only the fold over r, in index
    // order, joins them.
    r[i / chunk] = ref_combine(r[i / chunk], ref_number(w));
  }
  for (std::uint64_t v : r) s = ref_combine(s, ref_number(v));
  // Bytes after the last whole word go in one at a time as u8. For 15 bytes that is one word, then
  // bytes 8 to 14.
  for (std::uint64_t i = 8 * words; i < n; ++i) s = ref_combine(s, ref_number(bytes[i]));
  return s;
}

TEST(CacheKeyHashes, PublishedVectorsAndCombining) {
  EXPECT_EQ(core::fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(core::fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(core::fnv1a_64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(core::hash_combine_values({}), 0u);
  EXPECT_EQ(core::hash_combine_values({41}), 41u + 0x9e3779b9ULL);
  EXPECT_EQ(core::hash_combine_values({1, 2, 3}), ref_combine(ref_combine(ref_combine(0, 1), 2), 3));
  EXPECT_EQ(hash_combine_u64(5, 0x0102030405060708ULL),
            ref_combine(5, ref_number<std::uint64_t>(0x0102030405060708ULL)));
  EXPECT_EQ(hash_combine_u32(5, 7), ref_combine(5, ref_number<std::uint32_t>(7)));
  EXPECT_EQ(hash_combine_u8(5, 7), ref_combine(5, ref_number<std::uint8_t>(7)));
  EXPECT_EQ(cache_key_text(0), "0");
  EXPECT_EQ(cache_key_text(~0ULL), "18446744073709551615");
}

TEST(FileIdentityKey, PathTimeAndSize) {
  // An empty path hashes to the FNV start value, and combining that into seed 0 only adds the
  // constant.
  EXPECT_EQ(file_identity_key(""), std::to_string(0xcbf29ce484222325ULL + 0x9e3779b9ULL));
  temp_directory dir;
  const std::string missing = dir / "missing.xml";
  // For a file that does not exist the key covers the path alone, with no time or size.
  EXPECT_EQ(file_identity_key(missing), std::to_string(ref_combine(0, ref_fnv(missing))));
  const std::string present = dir / "model.xml";
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // stat reads the size.
  std::ofstream(present) << "twelve bytes";
  struct ::stat st {};
  ASSERT_EQ(::stat(present.c_str(), &st), 0);
  std::uint64_t s = ref_combine(0, ref_fnv(present));
  s = ref_combine(s, ref_number<std::uint64_t>(st.st_mtime));
  // The time is hashed as 64 bits but the size as 32; another width would give another key.
  s = ref_combine(s, ref_number<std::uint32_t>(12));
  EXPECT_EQ(file_identity_key(present), std::to_string(s));
}

TEST(ModelPathCacheKey, PathThenPropertiesInNameOrder) {
  temp_directory dir;
  const std::string path = dir / "m.xml";
  core::property_map properties;
  // Inserted in reverse, so the expected key shows that name order decides and not insertion
  // order.
  properties["b_key"] = core::any_value("2");
  properties["a_key"] = core::make_any_value(std::int32_t{17});
  std::uint64_t s = ref_combine(0, ref_fnv(path));
  s = ref_combine(s, ref_fnv("a_key17"));
  s = ref_combine(s, ref_fnv("b_key2"));
  EXPECT_EQ(model_path_cache_key(path, properties), std::to_string(s));
  EXPECT_EQ(model_path_cache_key(path, {}), std::to_string(ref_combine(0, ref_fnv(path))));
  // Name and value are joined without a separator.
  const core::property_map ab_c = {{"ab", core::any_value("c")}};
  const core::property_map a_bc = {{"a", core::any_value("bc")}};
  EXPECT_EQ(model_path_cache_key(path, ab_c), model_path_cache_key(path, a_bc));
}

core::tensor_handle byte_tensor(const std::vector<std::uint8_t>& bytes) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_u8, {bytes.size()}, core::make_default_allocator());
  if (!bytes.empty()) std::memcpy(core::tensor_handle_data(t), bytes.data(), bytes.size());
  return t;
}

TEST(ModelMemoryCacheKey, WeightBytesChunksAndTail) {
  const std::string text = "<net/>";
  const core::property_map properties = {{"k", core::any_value("v")}};
  const std::uint64_t base = ref_combine(0, ref_fnv(text));
  // The sizes cover no bytes, only a tail, one exact word, a word with a tail, exactly one full
  // chunk, and two full chunks with a three-byte tail. Size 0 still folds in the count and one
  // zero slot, unlike the empty handle below.
  const std::uint64_t sizes[] = {0, 7, 8, 15, 10'000'000, 20'000'003};
  for (std::uint64_t size : sizes) {
    std::vector<std::uint8_t> bytes(size);
    // Without the shifted term the pattern would repeat every 256 bytes.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    const std::uint64_t expected = ref_combine(ref_weights(base, bytes), ref_fnv("kv"));
    EXPECT_EQ(model_memory_cache_key(text, byte_tensor(bytes), properties), std::to_string(expected)) << size;
  }
  // No weights: the text and the properties alone.
  EXPECT_EQ(model_memory_cache_key(text, core::tensor_handle(), properties),
            std::to_string(ref_combine(base, ref_fnv("kv"))));
}

TEST(ModelMemoryCacheKey, WiderElementsAreHashedOverAllTheirBytes) {
  // Two f32 tensors that differ only in their last element: with the element count as the byte
  // count the difference would lie outside the hashed prefix.
  std::vector<float> a = {1, 2, 3, 4}, b = {1, 2, 3, 5};
  auto ta = core::tensor_handle_wrap_memory(core::element_type_f32, {4}, a.data());
  auto tb = core::tensor_handle_wrap_memory(core::element_type_f32, {4}, b.data());
  EXPECT_NE(model_memory_cache_key("m", ta, {}), model_memory_cache_key("m", tb, {}));
  // Four floats are 16 bytes, so the reference folds a count of 16 and two words, with no tail.
  std::vector<std::uint8_t> bytes(16);
  std::memcpy(bytes.data(), a.data(), 16);
  EXPECT_EQ(model_memory_cache_key("m", ta, {}),
            std::to_string(ref_weights(ref_combine(0, ref_fnv("m")), bytes)));
}

TEST(PropertyNameListValue, MovedInAndComparedByNames) {
  std::vector<core::property_name_entry> list = {{"A", 1}, {"B", 2}};
  core::any_value value = any_from_property_name_list(list);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(core::any_as_property_name_list(value).size(), 2u);
  EXPECT_EQ(core::any_as_string(value), "A B");
  // Same names in the same order but other numbers: the values still compare equal. A list of
  // another length does not.
  std::vector<core::property_name_entry> other = {{"A", 2}, {"B", 1}};
  EXPECT_TRUE(value == core::any_value(make_any_holder_property_name_list(other)));
  std::vector<core::property_name_entry> shorter = {{"A", 1}};
  EXPECT_FALSE(value == core::any_value(make_any_holder_property_name_list(shorter)));
  // The text form of a list is not parsed back: a value holding the string "A B" cannot be read as
  // a list.
  EXPECT_THROW(core::any_value("A B").as<std::vector<core::property_name_entry>>(), core::general_error);
}

}  // namespace
}  // namespace inferium::host
