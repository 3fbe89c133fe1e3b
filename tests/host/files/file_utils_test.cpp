/*
 * Runs the directory, listing and whole-file helpers against a real file system and compares what
 * they report with std::filesystem or with the bytes just written. The tests build their files,
 * folders and links in a temp_directory; /dev/full and a /sys attribute stand in where an ordinary
 * file cannot produce the failure. Where a helper raises, the tests also look for the path in the
 * message, while a missing or unsuitable input to the query, listing and read helpers mostly gives
 * an empty answer instead.
 */
#include "inferium/host/files/file_utils.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_directory.hpp"

namespace inferium::host {
namespace {

namespace fs = std::filesystem;
using testing::temp_directory;

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// next check sees the whole text. An existing file is truncated.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(IsDirectory, FollowsTheFileType) {
  temp_directory dir;
  write_text(dir / "file", "x");
  fs::create_symlink(dir.path(), dir / "link");
  EXPECT_TRUE(is_directory(dir.path()));
  // A link counts as what it points to, so a link to a folder is a directory here.
  EXPECT_TRUE(is_directory(dir / "link"));
  EXPECT_FALSE(is_directory(dir / "file"));
  EXPECT_FALSE(is_directory(dir / "missing"));
  EXPECT_FALSE(is_directory(""));
}

TEST(CreateDirectories, CreatesEveryMissingLevel) {
  temp_directory dir;
  const std::string leaf = dir / "a/b/c";
  // None of a, a/b and a/b/c exists yet, so this one call has to make three levels.
  create_directories_wide(utf8_to_wide(leaf));
  EXPECT_TRUE(fs::is_directory(dir / "a"));
  EXPECT_TRUE(fs::is_directory(leaf));
  // Existing directories, a trailing separator and the empty path do nothing.
  EXPECT_NO_THROW(create_directories_wide(utf8_to_wide(leaf)));
  EXPECT_NO_THROW(create_directories_wide(utf8_to_wide(dir / "a/")));
  EXPECT_NO_THROW(create_directories_wide(u""));
  // Non-ASCII names travel through the UTF-16 form unchanged.
  create_directories_wide(u"" + utf8_to_wide(dir.path()) + u"/caf\u00e9");
  // U+00E9 is one UTF-16 unit and the two bytes C3 A9 in UTF-8, which is the name the file system
  // must hold.
  EXPECT_TRUE(fs::is_directory(dir / "caf\xc3\xa9"));
}

// A regular file stands where a parent folder is needed, so the system answers ENOTDIR, whose text
// is "Not a directory". Unlike a permission error, this one is raised for root as well.
TEST(CreateDirectories, FailureNamesThePathAndTheReason) {
  temp_directory dir;
  write_text(dir / "file", "x");
  const std::string below_file = dir / "file/sub";
  try {
    create_directories_wide(utf8_to_wide(below_file));
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(below_file), std::string::npos) << what;
    EXPECT_NE(what.find("Not a directory"), std::string::npos) << what;
  }
}

// Eight threads race for the same four levels. A thread may find a level missing and still lose
// the race to make it, so a directory that has appeared in the meantime must count as success.
TEST(CreateDirectories, ConcurrentCreatorsOfOneTreeAllSucceed) {
  temp_directory dir;
  const wide_string leaf = utf8_to_wide(dir / "p/q/r/s");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // An exception leaving a thread's function would call std::terminate, so failures are
      // counted here and checked after the joins.
      try {
        create_directories_wide(leaf);
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs::is_directory(dir / "p/q/r/s"));
}

using entry_list = std::vector<std::pair<std::string, bool>>;

