/*
 * Follows a reader library from its file name to a working reader. The scan lists the built-in
 * entries and then the matching files of one folder, the registry name is cut out of the file
 * name, and reader_ensure_loaded opens the library. The outcome of that load stays in the entry,
 * so a second call answers from it. The load tests need the fixture reader libraries in
 * INFERIUM_LIBRARY_DIR, while the scan tests make their own files in a temporary folder.
 */
#include "inferium/host/readers/reader_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inferium/host/readers/builtin_readers.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::host {
namespace {

using testing::temp_directory;

const std::string library_dir = INFERIUM_LIBRARY_DIR;

// Builds the file name that reader_registry_name takes apart. With a prefix of 9 and a suffix of
// 13 characters, "abc" gives 25 characters. An empty name puts the two back to back, which the
// scan still accepts.
std::string reader_file(const std::string& registry_name) {
  return reader_library_prefix + registry_name + reader_library_suffix;
}

// The result points into the caller's vector, so it is valid only until that vector grows or is
// cleared. It is null when no entry has the file name.
const reader_entry* find_by_file(const std::vector<reader_entry>& entries, const std::string& file) {
  for (const reader_entry& e : entries) {
    if (e.file_name == file) return &e;
  }
  return nullptr;
}

TEST(ReaderLibraryNames, FixedTextLengthsAndTable) {
  EXPECT_EQ(std::string(reader_library_prefix).size(), 9u);
  EXPECT_EQ(std::string(reader_library_suffix).size(), 13u);
  EXPECT_TRUE(std::string(reader_library_suffix).ends_with(".so"));
  // Reader name length -> registry name length, in the table's text order of pairs.
  std::vector<std::pair<std::size_t, std::size_t>> lengths;
  for (const auto& [reader, registry] : reader_name_table()) {
    lengths.emplace_back(reader.size(), registry.size());
    // A reader whose two names are equally long must have the same text for both. The {2, 10} and
    // {6, 15} pairs are the ones where the registry name differs.
    if (reader.size() == registry.size()) {
      EXPECT_EQ(reader, registry);
    }
  }
  // Sorting makes the comparison independent of the order in which the table is walked.
  std::sort(lengths.begin(), lengths.end());
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{2, 2}, {2, 10}, {4, 4},
                                                                     {6, 6}, {6, 15}, {7, 7}};
  EXPECT_EQ(lengths, expected);
}

TEST(ReaderRegistryName, TextBetweenPrefixAndSuffix) {
  const std::string p = reader_library_prefix;
  const std::string s = reader_library_suffix;
  struct row {
    std::string file, expected;
  };
  // In the overlap row the file name has 8 + 13 = 21 characters, one less than prefix and suffix
  // need side by side. The prefix would end at position 9 while the suffix starts at 8, so nothing
  // can be cut out.
  const row rows[] = {
      {p + "abc" + s, "abc"},
      {p + s, ""},                                 // prefix and suffix touch
      {p + "a" + s + "x" + s, "a" + s + "x"},      // the last suffix counts
      {"x" + p + "abc" + s, "x" + p + "abc" + s},  // prefix not at the start
      {p + "abc.so", p + "abc.so"},
      // The prefix's last character is also the suffix's first: they overlap, so the name is kept.
      {p.substr(0, 8) + s, p.substr(0, 8) + s},
      {"", ""},
  };
  for (const row& r : rows) {
    reader_entry e;
    e.file_name = r.file;
    EXPECT_EQ(reader_registry_name(e), r.expected) << r.file;
  }
  reader_entry e;
  e.file_name = reader_file("abc");
  EXPECT_TRUE(reader_record_matches(e, "abc"));
  // The whole registry name must match; a leading part of it is not enough.
  EXPECT_FALSE(reader_record_matches(e, "ab"));
  e.file_name = "abc";  // built-in entries carry the bare registry name and never match a file name
  EXPECT_FALSE(reader_record_matches(e, "abc"));
}

