// The second registry's program entries: each adds its built-in program image to the store it is
// given, and registering under a key already present keeps the first factory.

#include <gtest/gtest.h>
#include <json/json.h>

#include "inferium/units/framework/built_in_programs.hpp"
#include "inferium/units/framework/json_values.hpp"
#include "inferium/units/framework/program_entry.hpp"
#include "platform/unit_support/program_store.hpp"

namespace inferium::units {
namespace {

TEST(program_entries, each_adds_its_program_image_with_format_options_and_metadata) {
  auto store = std::make_shared<unit_support::host_program_store>();
  EXPECT_GE(add_built_in_programs(store), 3u);
  struct expected_program {
    const char* name;
    std::uint64_t size;
    std::size_t metadata_length;
  };
  for (const auto& e :
       {expected_program{"nv12_gain", 519'352, 87}, expected_program{"grid_remap_v1", 454'992, 91},
        expected_program{"colour_conversion_1", 1'331'688, 98}}) {
    SCOPED_TRACE(e.name);
    std::shared_ptr<const stored_program> program = store->find(e.name);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->format, 1);
    EXPECT_EQ(program->image.size(), e.size);
    EXPECT_EQ(program->options, built_in_program_options);
    EXPECT_EQ(program->metadata.size(), e.metadata_length);
    unit_result<Json::Value> metadata = parse_json_text(program->metadata);
    ASSERT_TRUE(metadata.ok());
    EXPECT_EQ(metadata.value()["program"].asString(), e.name);
    // The image is a host program that names its kernels.
    const std::string head(program->image.begin(), program->image.begin() + 19);
    EXPECT_EQ(head, "inferium program 1\n");
  }
}

TEST(program_entries, a_second_entry_for_the_same_store_adds_nothing_more) {
  auto store = std::make_shared<unit_support::host_program_store>();
  ASSERT_NE(create_shared_unit("grid_remap_v1", store), nullptr);
  const std::size_t count = store->names().size();
  // The store refuses the second program of the name; the entry cannot report it.
  EXPECT_NE(create_shared_unit("::grid_remap_v1", store), nullptr);
  EXPECT_EQ(store->names().size(), count);
}

TEST(program_entries, keys_are_normalised_and_the_first_factory_stays) {
  int calls = 0;
  shared_unit_factory other = [&calls](std::shared_ptr<unit_program_store>) {
    ++calls;
    return std::unique_ptr<program_entry_base>(new program_entry_base());
  };
  {
    // "::" and a name is the name: a duplicate, whose handle holds nothing.
    unit_registration duplicate = register_shared_unit_factory("::colour_conversion_1", other, "");
    duplicate.release();
    auto store = std::make_shared<unit_support::host_program_store>();
    ASSERT_NE(create_shared_unit("colour_conversion_1", store), nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_NE(store->find("colour_conversion_1"), nullptr);
  }
  // A key whose first "::" is not at its start, and a one-character key, are kept as they are.
  unit_registration inner = register_shared_unit_factory("a::b", other, "");
  unit_registration single = register_shared_unit_factory("x", other, "");
  EXPECT_NE(create_shared_unit("a::b", nullptr), nullptr);
  EXPECT_EQ(create_shared_unit("b", nullptr), nullptr);
  EXPECT_NE(create_shared_unit("::x", nullptr), nullptr);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace inferium::units