// Sorting removes the file system's own order of entries, so the result can be compared with a
// literal list. The bool of each pair is the is_dir flag the callback received.
entry_list list_sorted(const std::string& directory, bool recursive) {
  entry_list entries;
  list_directory_files(
      directory, [&](const std::string& path, bool is_dir) { entries.emplace_back(path, is_dir); },
      recursive);
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(ListDirectoryFiles, FlatRecursiveAndMissing) {
  temp_directory dir;
  fs::create_directories(dir / "sub/deeper");
  write_text(dir / "top.txt", "1");
  write_text(dir / "sub/inner.txt", "2");
  fs::create_directory_symlink(dir / "sub", dir / "link");

  // The link to a folder is reported with false, unlike the folder itself.
  const entry_list flat = {{dir / "link", false}, {dir / "sub", true}, {dir / "top.txt", false}};
  EXPECT_EQ(list_sorted(dir.path(), false), flat);

  // The link is not entered on recursion either: otherwise link/inner.txt and link/deeper would be
  // listed too.
  const entry_list all = {{dir / "link", false},
                          {dir / "sub", true},
                          {dir / "sub/deeper", true},
                          {dir / "sub/inner.txt", false},
                          {dir / "top.txt", false}};
  EXPECT_EQ(list_sorted(dir.path(), true), all);

  // The entries of a subdirectory are reported before the subdirectory itself.
  std::vector<std::string> order;
  // This listing puts two paths, sub/deeper and sub/inner.txt, at the front of `order`; the
  // listing of the whole tree is appended behind them.
  list_directory_files(
      dir / "sub", [&](const std::string& p, bool) { order.push_back(p); }, true);
  list_directory_files(
      dir.path(), [&](const std::string& p, bool) { order.push_back(p); }, true);
  // The search skips the two paths of the first listing, so the positions compared come from the
  // recursive walk of the whole tree. A path that was not reported gives order.size(), which is
  // larger than any real position.
  auto at = [&](const std::string& p) {
    return std::find(order.begin() + 2, order.end(), p) - order.begin();
  };
  EXPECT_LT(at(dir / "sub/inner.txt"), at(dir / "sub"));
  EXPECT_LT(at(dir / "sub/deeper"), at(dir / "sub"));

  // A missing folder, or a path that is a file, gives no entries and no exception.
  EXPECT_TRUE(list_sorted(dir / "missing", true).empty());
  EXPECT_TRUE(list_sorted(dir / "top.txt", true).empty());
}

// The callback is called only when there is an entry to report: an empty std::function throws with
// one file in the folder and goes unnoticed in an empty folder.
TEST(ListDirectoryFiles, EmptyCallbackRaisesBadFunctionCall) {
  temp_directory dir;
  write_text(dir / "f", "x");
  EXPECT_THROW(list_directory_files(dir.path(), directory_entry_callback(), false), std::bad_function_call);
  temp_directory empty;
  EXPECT_NO_THROW(list_directory_files(empty.path(), directory_entry_callback(), false));
}

TEST(WholeFiles, WriteThenReadBack) {
  temp_directory dir;
  std::vector<std::uint8_t> bytes(70000);
  // i * 131 alone repeats every 256 bytes; the XOR with i >> 8 makes neighbouring blocks differ,
  // so a block read twice or out of place shows up.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
  const std::string path = dir / "data.bin";
  write_file_bytes(path, bytes);
  EXPECT_EQ(fs::file_size(path), bytes.size());
  EXPECT_EQ(read_file_bytes(path), bytes);

  // Writing again truncates.
  const char shorter[] = {'\0', 'a', '\n'};
  // The array is built from single characters and has no terminating NUL, so sizeof gives 3. The
  // NUL and the newline must arrive as they are.
  write_file_bytes(path, shorter, sizeof shorter);
  EXPECT_EQ(read_file_bytes(path), (std::vector<std::uint8_t>{0, 'a', '\n'}));
  // A null pointer is accepted with a count of zero, and the old content is still cut away.
  write_file_bytes(path, nullptr, 0);
  EXPECT_EQ(fs::file_size(path), 0u);
}

// A missing file, an empty file and a folder all read as no bytes, so a caller cannot tell them
// apart by the result.
TEST(WholeFiles, UnreadableInputGivesEmpty) {
  temp_directory dir;
  write_text(dir / "empty", "");
  EXPECT_TRUE(read_file_bytes(dir / "missing").empty());
  EXPECT_TRUE(read_file_bytes(dir / "empty").empty());
  EXPECT_TRUE(read_file_bytes(dir.path()).empty());
}

TEST(WholeFiles, WriteFailuresRaiseNamingThePath) {
  temp_directory dir;
  struct row {
    std::string path;
  };
  // A missing folder fails at the open; the full device accepts the open and fails the write.
  const row rows[] = {{dir / "missing/file"}, {"/dev/full"}};
  for (const row& r : rows) {
    try {
      write_file_bytes(r.path, std::vector<std::uint8_t>(100, 7));
      ADD_FAILURE() << r.path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.path), std::string::npos) << e.what();
    }
  }
}

TEST(WholeFiles, ReadEndingBeforeTheStatedSizeRaises) {
  // Kernel attribute files state a size of one page but hold only a few bytes.
  const std::string path = "/sys/devices/system/cpu/online";
  struct stat info;
  // The test needs a stated size well above the few bytes the file holds. Where the file is absent
  // or states a small size, there is no short read to provoke.
  if (::stat(path.c_str(), &info) != 0 || info.st_size <= 64)
    GTEST_SKIP() << "no sized kernel attribute file";
  try {
    read_file_bytes(path);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(RegularFileSize, SixtyFourBitSizesAndNonFiles) {
  temp_directory dir;
  const std::string big = dir / "big.bin";
  // A sparse file past 2 GiB and 4 GiB, so that neither a 32-bit signed nor an unsigned size fits.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 5;
  write_text(big, "");
  // Growing the file this way leaves a hole, so more than 4 GiB of size takes hardly any disk
  // space. Cut to 32 bits, the size would read as 5.
  fs::resize_file(big, size);
  EXPECT_EQ(regular_file_size(big), std::optional<std::uint64_t>(size));
  write_text(dir / "small", "abc");
  EXPECT_EQ(regular_file_size(dir / "small"), std::optional<std::uint64_t>(3));
  // A folder has a size of its own in stat, yet it is no regular file and gives no value.
  EXPECT_EQ(regular_file_size(dir.path()), std::nullopt);
  EXPECT_EQ(regular_file_size(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace inferium::host
