#include "inferium/startup/primitive_type_registrations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/gfx/device_program.hpp"
#include "tests/support/lock_probe.hpp"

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
  const gfx::primitive_type_registry& registry = gfx::primitive_type_registry_instance();
  const auto& names = primitive_type_names();
  std::vector<std::string> expected(names.begin(), names.end());
  EXPECT_EQ(registry.names_in_order(), expected);
  std::set<gfx::primitive_type_handle> handles;
  for (std::size_t i = 0; i < primitive_type_count; ++i) {
    const gfx::primitive_type_handle handle = primitive_type_id(i);
    ASSERT_NE(handle, nullptr);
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
  gfx::primitive_type_registry registry;
  static const int tag_a = 0, tag_b = 0;
  {
    std::string name(40, 'n');
    EXPECT_TRUE(gfx::primitive_type_registry_add(registry, name, &tag_a));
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
  EXPECT_EQ(gfx::primitive_type_registry_instance().size(), primitive_type_count);
}

// A primitive of any type name, as the second device's program builds them.
class named_primitive final : public gfx::device_primitive {
 public:
  named_primitive(std::string id, std::string type)
      : device_primitive(std::move(id), {}), type_(std::move(type)) {}
  std::string type_text() const override { return type_; }

 private:
  std::string type_;
};

// A primitive that joins a topology stores the handle registered for its type name, so primitives
// of each type carry that type's own identity; the program tells graph inputs and constants from
// every other primitive by it.
TEST(PrimitiveTypeRegistrations, PrimitivesOfEachTypeCarryThatTypesIdentity) {
  const auto& names = primitive_type_names();
  gfx::device_topology topology;
  for (std::size_t i = 0; i < primitive_type_count; ++i) {
    auto primitive = std::make_shared<named_primitive>("p" + std::to_string(i), std::string(names[i]));
    topology.add(primitive);
    EXPECT_EQ(primitive->type_id, primitive_type_id(i)) << names[i];
    EXPECT_EQ(gfx::primitive_type_test(*primitive), i < 2) << names[i];
  }
  // The program's own input and constant primitives are the first registered type and "data".
  auto input = std::make_shared<gfx::input_layout_primitive>("input", 0);
  auto constant = std::make_shared<gfx::data_primitive>("constant", core::tensor_handle());
  auto unregistered = std::make_shared<named_primitive>("other", "no_such_primitive_type");
  topology.add(input);
  topology.add(constant);
  topology.add(unregistered);
  EXPECT_EQ(input->type_id, input_layout_primitive_type_id());
  EXPECT_EQ(constant->type_id, data_primitive_type_id());
  EXPECT_TRUE(gfx::primitive_type_test(*input));
  EXPECT_TRUE(gfx::primitive_type_test(*constant));
  EXPECT_EQ(unregistered->type_id, nullptr);
  EXPECT_FALSE(gfx::primitive_type_test(*unregistered));
}

// What a reader in another object finds when it runs during load before the library's own
// start-up sequence: the type identities and the lists must be complete whenever they are first
// used.
struct load_time_reading {
  std::vector<gfx::primitive_type_handle> ids;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  std::vector<std::pair<std::int32_t, bool>> code_flags;
};

load_time_reading read_during_load() {
  load_time_reading reading;
  for (std::size_t i = 0; i < primitive_type_count; ++i) reading.ids.push_back(primitive_type_id(i));
  for (const primitive_list_entry& e : primitive_entry_list())
    reading.entries.emplace_back(e.first, e.second);
  for (const primitive_code_flag& e : primitive_code_flag_list())
    reading.code_flags.emplace_back(e.code, e.flag);
  return reading;
}

// Runs before every initialiser of default priority, the library's start-up sequence among them.
__attribute__((init_priority(101))) const load_time_reading reading_at_load = read_during_load();

// The identities handed out during load are the ones registered under the names.
TEST(PrimitiveTypeRegistrations, IdentitiesReadDuringLoadAreTheRegisteredOnes) {
  const gfx::primitive_type_registry& registry = gfx::primitive_type_registry_instance();
  const auto& names = primitive_type_names();
  ASSERT_EQ(reading_at_load.ids.size(), primitive_type_count);
  for (std::size_t i = 0; i < primitive_type_count; ++i) {
    ASSERT_NE(reading_at_load.ids[i], nullptr) << names[i];
    EXPECT_EQ(registry.find(std::string(names[i])), reading_at_load.ids[i]) << names[i];
  }
}

TEST(PrimitiveTypeRegistrations, StaticsAmongTheRegistrations) {
  EXPECT_EQ(reading_at_load.entries.size(), 3u);
  EXPECT_EQ(primitive_entry_list().size(), 3u);
  // Code 22 stands twice, first with true.
  const std::vector<std::pair<std::int32_t, bool>> expected = {{22, true},  {22, false}, {24, false},
                                                               {28, false}, {29, false}, {48, false}};
  EXPECT_EQ(reading_at_load.code_flags, expected);
  const auto& list = primitive_code_flag_list();
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].code, expected[i].first) << i;
    EXPECT_EQ(list[i].flag, expected[i].second) << i;
  }
}

// The two mutexes are two locks: holding one keeps another thread from it and from no other.
TEST(PrimitiveTypeRegistrations, TheTwoMutexesAreSeparateLocks) {
  const testing::lock_accessor locks[] = {&primitive_first_mutex, &primitive_second_mutex};
  for (std::size_t held = 0; held < 2; ++held) {
    SCOPED_TRACE(held);
    std::lock_guard<std::mutex> guard(locks[held]());
    for (std::size_t other = 0; other < 2; ++other)
      EXPECT_EQ(testing::another_thread_can_lock(locks[other]), other != held) << other;
  }
}

}  // namespace
}  // namespace inferium::startup
