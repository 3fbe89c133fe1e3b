/*
 * Tests how a plugin path is put together, how a library is loaded, searched for entry points and
 * unloaded, and how a frame of 16-bit pixels is described to a plugin. The load test needs two
 * test plugins built into INFERIUM_LIBRARY_DIR, one of them without the create entry. Functions
 * that can fail return false, and load and make_frame_description also fill in a text with the
 * reason.
 */
#include "inferium/units/host/library_plugin/plugin_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace inferium::units {
namespace {

TEST(plugin_library, paths_always_hold_a_slash_and_respect_the_limit) {
  std::string path;
  ASSERT_TRUE(format_plugin_path("/opt/plugins", "libx.so", path));
  EXPECT_EQ(path, "/opt/plugins/libx.so");
  ASSERT_TRUE(format_plugin_path("", "libx.so", path));
  EXPECT_EQ(path, "/libx.so");
  // 259 characters fit the 260-character buffer; one more does not.
  const std::string directory(259 - 1 - 7, 'd');
  ASSERT_TRUE(format_plugin_path(directory, "libx.so", path));
  EXPECT_EQ(path.size(), 259u);
  EXPECT_FALSE(format_plugin_path(directory + "d", "libx.so", path));
}

TEST(plugin_library, the_unit_module_directory_is_the_folder_of_this_program) {
  const std::string directory = unit_module_directory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  // Given a null buffer, realpath allocates the result, which is why it is freed below.
  char* expected = realpath(INFERIUM_LIBRARY_DIR, nullptr);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(directory, std::string(expected) + "/");
  std::free(expected);
}

TEST(plugin_library, loads_entry_points_and_reports_a_missing_library) {
  plugin_library library;
  std::string error;
  EXPECT_FALSE(library.load(std::string(INFERIUM_LIBRARY_DIR) + "/libnot_a_plugin.so", error));
  EXPECT_NE(error.find("libnot_a_plugin"), std::string::npos);
  ASSERT_TRUE(library.load(std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_test_frame_plugin.so", error))
      << error;
  EXPECT_NE(library.symbol(INFERIUM_PLUGIN_CREATE_ENTRY), nullptr);
  EXPECT_EQ(library.symbol("no_such_entry"), nullptr);
  // Loads over a library that is still loaded: from here on symbols come from the new one, so the
  // create entry is no longer found.
  ASSERT_TRUE(
      library.load(std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_test_frame_plugin_no_create.so", error));
  EXPECT_EQ(library.symbol(INFERIUM_PLUGIN_CREATE_ENTRY), nullptr);
  EXPECT_NE(library.symbol(INFERIUM_PLUGIN_DESTROY_ENTRY), nullptr);
  library.unload();
  EXPECT_FALSE(library.loaded());
}

TEST(plugin_library, frame_descriptions_use_64_bit_sizes) {
  std::uint16_t pixels[8] = {};
  inferium_plugin_frame_description d{};
  std::string reason;
  // 1920 * 1080 pixels of two bytes are exactly 4147200 bytes.
  ASSERT_TRUE(make_frame_description(1920, 1080, pixels, 4147200, d, reason));
  EXPECT_EQ(d.format, 6);
  EXPECT_EQ(d.width, 1920);
  EXPECT_EQ(d.row_length, 1920);
  EXPECT_EQ(d.height, 1080);
  EXPECT_EQ(d.byte_size, 4147200);
  EXPECT_EQ(d.byte_size_64, 4147200u);
  EXPECT_EQ(d.data, pixels);
  // The combined value is 0 only if all three fields are 0.
  EXPECT_EQ(d.reserved0 | d.reserved1 | d.reserved2, 0);
  EXPECT_EQ(sizeof(inferium_plugin_frame_description), 56u);
  // 65535 x 65535 x 2 bytes pass 2^31: refused instead of wrapping round in 32 bits.
  EXPECT_FALSE(make_frame_description(65535, 65535, pixels, UINT64_MAX, d, reason));
  EXPECT_FALSE(reason.empty());
  // A mapping smaller than the frame is refused.
  EXPECT_FALSE(make_frame_description(4, 2, pixels, 15, d, reason));
  EXPECT_TRUE(make_frame_description(4, 2, pixels, 16, d, reason));
}

}  // namespace
}  // namespace inferium::units
