#include "inferium/host/files/mapped_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "inferium/host/files/aligned_buffer.hpp"

#include "tests/support/temp_directory.hpp"

namespace inferium::host {
namespace {

using testing::temp_directory;

TEST(MappedFile, MapsTheWholeFile) {
  temp_directory dir;
  std::string content;
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7 + (i >> 5)));
  std::ofstream(dir / "data", std::ios::binary) << content;

  for (const auto& file :
       {map_file_read_only_narrow(dir / "data"), map_file_read_only(utf8_to_wide(dir / "data"))}) {
    ASSERT_EQ(file->size(), content.size());
    ASSERT_NE(file->data(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->data()), file->size()), content);
  }
}

TEST(MappedFile, EmptyFileMapsToNull) {
  temp_directory dir;
  std::ofstream(dir / "empty").flush();
  auto file = map_file_read_only_narrow(dir / "empty");
  EXPECT_EQ(file->size(), 0u);
  EXPECT_EQ(file->data(), nullptr);
}

TEST(MappedFile, MissingOrUnmappableFileRaisesNamingThePath) {
  temp_directory dir;
  for (const std::string& path : {dir / "missing", dir.path()}) {
    try {
      map_file_read_only(utf8_to_wide(path));
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// The resident bytes of the process's mapping that holds `address`, from /proc/self/smaps.
std::uint64_t resident_bytes_of_mapping(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      return std::stoull(line.substr(4)) * 1024;
    }
  }
  return UINT64_MAX;
}

// Giving back a read-only file map's pages leaves it holding none of the whole pages of the range
// resident, and reading the bytes again gives the file's bytes: the pages come back from the file.
TEST(MappedFile, ReleasedPagesAreReadAgainFromTheFile) {
  temp_directory dir;
  std::string content(4 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(dir / "weights", std::ios::binary) << content;
  auto file = map_file_read_only_narrow(dir / "weights");
  ASSERT_EQ(file->size(), content.size());
  const char* bytes = reinterpret_cast<const char*>(file->data());
  ASSERT_EQ(std::memcmp(bytes, content.data(), content.size()), 0);
  ASSERT_GE(resident_bytes_of_mapping(bytes), content.size() / 2);
  // A range that starts and ends inside pages: the two partial pages at its ends stay.
  release_file_pages(bytes + 100, content.size() - 200);
  EXPECT_LE(resident_bytes_of_mapping(bytes), 2u * 4096u);
  EXPECT_EQ(std::memcmp(bytes, content.data(), content.size()), 0);
  // A range shorter than a page, and no range, release nothing and fail nothing.
  release_file_pages(bytes + 10, 100);
  release_file_pages(nullptr, content.size());
  EXPECT_EQ(std::memcmp(bytes, content.data(), content.size()), 0);
}

}  // namespace
}  // namespace inferium::host
