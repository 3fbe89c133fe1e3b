/*
 * Pins the property lists and the answers built from a device record. The lists are compared by
 * name length, attribute and position, so a changed order shows as well as a missing entry. The
 * capability, name and version helpers are fed records filled by hand, and device_info_property is
 * then asked for the same kind of values by key. Each record is a local object, so no device or
 * plugin is needed.
 */
#include "inferium/gfx/property_answers.hpp"

#include <gtest/gtest.h>

#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/gfx/gfx_values.hpp"

namespace inferium::gfx {
namespace {

// Reduces a list to its name lengths in list order, which pins count and order without repeating
// the names.
std::vector<std::size_t> lengths(const std::vector<core::property_name_entry>& list) {
  std::vector<std::size_t> out;
  for (const auto& e : list) out.push_back(e.name.size());
  return out;
}
std::vector<std::uint64_t> attributes(const std::vector<core::property_name_entry>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& e : list) out.push_back(e.attribute);
  return out;
}

TEST(GfxPropertyLists, SupportedList) {
  const auto list = supported_property_list();
  ASSERT_EQ(list.size(), 38u);
  EXPECT_EQ(lengths(list), (std::vector<std::size_t>{20, 17, 30, 17, 18, 14, 19, 16, 11, 11, 11, 11, 25,
                                                     25, 17, 25, 21, 10, 14, 22, 18, 18, 28, 25, 32, 9,
                                                     10, 16, 19, 23, 11, 29, 24, 18, 9,  31, 24, 12}));
  // The first 17 entries have attribute 0 and the other 21 have 1: resize keeps the zeros and
  // fills only the new places with 1.
  std::vector<std::uint64_t> expected(17, 0);
  expected.resize(38, 1);
  EXPECT_EQ(attributes(list), expected);
  std::set<std::string> names;
  for (const auto& e : list) names.insert(e.name);
  // A set drops duplicates, so 38 names here mean that no name is listed twice.
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(list[25].name, keys::cache_dir);
  EXPECT_EQ(list[34].name, keys::device_id);
  EXPECT_EQ(list[30].name, keys::concurrency);
}

TEST(GfxPropertyLists, CachingAndInternalLists) {
  const auto caching = caching_property_list();
  EXPECT_EQ(lengths(caching), (std::vector<std::size_t>{19, 25, 24, 19, 16, 31, 24}));
  EXPECT_EQ(attributes(caching), (std::vector<std::uint64_t>{0, 0, 1, 1, 1, 1, 1}));
  const auto supported = supported_property_list();
  // The first two caching entries have attribute 0 and are skipped; the rest must be in the
  // supported list too.
  for (std::size_t i = 2; i < caching.size(); ++i) {
    const auto* found =
        find_text_in_list(supported.data(), supported.data() + supported.size(), caching[i].name);
    // The end pointer means not found, and stopping here keeps the next check from reading past
    // the list.
    ASSERT_NE(found, supported.data() + supported.size()) << caching[i].name;
    EXPECT_EQ(found->attribute, 1u);
  }
  const auto internal = internal_property_list();
  EXPECT_EQ(lengths(internal), (std::vector<std::size_t>{18, 16, 24, 33, 43, 17, 17}));
  EXPECT_EQ(attributes(internal), (std::vector<std::uint64_t>{0, 2, 1, 0, 0, 1, 0}));
}

TEST(GfxDeviceInfo, CapabilityList) {
  device_info_record info;
  EXPECT_EQ(device_capability_list(info), (std::vector<std::string>{"FP32", "BIN", "EXPORT_IMPORT"}));
  info.flags16[0] = 1;
  info.flags16[13] = 1;
  EXPECT_EQ(device_capability_list(info),
            (std::vector<std::string>{"FP32", "BIN", "FP16", "INT8", "HW_MATRIX_MUL", "EXPORT_IMPORT"}));
  // Moving the flag from entry 13 to entry 12 drops HW_MATRIX_MUL and keeps INT8.
  info.flags16[13] = 0;
  info.flags16[12] = 1;
  EXPECT_EQ(device_capability_list(info),
            (std::vector<std::string>{"FP32", "BIN", "FP16", "INT8", "EXPORT_IMPORT"}));
}

TEST(GfxDeviceInfo, CutNameBeforeWord) {
  struct row {
    const char* name;
    const char* word;
    bool case_sensitive;
    const char* expected;
  };
  // The cut is made at the last match and takes the blank before it: "a gfx b gfx c" gives "a gfx
  // b". A match at the start leaves an empty text, and no match leaves the name whole.
  const row rows[] = {
      {"Vendor GfX Card", "gfx", false, "Vendor"}, {"GFX only", "gfx", false, ""},
      {"a gfx b gfx c", "gfx", false, "a gfx b"},  {"Vendor GfX Card", "gfx", true, "Vendor GfX Card"},
      {"VendorGFX", "GFX", true, "Vendor"},        {"none", "gfx", false, "none"},
  };
  for (const row& r : rows)
    EXPECT_EQ(cut_name_before_word(r.name, r.word, r.case_sensitive), r.expected) << r.name;
}

TEST(GfxDeviceInfo, TextsFromTheRecord) {
  device_info_record info;
  info.name = "Acme gfx 770";
  info.hex_id = 0x56a0;
  EXPECT_EQ(device_version_text(info), "unknown");
  EXPECT_EQ(device_description_text(info), "GFX: vendor 0x56a0, Acme gfx 770");
  EXPECT_EQ(device_full_name(info), "Acme (dGFX)");
  info.version_major = 12;
  info.version_minor = 10;
  info.version_patch = 3;
  // Device type 1 turns the suffix from dGFX into iGFX.
  info.device_type = 1;
  EXPECT_EQ(device_version_text(info), "12.10.3");
  EXPECT_EQ(device_description_text(info), "GFX: vendor 0x56a0, architecture 12.10.3");
  EXPECT_EQ(device_full_name(info), "Acme (iGFX)");
  info.name = "gfx";
  // Cutting at "gfx" leaves nothing of the name, but the blank before the suffix stays.
  EXPECT_EQ(device_full_name(info), " (iGFX)");
  const device_info_record copy = device_info_record_copy(info);
  EXPECT_EQ(copy.name, info.name);
  EXPECT_EQ(copy.version_minor, 10);
}

TEST(GfxDeviceInfo, StreamCount) {
  device_info_record info;
  // A single unit counts as 2 streams. A negative count gives 0 and does not wrap into a huge
  // unsigned number.
  const std::pair<std::int32_t, std::uint32_t> rows[] = {{1, 2}, {0, 0}, {8, 8}, {-3, 0}};
  for (const auto& [units, expected] : rows) {
    info.parallel_units = units;
    EXPECT_EQ(device_stream_count(info), expected) << units;
  }
}

}  // namespace
}  // namespace inferium::gfx

