// The engine core object: where its plugins file comes from, the order of registration (a
// plugins-file entry wins over a linked-in plugin of the same name), and extension libraries
// whose every extension keeps the library loaded.

#include "inferium/dispatcher/engine_core.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "inferium/host/files/path_checks.hpp"
#include "inferium/host/files/path_utils.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::dispatcher {
namespace {

void write_plugins_file(const std::string& path, const std::string& device_name) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "<config>\n  <plugins>\n    <plugin name=\"" << device_name
                      << "\" location=\"/no/such/libx.so\"/>\n  </plugins>\n</config>\n";
}

TEST(EngineCorePluginsFile, FixedNames) {
  EXPECT_EQ(std::string(default_plugins_file_name).size(), 11u);
  EXPECT_EQ(versioned_folder_name(), std::string(versioned_folder_prefix) + "2025" +
                                         versioned_folder_separator + "0" + versioned_folder_separator + "0");
}

TEST(EngineCorePluginsFile, SearchOrder) {
  testing::temp_directory folder;
  const std::string versioned = host::join_paths({folder.path(), versioned_folder_name(), "plugins.xml"});
  const std::string direct = folder / "plugins.xml";
  // Nothing there: the text comes back unchanged.
  EXPECT_EQ(resolve_plugins_file_path("", folder.path()), "");
  EXPECT_EQ(resolve_plugins_file_path("mine.xml", folder.path()), "mine.xml");
  write_plugins_file(direct, "A");
  EXPECT_EQ(resolve_plugins_file_path("", folder.path()), direct);
  write_plugins_file(versioned, "A");
  EXPECT_EQ(resolve_plugins_file_path("", folder.path()), versioned);
  // A plain name is searched the same way; a text with a folder is taken as it is.
  write_plugins_file(folder / "mine.xml", "A");
  EXPECT_EQ(resolve_plugins_file_path("mine.xml", folder.path()), folder / "mine.xml");
  EXPECT_EQ(resolve_plugins_file_path("some/where.xml", folder.path()), "some/where.xml");
}

TEST(EngineCoreCreate, WithoutAPluginsFileOnlyTheLinkedInPlugins) {
  testing::temp_directory folder;
  core_handle core = core_create_in("", folder.path());
  std::vector<std::string> expected;
  for (const auto& [name, entry] : static_plugin_registry()) expected.push_back(name);
  EXPECT_EQ(core->registered_device_names(), expected);
}

TEST(EngineCoreCreate, APluginsFileEntryReplacesTheLinkedInPlugin) {
  const auto registry = static_plugin_registry();
  ASSERT_FALSE(registry.empty());
  const std::string builtin = registry.begin()->first;
  testing::temp_directory folder;
  write_plugins_file(host::join_paths({folder.path(), versioned_folder_name(), default_plugins_file_name}),
                     builtin);
  core_handle core = core_create_in("", folder.path());
  const auto descriptors = core->device_descriptors();
  ASSERT_EQ(descriptors.count(builtin), 1u);
  EXPECT_EQ(descriptors.at(builtin).plugin_factory, nullptr);
  EXPECT_EQ(host::wide_to_utf8(descriptors.at(builtin).library_path), "/no/such/libx.so");
}

TEST(EngineCoreCreate, TheLibraryFolderHoldsNoPluginsFileByDefault) {
  // The build's library folder has no plugins file, so the default search finds nothing.
  EXPECT_EQ(resolve_plugins_file_path(""), "");
  EXPECT_NE(core_create(""), nullptr);
}

TEST(EngineCoreExtensions, EveryExtensionIsWrappedWithItsLibrary) {
  const std::string library = std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_test_extension.so";
  ASSERT_TRUE(host::file_exists(library));
  EXPECT_EQ(host::resolve_library_path(library), library);
  EXPECT_EQ(host::resolve_library_path("no/such/file.so"), "no/such/file.so");
  extension_list extensions = load_extensions_from_library(library);
  ASSERT_EQ(extensions.size(), 2u);
  for (const extension_ptr& extension : extensions) {
    auto bound = std::dynamic_pointer_cast<library_bound_extension>(extension);
    ASSERT_NE(bound, nullptr);
    EXPECT_NE(bound->inner(), nullptr);
  }
}

}  // namespace
}  // namespace inferium::dispatcher
