/*
 * Covers how an XML plugins file becomes the dispatcher's registry of device descriptors. The
 * fixture writes text into a temporary folder, has a new dispatcher register it, and the tests
 * compare the resulting map or the error message. An entry is either a library entry with a path
 * or a forwarding entry that stands for other devices, created when a plugin declares an alias or
 * a fallback. Registration only records paths, so the libraries named here need not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/host/files/utf_codec.hpp"
#include "tests/support/property_map_text.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::dispatcher {
namespace {

using testing::map_text;

// Properties are a vector of pairs rather than a map, so they reach the XML in the order the test
// lists them.
struct plugin_entry {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
};

// Names and values are pasted in without XML escaping, so callers must avoid characters such as
// '<', '&' and '"'.
std::string plugins_xml(const std::vector<plugin_entry>& plugins) {
  std::string xml = "<config>\n  <plugins>\n";
  for (const plugin_entry& plugin : plugins) {
    xml += "    <plugin name=\"" + plugin.name + "\" location=\"/no/such/libx.so\">\n      <properties>\n";
    for (const auto& [key, value] : plugin.properties) {
      xml += "        <property key=\"" + key + "\" value=\"" + value + "\"/>\n";
    }
    xml += "      </properties>\n    </plugin>\n";
  }
  return xml + "  </plugins>\n</config>\n";
}

class PluginsFile : public ::testing::Test {
 protected:
  std::string write(const std::string& text, const std::string& name = "plugins.xml") {
    const std::string path = folder_ / name;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is handed out. Writing again under the same name replaces the earlier file.
    std::ofstream(path) << text;
    return path;
  }
  std::shared_ptr<plugin_dispatcher> read(const std::string& text) {
    auto dispatcher = std::make_shared<plugin_dispatcher>();
    // With false, a bare library name not found beside the file is left for the system search;
    // ContentsAndErrors shows the difference true makes.
    dispatcher->register_plugins_from_xml(write(text), false);
    return dispatcher;
  }
  // Catches only general_error and types derived from it; anything else escapes and fails the
  // test. A successful read gives "no error", so a comparison with an expected fragment fails
  // readably.
  std::string error_of(const std::string& text) {
    try {
      read(text);
    } catch (const core::general_error& e) {
      return e.what();
    }
    return "no error";
  }
  testing::temp_directory folder_;
};

// What one registry entry looks like: its kind, then its defaults.
std::string entry_text(const std::map<std::string, plugin_descriptor>& map, const std::string& name) {
  // The kind is told by comparing the factory pointer with make_forwarding_plugin; any other
  // factory, including null, reads as "library ". The space stays even without defaults, hence
  // expected strings such as "library ".
  auto found = map.find(name);
  if (found == map.end()) return "missing";
  const bool forwarding = found->second.plugin_factory == &make_forwarding_plugin;
  return std::string(forwarding ? "forwarding " : "library ") + map_text(found->second.default_properties);
}

// When a plugin takes its own name as alias, or has a fallback without an alias, the forwarding
// entry takes that name and the real plugin moves to the internal name, or to the name plus
// _REAL_PLUGIN if none is given. P with K=v thus becomes a forwarding P and a library
// P_REAL_PLUGIN that still holds K=v. The alias, fallback and priority keys are consumed and do
// not show up in the real plugin's defaults.
TEST_F(PluginsFile, AliasAndFallbackRegistration) {
  struct registration_case {
    std::string label;
    std::vector<plugin_entry> plugins;
    std::vector<std::pair<std::string, std::string>> expected;  // name -> entry_text
  };
  const std::string alias = "ALSO_REGISTERED_AS_DEVICE";
  const std::string fallback = "DEVICE_TAKING_OVER_ON_ERRORS";
  const std::string priority = "PRIORITY_AMONG_ALIAS_MEMBERS";
  const std::string internal = "REAL_PLUGIN_REGISTERED_UNDER_NAME";
  // Under a shared alias the members keep their own names, and X collects them in file order. Only
  // A1 states a priority, so the list reads A1:2 with nothing for A2. Fallback devices such as G
  // are not registered in these files, and registration accepts that.
  const std::vector<registration_case> cases = {
      {"own name as alias",
       {{"P", {{alias, "P"}, {"K", "v"}}}},
       {{"P", "forwarding ALIASED_DEVICES=P_REAL_PLUGIN;REAL_PLUGIN_REGISTERED_UNDER_NAME=P_REAL_PLUGIN"},
        {"P_REAL_PLUGIN", "library K=v"}}},
      {"own name with an internal name",
       {{"P", {{alias, "P"}, {internal, "PIN"}}}},
       {{"P", "forwarding ALIASED_DEVICES=PIN;REAL_PLUGIN_REGISTERED_UNDER_NAME=PIN"}, {"PIN", "library "}}},
      {"two members and a priority",
       {{"A1", {{alias, "X"}, {priority, "2"}}}, {"A2", {{alias, "X"}}}},
       {{"X", "forwarding ALIASED_DEVICES=A1 A2;ALIAS_MEMBER_PRIORITIES=A1:2"},
        {"A1", "library "},
        {"A2", "library "}}},
      {"fallback",
       {{"F", {{fallback, "G"}}}},
       {{"F",
         "forwarding REAL_PLUGIN_REGISTERED_UNDER_NAME=F_REAL_PLUGIN;VIRTUAL_DEVICE_ORDERING=F_REAL_PLUGIN "
         "G"},
        {"F_REAL_PLUGIN", "library "}}},
      // A second fallback statement extends the order instead of vanishing.
      {"two fallbacks through one alias",
       {{"A1", {{alias, "X"}, {fallback, "G1"}}}, {"A2", {{alias, "X"}, {fallback, "G2"}}}},
       {{"X", "forwarding ALIASED_DEVICES=A1 A2;VIRTUAL_DEVICE_ORDERING=A1 G1 A2 G2"}}},
  };
  for (const registration_case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken by value, since the dispatcher that read() returns is destroyed at the end of this
    // statement.
    const auto map = read(plugins_xml(c.plugins))->device_descriptors();
    // Only the names listed in a case are compared; further registry entries go unnoticed.
    for (const auto& [name, expected] : c.expected) EXPECT_EQ(entry_text(map, name), expected) << name;
  }
}

TEST_F(PluginsFile, RegistrationConflicts) {
  const std::string alias = "ALSO_REGISTERED_AS_DEVICE";
  const std::string fallback = "DEVICE_TAKING_OVER_ON_ERRORS";
  // An alias that is a real plugin's name.
  EXPECT_NE(error_of(plugins_xml({{"R", {}}, {"Q", {{alias, "R"}}}})).find("alias of 'Q'"),
            std::string::npos);
  // A fallback that names a device already in the order: the member stays, the plugin is not entered.
  auto dispatcher = std::make_shared<plugin_dispatcher>();
  dispatcher->register_plugins_from_xml(write(plugins_xml({{"A1", {{alias, "X"}, {fallback, "G1"}}}})),
                                        false);
  // A3 joins the alias X, which already has the order A1 G1, and names G1 again. The check throws
  // after A3 has entered ALIASED_DEVICES, so that list reads A1 A3 while the order is unchanged
  // and A3 gets no entry of its own.
  plugin_descriptor third(host::utf8_to_wide("/x.so"),
                          testing::text_map({{alias.c_str(), "X"}, {fallback.c_str(), "G1"}}), {});
  EXPECT_THROW(dispatcher->register_plugin_descriptor("A3", third), core::check_failure_error);
  const auto map = dispatcher->device_descriptors();
  EXPECT_EQ(entry_text(map, "X"), "forwarding ALIASED_DEVICES=A1 A3;VIRTUAL_DEVICE_ORDERING=A1 G1");
  EXPECT_EQ(map.count("A3"), 0u);
}

TEST_F(PluginsFile, ContentsAndErrors) {
  // Any root name; later keys win; extension paths are kept as written.
  const auto map = read(
                       "<anything><plugins><plugin name='D' location='/abs/libd.so'><properties>"
                       "<property key='k' value='1'/><property key='k' value='2'/></properties>"
                       "<extensions><extension location='rel/libe.so'/></extensions></plugin>"
                       "<plugin name='E' location='/abs/libe.so'/></plugins></anything>")
                       ->device_descriptors();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map_text(map.at("D").default_properties), "k=2");
  EXPECT_EQ(host::wide_to_utf8(map.at("D").library_path), "/abs/libd.so");
  // ASSERT rather than EXPECT, because indexing an empty vector on the next line would be
  // undefined behaviour.
  ASSERT_EQ(map.at("D").extension_paths.size(), 1u);
  EXPECT_EQ(host::wide_to_utf8(map.at("D").extension_paths[0]), "rel/libe.so");
  EXPECT_TRUE(map.at("E").default_properties.empty());
  EXPECT_TRUE(map.at("E").extension_paths.empty());
  EXPECT_TRUE(read("<root/>")->device_descriptors().empty());
  EXPECT_TRUE(read("<root><plugins/></root>")->device_descriptors().empty());

  // Library locations: a bare name beside the file when it is there, else for the system search;
  // a relative path with a folder part against the file's folder.
  std::ofstream(folder_ / "libthere.so") << "";
  // A bare name gains the "lib" prefix and ".so" suffix: 'there' finds the file just created and
  // becomes a full path, while 'absent' stays libabsent.so. 'sub/libc.so' is joined to the folder
  // although no such folder exists, so only bare names depend on what is on disk.
  const auto located =
      read(
          "<r><plugins><plugin name='A' location='there'/><plugin name='B' location='absent'/>"
          "<plugin name='C' location='sub/libc.so'/></plugins></r>")
          ->device_descriptors();
  EXPECT_EQ(host::wide_to_utf8(located.at("A").library_path), folder_ / "libthere.so");
  EXPECT_EQ(host::wide_to_utf8(located.at("B").library_path), "libabsent.so");
  EXPECT_EQ(host::wide_to_utf8(located.at("C").library_path), folder_ / "sub/libc.so");
  auto absolute_only = std::make_shared<plugin_dispatcher>();
  // With true the bare name is resolved against the file's folder even though nothing is there, so
  // the system search is not left as an option.
  absolute_only->register_plugins_from_xml(
      write("<r><plugins><plugin name='B' location='absent'/></plugins></r>"), true);
  EXPECT_EQ(host::wide_to_utf8(absolute_only->device_descriptors().at("B").library_path),
            folder_ / "libabsent.so");

  struct error_case {
    std::string text;
    std::string fragment;
  };
  const std::vector<error_case> errors = {
      // Line 3, column 2, as the expat parser of Python reports for the same text.
      {"<r>\n<plugins>\n</r>\n", "plugins.xml:3:2: Start-end tags mismatch"},
      {"<r><plugins><plugin location='/a.so'/></plugins></r>", "name"},
      {"<r><plugins><plugin name='A'/></plugins></r>", "location"},
      {"<r><plugins><plugin name='A' location=''/></plugins></r>", "empty library location"},
      {"<r><plugins><plugin name='A.1' location='/a.so'/></plugins></r>", "must not contain '.'"},
      {"<r><plugins><plugin name='A' location='/a.so'/><plugin name='A' location='/b.so'/></plugins></r>",
       "registers the device 'A' a second time"},
      {"<r><plugins><plugin name='A' location='/a.so'><properties><property key='k'/></properties></plugin>"
       "</plugins></r>",
       "value"},
  };
  for (const error_case& e : errors) {
    const std::string text = error_of(e.text);
    EXPECT_NE(text.find(e.fragment), std::string::npos) << e.text << "\n" << text;
  }
  const std::string missing = error_of("");
  EXPECT_NE(missing.find("Cannot read the plugins file"), std::string::npos) << missing;
  auto dispatcher = std::make_shared<plugin_dispatcher>();
  EXPECT_THROW(dispatcher->register_plugins_from_xml(folder_ / "none.xml", false), core::general_error);
}

TEST_F(PluginsFile, PathsThatHoldNoPluginsDocumentRaiseTheLibrarysError) {
  const std::string sub = folder_ / "sub";
  // The directory exists but is not a regular file, which sets it apart from the none.xml case,
  // where nothing exists at all.
  std::filesystem::create_directory(sub);
  struct path_case {
    std::string path;
    std::string fragment;
  };
  // Listed byte by byte so that both '\0' values are kept; building the string from a plain
  // literal would stop at the first one.
  const std::string binary = {'\x7f', 'E', 'L', 'F', '\x02', '\x01', '\0', '\0', '<'};
  // The files are written while this list is built, each under its own name, so they exist side by
  // side when the loop starts.
  const std::vector<path_case> cases = {
      {folder_.path(), "names no regular file"},
      {sub, "names no regular file"},
      {folder_ / "none.xml", "names no regular file"},
      {write("", "empty.xml"), "No document element"},
      {write("just some words", "words.xml"), "No document element"},
      {write(binary, "binary.xml"), ""},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.path);
    auto dispatcher = std::make_shared<plugin_dispatcher>();
    try {
      dispatcher->register_plugins_from_xml(c.path, false);
      ADD_FAILURE() << "no error";
    } catch (const core::general_error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("Cannot read the plugins file " + c.path), std::string::npos) << text;
      EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
    }
    // A failed read must leave the registry empty, not half filled.
    EXPECT_TRUE(dispatcher->device_descriptors().empty());
  }
}

// ACC is named in the file and GFX is not. The null factory shows that ACC is loaded from /acc.so,
// while GFX keeps the factory of its linked-in plugin.
TEST_F(PluginsFile, FileEntriesWinOverLinkedInPlugins) {
  auto dispatcher =
      create_plugin_dispatcher(write("<r><plugins><plugin name='ACC' location='/acc.so'/></plugins></r>"));
  const auto map = dispatcher->device_descriptors();
  EXPECT_EQ(host::wide_to_utf8(map.at("ACC").library_path), "/acc.so");
  EXPECT_EQ(map.at("ACC").plugin_factory, nullptr);
  EXPECT_NE(map.at("GFX").plugin_factory, nullptr);
}

}  // namespace
}  // namespace inferium::dispatcher
