/*
 * Pins the path helpers with tables of inputs and expected results. Joining, splitting and naming
 * work on the text alone; absolute_path also uses the current directory, but does not need the
 * path to exist.
 */
#include "inferium/host/files/path_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace inferium::host {
namespace {

// A separator is added only where the left side does not end in one, an absolute right side
// replaces the left, and an empty side gives the other unchanged. Separators already there are
// kept: "a//" and "b" give "a//b".
TEST(JoinPath, Rules) {
  struct row {
    std::string a, b, expected;
  };
  const row rows[] = {
      {"dir", "x", "dir/x"}, {"dir/", "x", "dir/x"}, {"dir", "/x", "/x"}, {"", "x", "x"},
      {"dir", "", "dir"},    {"", "", ""},           {"/", "x", "/x"},    {"a//", "b", "a//b"},
  };
  for (const row& r : rows) EXPECT_EQ(join_path(r.a, r.b), r.expected) << r.a << " + " << r.b;
}

TEST(JoinPaths, FoldsLeftToRight) {
  EXPECT_EQ(join_paths({}), "");
  EXPECT_EQ(join_paths({"a"}), "a");
  EXPECT_EQ(join_paths({"a", "b", "c"}), "a/b/c");
  // An absolute element restarts the path; empty elements are skipped.
  EXPECT_EQ(join_paths({"a", "", "/b", "c"}), "/b/c");
  EXPECT_EQ(join_paths({"", "b"}), "b");
  EXPECT_EQ(join_paths_wide({}), u"");
  EXPECT_EQ(join_paths_wide({u"a", u"b/", u"c"}), u"a/b/c");
  EXPECT_EQ(join_paths_wide({u"a", u"/b"}), u"/b");
}

// The two forms differ directly below the root: for "/x" the narrow one gives "/" and the wide one
// an empty path. A backslash is an ordinary character, so "a\b" has the parent ".".
TEST(ParentDirectory, NarrowAndWide) {
  struct row {
    std::string path, expected;
  };
  const row rows[] = {
      {"/x", "/"}, {"/", "/"}, {"a/b/c", "a/b"}, {"a/", "a"}, {"", ""}, {"x", "."}, {"a\\b", "."},
  };
  for (const row& r : rows) EXPECT_EQ(parent_directory(r.path), r.expected) << r.path;

  struct wide_row {
    wide_string path, expected;
  };
  const wide_row wide_rows[] = {
      {u"/x", u""},
      {u"a/b/c", u"a/b"},
      {u"", u""},
      {u"x", u"."},
  };
  for (const wide_row& r : wide_rows) EXPECT_EQ(parent_directory_wide(r.path), r.expected);
}

// The extension starts at the last dot of the file name, not of the path, so "dir.d/name" has
// none. A name such as ".hidden" is all extension, where std::filesystem would give an empty one.
TEST(FileNameAndExtension, Cases) {
  struct row {
    std::string path, name, extension;
  };
  const row rows[] = {
      {"a/b/c", "c", ""},         {"a/", "", ""},
      {"c.txt", "c.txt", ".txt"}, {"a.tar.gz", "a.tar.gz", ".gz"},
      {"dir.d/name", "name", ""}, {"/x/.hidden", ".hidden", ".hidden"},
      {"a.", "a.", "."},          {"", "", ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(file_name(r.path), r.name) << r.path;
    EXPECT_EQ(file_extension(r.path), r.extension) << r.path;
  }
}

TEST(AbsolutePath, ResolvesLexicallyAgainstTheCurrentDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::string cwd_parent = std::filesystem::current_path().parent_path().string();
  struct row {
    std::string path, expected;
  };
  // In the first row "." is dropped, "//" counts as one separator and ".." takes away c, which
  // leaves /a/b/d. At the root ".." stays at the root.
  const row rows[] = {
      {"/a/./b//c/../d", "/a/b/d"},
      {"/..", "/"},
      {"/a/b/", "/a/b"},
      {"x/does-not-exist", cwd + "/x/does-not-exist"},
      {"", cwd},
      {".", cwd},
      {"..", cwd_parent},
  };
  for (const row& r : rows) EXPECT_EQ(absolute_path(r.path), r.expected) << r.path;
}

TEST(AbsolutePath, OverlongResultRaisesNamingThePath) {
  // 5000 characters exceed Linux's PATH_MAX of 4096, so the call has to raise instead of returning
  // a shortened path.
  const std::string path = "/" + std::string(5000, 'a');
  try {
    absolute_path(path);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

}  // namespace
}  // namespace inferium::host