namespace inferium::gfx {
namespace {

TEST(GfxPropertyAnswers, RequireSupportedProperty) {
  EXPECT_TRUE(require_supported_property(keys::memory_capacity));
  // Entry 30 of the supported list, with attribute 1, gives false, while the entry with attribute
  // 2 below gives true.
  EXPECT_FALSE(require_supported_property(keys::concurrency));
  EXPECT_TRUE(require_supported_property(keys::device_index));  // attribute 2
  EXPECT_FALSE(require_supported_property(keys::query_ratio));
  EXPECT_TRUE(require_supported_property(keys::configuration_text));
  EXPECT_THROW(require_supported_property("NO_SUCH_PROPERTY"), core::check_failure_error);
  EXPECT_THROW(require_supported_property("num_streams"), core::check_failure_error);
}

TEST(GfxPropertyAnswers, AnswersFromTheDeviceRecord) {
  device_info_record info;
  // 8 GiB; the ull suffix is needed because 8 << 30 does not fit a 32-bit int.
  info.words64[2] = 8ull << 30;
  info.device_type = 1;
  info.code32 = 96;
  info.size64 = 0xabcdef;
  info.id16[3] = 9;
  info.parallel_units = 1;
  info.name = "Board GFX";
  EXPECT_EQ(device_info_property(keys::memory_capacity, info).as<std::uint64_t>(), 8ull << 30);
  EXPECT_TRUE(device_info_property(keys::device_kind, info).as<bool>());
  EXPECT_EQ(device_info_property(keys::code32, info).as<std::uint32_t>(), 96u);
  EXPECT_EQ(device_info_property(keys::luid, info).as<std::uint64_t>(), 0xabcdefu);
  EXPECT_EQ((device_info_property(keys::uuid, info).as<std::array<std::uint8_t, 16>>()[3]), 9);
  EXPECT_EQ(device_info_property(keys::version, info).as<std::string>(), "unknown");
  EXPECT_EQ(device_info_property(keys::full_name, info).as<std::string>(), "Board (iGFX)");
  EXPECT_EQ(device_info_property(keys::request_count_span, info).as<core::uint32_triple>(),
            (core::uint32_triple{1, 2, 1}));
  EXPECT_EQ(device_info_property(keys::stream_count_span, info).as<core::uint32_pair>(),
            (core::uint32_pair{2, 1}));
  EXPECT_EQ(device_info_property(keys::capabilities, info).as<std::vector<std::string>>().size(), 3u);
  // An unknown key gives an empty value here, whereas require_supported_property throws.
  EXPECT_TRUE(device_info_property("OTHER", info).is_empty());
}

}  // namespace
}  // namespace inferium::gfx
