#include <gtest/gtest.h>

#include "inferium/units/framework/unit_registry.hpp"

namespace inferium::units {
namespace {

class marker_unit final : public processing_unit {
 public:
  explicit marker_unit(int id) : id(id) {}
  unit_run_status describe(unit_description&) override { return id; }
  std::unique_ptr<unit_instance> create_instance() override { return nullptr; }
  int id;
};

unit_factory factory_of(int id) {
  return [id]() { return std::unique_ptr<processing_unit>(new marker_unit(id)); };
}

int created_id(std::string_view key) {
  auto unit = create_unit(key);
  auto* marker = dynamic_cast<marker_unit*>(unit.get());
  return marker ? marker->id : -1;
}

TEST(registry_key_normalize, removes_one_leading_pair_only) {
  struct row {
    const char* key;
    const char* expected;
  };
  const row rows[] = {{"::a", "a"},       {"::::a", "::a"}, {"::", ""},         {":", ":"},    {"", ""},
                      {":a::b", ":a::b"}, {"a::b", "a::b"}, {"plain", "plain"}, {"a::", "a::"}};
  for (const row& r : rows) EXPECT_EQ(registry_key_normalize(r.key), r.expected) << r.key;
}

TEST(unit_registry, first_registration_of_a_key_wins_after_normalisation) {
  unit_registration first = register_unit_factory("::test.first_wins", factory_of(1), "path/one");
  unit_registration second = register_unit_factory("test.first_wins", factory_of(2), "path/two");
  EXPECT_EQ(created_id("test.first_wins"), 1);
  EXPECT_EQ(created_id("::test.first_wins"), 1);
  EXPECT_EQ(unit_source_path("test.first_wins"), "path/one");
  // Releasing the duplicate changes nothing.
  second.release();
  EXPECT_EQ(created_id("test.first_wins"), 1);
  // Releasing the first removes the key from both maps; the key can then be registered again.
  first.release();
  EXPECT_EQ(created_id("test.first_wins"), -1);
  EXPECT_EQ(unit_source_path("test.first_wins"), "");
  unit_registration again = register_unit_factory("test.first_wins", factory_of(3), "path/three");
  EXPECT_EQ(created_id("test.first_wins"), 3);
  EXPECT_EQ(unit_source_path("test.first_wins"), "path/three");
}

TEST(unit_registry, keys_with_inner_pairs_are_stored_unchanged) {
  unit_registration handle = register_unit_factory("test::inner", factory_of(4), "p");
  EXPECT_EQ(created_id("test::inner"), 4);
  EXPECT_EQ(created_id("inner"), -1);
  auto keys = registered_unit_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "test::inner"), keys.end());
}

TEST(unit_registry, handle_releases_once_and_on_destruction) {
  {
    unit_registration handle = register_unit_factory("test.scoped", factory_of(5), "p");
    unit_registration moved = std::move(handle);
    handle.release();  // the moved-from handle holds no action
    EXPECT_EQ(created_id("test.scoped"), 5);
  }
  EXPECT_EQ(created_id("test.scoped"), -1);
}

TEST(shared_unit_registry, keys_stay_in_their_own_registry) {
  struct marker_entry : program_entry_base {
    explicit marker_entry(int v) : id(v) {}
    int id;
  };
  shared_unit_factory factory = [](std::shared_ptr<unit_program_store> store) {
    return std::unique_ptr<program_entry_base>(new marker_entry(store ? 7 : 8));
  };
  unit_registration handle = register_shared_unit_factory("::test.shared", factory, "");
  EXPECT_EQ(created_id("test.shared"), -1);
  auto entry = create_shared_unit("test.shared", nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(dynamic_cast<marker_entry*>(entry.get())->id, 8);
  handle.release();
  EXPECT_EQ(create_shared_unit("test.shared", nullptr), nullptr);
}

TEST(unit_registry, new_keys_of_both_registries_take_consecutive_sequence_numbers) {
  unit_registration first = register_unit_factory("test.sequence.first", factory_of(9), "p");
  shared_unit_factory entry_factory = [](std::shared_ptr<unit_program_store>) {
    return std::unique_ptr<program_entry_base>();
  };
  unit_registration second = register_shared_unit_factory("test.sequence.second", entry_factory, "");
  // A duplicate takes no number.
  unit_registration duplicate = register_unit_factory("::test.sequence.first", factory_of(10), "q");
  unit_registration third = register_unit_factory("test.sequence.third", factory_of(11), "r");
  EXPECT_TRUE(first.holds_entry());
  EXPECT_TRUE(second.holds_entry());
  EXPECT_FALSE(duplicate.holds_entry());
  EXPECT_TRUE(third.holds_entry());
  const auto a = registered_insertion_sequence(unit_registry_instance(), "test.sequence.first");
  const auto b = registered_insertion_sequence(shared_unit_registry_instance(), "test.sequence.second");
  const auto c = registered_insertion_sequence(unit_registry_instance(), "::test.sequence.third");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*b, *a + 1);
  EXPECT_EQ(*c, *a + 2);
  // Each key is numbered in its own registry only.
  EXPECT_FALSE(registered_insertion_sequence(shared_unit_registry_instance(), "test.sequence.first"));
  EXPECT_FALSE(registered_insertion_sequence(unit_registry_instance(), "test.sequence.second"));
  // Releasing a key drops its number, its path and its factory; the handle then holds nothing.
  first.release();
  EXPECT_FALSE(first.holds_entry());
  EXPECT_FALSE(registered_insertion_sequence(unit_registry_instance(), "test.sequence.first"));
  EXPECT_FALSE(registered_source_path(unit_registry_instance(), "test.sequence.first"));
  EXPECT_EQ(registered_source_path(shared_unit_registry_instance(), "test.sequence.second"), "");
  // Registered again, the key takes a new number after the others.
  unit_registration again = register_unit_factory("test.sequence.first", factory_of(12), "s");
  const auto d = registered_insertion_sequence(unit_registry_instance(), "test.sequence.first");
  ASSERT_TRUE(d);
  EXPECT_GT(*d, *c);
  EXPECT_EQ(registered_source_path(unit_registry_instance(), "test.sequence.first"), "s");
}

TEST(unit_registry, start_up_registration_holds_the_blend_unit) {
  EXPECT_NE(create_unit("inferium.host.adaptive_blend"), nullptr);
  EXPECT_EQ(unit_source_path("inferium.host.adaptive_blend").size(), 71u);
}

}  // namespace
}  // namespace inferium::units
