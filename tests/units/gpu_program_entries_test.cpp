// The data entries of the GPU units in the second registry: each adds its program image to the
// store it is given, with the exact size of its block, the common options text and its settings.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/framework/unit_registry.hpp"

namespace inferium::units {
namespace {

// A store that keeps every addition, also those of a name it already holds.
class recording_store final : public unit_program_store {
 public:
  struct addition {
    std::string name;
    program_image_record record;
    std::string metadata;
  };
  unit_run_status add(std::string_view name, const program_image_record& record,
                      std::string_view metadata) override {
    additions.push_back({std::string(name), record, std::string(metadata)});
    return 0;
  }
  std::shared_ptr<const stored_program> find(std::string_view) const override { return nullptr; }
  std::vector<std::string> names() const override { return {}; }
  std::vector<addition> additions;
};

struct entry_case {
  const char* key;
  std::uint64_t size;
  std::size_t settings_length;
};

TEST(gpu_program_entries, add_their_blocks_with_exact_sizes_each_time_they_are_made) {
  const entry_case cases[] = {
      {"cvt", 4'110'432, 81}, {"region", 525'600, 84}, {"d3d11_interop", 845'216, 91}};
  for (const entry_case& c : cases) {
    auto store = std::make_shared<recording_store>();
    ASSERT_NE(create_shared_unit(c.key, store), nullptr) << c.key;
    // A second entry made for the same key adds the block again; the store decides what to keep.
    ASSERT_NE(create_shared_unit(c.key, store), nullptr) << c.key;
    ASSERT_EQ(store->additions.size(), 2u) << c.key;
    for (const auto& added : store->additions) {
      EXPECT_EQ(added.name, c.key);
      EXPECT_EQ(added.record.format, 1);
      EXPECT_EQ(added.record.size, c.size);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(added.record.data) % 16, 0u);
      EXPECT_EQ(added.record.options, built_in_program_options);
      EXPECT_EQ(added.metadata.size(), c.settings_length);
      Json::Value parsed;
      Json::CharReaderBuilder builder;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      EXPECT_TRUE(reader->parse(added.metadata.data(), added.metadata.data() + added.metadata.size(), &parsed,
                                &errors))
          << c.key;
      EXPECT_EQ(parsed["program"].asString(), c.key);
    }
    // Both additions pass the same block, which stays where it is.
    EXPECT_EQ(store->additions[0].record.data, store->additions[1].record.data);
    const std::string head(static_cast<const char*>(store->additions[0].record.data), 19);
    EXPECT_EQ(head, "inferium program 1\n");
  }
}

}  // namespace
}  // namespace inferium::units
