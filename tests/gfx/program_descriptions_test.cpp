/*
 * Checks where the engine library is found and how operation descriptions from XML files gather in
 * one map, using fixture files from the source tree.
 */
#include "inferium/gfx/program_descriptions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "inferium/core/errors.hpp"

namespace inferium::gfx {
namespace {

const std::string fixtures = std::string(INFERIUM_TEST_SOURCE_DIR) + "/gfx/fixtures/custom_ops";

TEST(GfxProgramDescriptions, LibraryFolderHoldsTheEngineLibrary) {
  const std::string folder = library_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::exists(folder + "/libinferium.so")) << folder;
}

TEST(GfxProgramDescriptions, ConfigurationFile) {
  description_map map;
  load_program_descriptions("", map);
  // Taken after the empty-path load, so the later comparison holds whatever number of entries that
  // load leaves in the map.
  const std::size_t builtin_count = map.size();
  load_program_descriptions(fixtures + "/good.xml", map);
  EXPECT_EQ(map.size(), builtin_count + 1);
  EXPECT_EQ(map.count("ScaleShift"), 1u);
  EXPECT_THROW(load_program_descriptions(fixtures + "/missing.xml", map), core::general_error);
  EXPECT_THROW(load_program_descriptions(fixtures + "/malformed.xml", map), core::general_error);
}

}  // namespace
}  // namespace inferium::gfx
