#include "inferium/host/files/mapped_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace inferium::host