TEST(ReaderScan, BuiltInsFirstThenMatchingFilesOnly) {
  temp_directory dir;
  std::filesystem::create_directory(dir / reader_file("folder"));  // a folder: ignored
  // Only the folder itself is searched, never its sub-folders.
  std::filesystem::create_directory(dir / "sub");
  std::ofstream(dir / ("sub/" + reader_file("nested"))) << "x";
  // Of these eight files three become entries: "one", "two" and the one with the empty name. Files
  // named after the two built-in readers are left out, and the last three lack the prefix, the
  // suffix or both.
  for (const std::string& name :
       {reader_file("one"), reader_file("two"), reader_file(builder_reader_name),
        reader_file(maker_reader_name), reader_file(""), std::string(reader_library_suffix),
        std::string(reader_library_prefix) + "x.so", std::string("libother.so")}) {
    std::ofstream(dir / name) << "x";
  }
  std::vector<reader_entry> entries;
  reader_scan_directory(dir.path(), entries);
  // Stops the test before entries[0] and entries[1] are read from a list that is too short.
  ASSERT_GE(entries.size(), 2u);
  const auto& builtins = builtin_reader_table();
  ASSERT_EQ(entries.size(), builtins.size() + 3);
  EXPECT_EQ(entries[0].name, builder_reader_name);
  EXPECT_EQ(entries[0].file_name, "builder");  // its registry name from the name table
  EXPECT_EQ(entries[1].name, maker_reader_name);
  EXPECT_EQ(entries[1].file_name, "lambda");
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    // Built-in entries count as loaded from the start and have neither a path nor a library, while
    // scanned files start out unloaded.
    EXPECT_TRUE(entries[i].loaded);
    EXPECT_TRUE(entries[i].path.empty());
    EXPECT_FALSE(entries[i].library);
  }
  std::vector<std::string> scanned;
  for (std::size_t i = builtins.size(); i < entries.size(); ++i) {
    EXPECT_FALSE(entries[i].loaded);
    EXPECT_EQ(entries[i].path, dir / entries[i].file_name);
    scanned.push_back(reader_registry_name(entries[i]));
  }
  // The file system lists a folder in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned, (std::vector<std::string>{"", "one", "two"}));
}

TEST(ReaderScan, MissingFolderGivesTheBuiltInsOnly) {
  std::vector<reader_entry> entries;
  // A folder that does not exist raises no error; the scan then simply finds no files.
  reader_scan_directory("/nonexistent/folder", entries);
  EXPECT_EQ(entries.size(), builtin_reader_table().size());
}

TEST(ReaderLoad, FixtureLibrariesInTheEngineFolder) {
  std::vector<reader_entry> entries;
  reader_scan_directory(library_dir, entries);

  // Casting the const away is allowed because entries itself is not const. The three pointers stay
  // valid because the vector is not changed after this.
  reader_entry* good = const_cast<reader_entry*>(find_by_file(entries, reader_file("fixture")));
  reader_entry* newer = const_cast<reader_entry*>(find_by_file(entries, reader_file("fixture_v2")));
  reader_entry* no_data = const_cast<reader_entry*>(find_by_file(entries, reader_file("fixture_nodata")));
  ASSERT_NE(good, nullptr);
  ASSERT_NE(newer, nullptr);
  ASSERT_NE(no_data, nullptr);

  ASSERT_TRUE(reader_ensure_loaded(*good)) << good->failure;
  EXPECT_TRUE(good->loaded);
  EXPECT_EQ(good->name, "fixture");
  ASSERT_TRUE(good->creator);
  model_reader_ptr reader = good->creator();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->name(), "fixture");
  EXPECT_TRUE(reader->accepts({core::any_value("net.fixture")}));
  EXPECT_FALSE(reader->accepts({core::any_value("net.xml")}));
  // The library can also be looked up by name, and that gives the same handle as the one in the
  // entry.
  EXPECT_EQ(loaded_reader_library("fixture").get(), good->library.get());
  EXPECT_TRUE(reader_ensure_loaded(*good));

  // Version 2 is refused for good: the second call does not try again.
  EXPECT_FALSE(reader_ensure_loaded(*newer));
  EXPECT_TRUE(newer->load_failed);
  EXPECT_FALSE(newer->loaded);
  EXPECT_FALSE(newer->library);
  EXPECT_NE(newer->failure.find("2"), std::string::npos) << newer->failure;
  // Clearing the text makes a second attempt visible, since a new failure would fill it again. It
  // stays empty, so the call answered from the stored state.
  newer->failure.clear();
  EXPECT_FALSE(reader_ensure_loaded(*newer));
  EXPECT_TRUE(newer->failure.empty());

  // A missing entry point: the reason names the symbol and carries the linker's text.
  EXPECT_FALSE(reader_ensure_loaded(*no_data));
  EXPECT_TRUE(no_data->load_failed);
  EXPECT_NE(no_data->failure.find(reader_data_entry_name), std::string::npos) << no_data->failure;
  EXPECT_NE(no_data->failure.find("undefined symbol"), std::string::npos) << no_data->failure;
}

TEST(ReaderLoad, UnloadableFileFailsOnceAndForAll) {
  temp_directory dir;
  std::ofstream(dir / reader_file("broken")) << "not a library";
  std::vector<reader_entry> entries;
  reader_scan_directory(dir.path(), entries);
  ASSERT_EQ(entries.size(), builtin_reader_table().size() + 1);
  // Scanned files follow the built-ins, and the size check above leaves exactly one of them, so
  // the last entry is the broken file.
  reader_entry& broken = entries.back();
  EXPECT_FALSE(reader_ensure_loaded(broken));
  EXPECT_NE(broken.failure.find(broken.path), std::string::npos) << broken.failure;
  // Even a working library put in its place later is not tried again.
  std::filesystem::copy_file(library_dir + "/" + reader_file("fixture"), broken.path,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_FALSE(reader_ensure_loaded(broken));
  EXPECT_FALSE(broken.loaded);
}

}  // namespace
}  // namespace inferium::host
