#include "inferium/startup/primitive_type_registrations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace inferium::startup {
namespace {

// Registration position (1-based) and the name's length; the given names are checked by text.
struct name_row {
  std::size_t position;
  std::size_t length;
  const char* text;  // null where only the length is fixed
};

constexpr std::size_t name_lengths[primitive_type_count] = {
    12, 4,  10, 13, 7,  7,  18, 14, 16, 8,  3,  3,  4,  7,  7,  3,  9,  12, 9,  8,  11, 11, 10, 16, 7,
    14, 8,  16, 4,  4,  7,  14, 9,  11, 13, 6,  4,  11, 7,  6,  6,  7,  14, 7,  13, 6,  11, 9,  13, 21,
    13, 14, 9,  14, 23, 17, 6,  10, 8,  8,  9,  5,  8,  9,  15, 43, 44, 32, 54, 39, 3,  4,  5,  13, 14,
    16, 9,  11, 3,  12, 13, 19, 11, 28, 13, 19, 26, 18, 10, 14, 15, 3,  8,  6,  4,  16, 15, 20};

TEST(PrimitiveTypeRegistrations, NamesHaveTheirLengthsAndGivenTexts) {
  const name_row given[] = {
      {2, 4, "data"},      {10, 8, "quantize"}, {13, 4, "gemm"},     {20, 8, "proposal"}, {27, 8, "shape_of"},
      {29, 4, "loop"},     {30, 4, "tile"},     {37, 4, "crop"},     {59, 8, "resample"}, {60, 8, "lstm_seq"},
      {63, 8, "ctc_loss"}, {72, 4, "roll"},     {93, 8, "kv_cache"}, {95, 4, "rope"}};
  const auto& names = primitive_type_names();
  for (std::size_t i = 0; i < primitive_type_count; ++i) {
    EXPECT_EQ(names[i].size(), name_lengths[i]) << "position " << i + 1 << ": " << names[i];
    for (const char c : names[i])
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << names[i];
  }
  for (const name_row& row : given) EXPECT_EQ(names[row.position - 1], row.text);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), primitive_type_count);
}

TEST(PrimitiveTypeRegistrations, EveryTypeIsRegisteredOnceWithItsOwnHandleInOrder) {
  const plugin2::primitive_type_registry& registry = plugin2::primitive_type_registry_instance();
  const auto& names = primitive_type_names();
  std::vector<std::string> expected(names.begin(), names.end());
  EXPECT_EQ(registry.names_in_order(), expected);
  std::set<plugin2::primitive_type_handle> handles;
  for (std::size_t i = 0; i < primitive_type_count; ++i) {
    const plugin2::primitive_type_handle handle = primitive_type_id(i);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(primitive_type_id(i), handle) << "the identity of a type never changes";
    EXPECT_EQ(registry.find(std::string(names[i])), handle) << names[i];
    EXPECT_TRUE(primitive_type_registration(i)) << names[i];
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), primitive_type_count);
  EXPECT_EQ(registry.find("data"), data_primitive_type_id());
  EXPECT_EQ(registry.find(std::string(names[0])), input_layout_primitive_type_id());
  EXPECT_NE(data_primitive_type_id(), input_layout_primitive_type_id());
  EXPECT_EQ(primitive_type_id(primitive_type_count), nullptr);
  EXPECT_FALSE(primitive_type_registration(primitive_type_count));
}

TEST(PrimitiveTypeRegistrations, RegistryCopiesNamesAndDeclinesRepeats) {
  plugin2::primitive_type_registry registry;
  static const int tag_a = 0, tag_b = 0;
  {
    std::string name(40, 'n');
    EXPECT_TRUE(plugin2::primitive_type_registry_add(registry, name, &tag_a));
    name.assign("overwritten");  // the caller's string changes after the add
  }
  EXPECT_EQ(registry.find(std::string(40, 'n')), &tag_a);
  EXPECT_FALSE(registry.add(std::string(40, 'n'), &tag_b)) << "a repeated name keeps its first handle";
  EXPECT_EQ(registry.find(std::string(40, 'n')), &tag_a);
  EXPECT_FALSE(registry.add("other", nullptr));
  EXPECT_EQ(registry.find("other"), nullptr);
  EXPECT_EQ(registry.size(), 1u);
  // Running the start-up registrations again leaves the process registry as it was.
  register_primitive_types();
  EXPECT_EQ(plugin2::primitive_type_registry_instance().size(), primitive_type_count);
}

TEST(PrimitiveTypeRegistrations, StaticsAmongTheRegistrations) {
  EXPECT_EQ(primitive_entry_list().size(), 3u);
  const std::vector<std::pair<std::int32_t, bool>> expected = {{22, true},  {22, false}, {24, false},
                                                               {28, false}, {29, false}, {48, false}};
  const auto& list = primitive_code_flag_list();
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].code, expected[i].first) << i;
    EXPECT_EQ(list[i].flag, expected[i].second) << i;
  }
  EXPECT_NE(&primitive_first_mutex(), &primitive_second_mutex());
  std::lock_guard<std::mutex> first(primitive_first_mutex());
  EXPECT_TRUE(primitive_second_mutex().try_lock());
  primitive_second_mutex().unlock();
}

}  // namespace
}  // namespace inferium::startup
