#include "inferium/startup/late_load_statics.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "inferium/core/element_type.hpp"
#include "inferium/startup/format_descriptor_table.hpp"

namespace inferium::startup {
namespace {

TEST(LateLoadStatics, DeviceSideLists) {
  EXPECT_EQ(device_local_sizes(), (std::vector<std::uint64_t>{128, 64, 32}));
  EXPECT_EQ(device_block_sizes(), (std::vector<std::uint64_t>{16, 8, 1}));
  EXPECT_EQ(device_vector_widths(), (std::vector<std::uint64_t>{16, 8, 4, 2, 1}));
  EXPECT_EQ(device_subgroup_widths(), (std::vector<std::uint64_t>{8, 4, 2, 1}));
  EXPECT_EQ(device_index_triples(), (std::vector<std::int32_t>{0, 4736, 4737, 1, 4737, 4738, 2, 4738, 4739}));
  EXPECT_NE(&device_objects_mutex(), &device_objects_second_mutex());
  EXPECT_NE(&device_objects_mutex(), &late_objects_mutex());
}

TEST(LateLoadStatics, UnitNameMapAndSharedText) {
  const auto& map = unit_name_index_map();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(std::string(unit_first_mode_name)), 0);
  EXPECT_EQ(map.at(std::string(unit_second_mode_name)), 1);
  for (const auto& [name, index] : map) EXPECT_EQ(name.size(), 15u);
  EXPECT_EQ(shared_name_text.size(), 15u);
}

TEST(LateLoadStatics, TheSharedNameTextHasSeparateCopies) {
  std::set<const std::string*> addresses;
  for (std::size_t i = 0; i < shared_name_text_copies; ++i) {
    const std::string& copy = shared_name_text_copy(i);
    EXPECT_EQ(copy, "inferium_device") << i;
    EXPECT_EQ(copy.size(), 15u) << i;
    addresses.insert(&copy);
  }
  EXPECT_EQ(addresses.size(), 23u);
  EXPECT_THROW(shared_name_text_copy(23), std::out_of_range);
}

TEST(LateLoadStatics, TheDeviceFormatLookupKeepsOneRecordPerCode) {
  device_format_lookup& lookup = device_formats();
  EXPECT_EQ(&lookup, &device_formats());
  const plugin2::layout_format& first = lookup.find(0);
  EXPECT_EQ(&lookup.find(0), &first);
  EXPECT_EQ(first.code, 0);
  ASSERT_NE(first.descriptor, nullptr);
  EXPECT_EQ(first.descriptor->text_a, find_format_descriptor(0)->text_a);
  // A code without a descriptor is the plain code.
  const plugin2::layout_format& none = lookup.find(format_descriptor_count);
  EXPECT_EQ(none.code, format_descriptor_count);
  EXPECT_EQ(none.descriptor, nullptr);
  const std::size_t before = lookup.size();
  lookup.find(0);
  lookup.find(format_descriptor_count);
  EXPECT_EQ(lookup.size(), before);
}

TEST(LateLoadStatics, TypeCodeTranslation) {
  // Type code -> element type, by the element types' own names.
  using core::element_code;
  const std::pair<std::uint64_t, element_code> expected[] = {
      {0, element_code::u8},  {1, element_code::i8},  {2, element_code::i16},  {3, element_code::i32},
      {4, element_code::i64}, {5, element_code::f16}, {6, element_code::f32},  {7, element_code::f64},
      {8, element_code::u16}, {9, element_code::u32}, {10, element_code::u64}, {11, element_code::boolean},
      {12, element_code::i8}, {13, element_code::u8}, {14, element_code::i32}, {15, element_code::bf16}};
  const std::int32_t codes[] = {17, 8, 9, 10, 11, 4, 5, 6, 18, 19, 20, 2, 8, 17, 10, 3};
  const auto& map = type_code_translation_map();
  ASSERT_EQ(map.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(map.at(expected[i].first), static_cast<std::int32_t>(expected[i].second)) << i;
    EXPECT_EQ(map.at(expected[i].first), codes[i]) << i;
  }
  EXPECT_EQ(map.at(12), map.at(1));
  EXPECT_EQ(map.at(13), map.at(0));
  EXPECT_EQ(map.at(14), map.at(3));
  EXPECT_EQ(map.count(16), 0u);
  EXPECT_EQ(map.count(~std::uint64_t{0}), 0u);
}

}  // namespace
}  // namespace inferium::startup

namespace inferium::startup {
namespace {

TEST(LateLoadStatics, SupportLibrarySlotsAgreeWithEachOther) {
  const support_library_slots& slots = support_library_load_slots();
  // Both calls of the handle routine gave the same handle, the object saw it too, and there is a
  // logger exactly when a support library was installed at load.
  EXPECT_EQ(slots.start_slots[0], slots.start_slots[1]);
  EXPECT_EQ(slots.object.services, slots.start_slots[0]);
  EXPECT_EQ(slots.logger != nullptr, slots.start_slots[0] != nullptr);
  // The slots keep their load-time values: a second look gives the same object.
  EXPECT_EQ(&support_library_load_slots(), &slots);
}

}  // namespace
}  // namespace inferium::startup
