// The engine library loads and unloads on its own: a program that does nothing but load and unload
// it twice exits cleanly and writes nothing (a sanitizer build would write its report), and the
// library is really unloaded after each round.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(LibraryLoad, LoadsAndUnloadsTwiceCleanly) {
  const std::string errors = ::testing::TempDir() + "library_load_twice.err";
  const std::string output = ::testing::TempDir() + "library_load_twice.out";
  const std::string command = std::string(INFERIUM_LOAD_TWICE_PROGRAM) + " " + INFERIUM_ENGINE_LIBRARY +
                              " > " + output + " 2> " + errors;
  const int status = std::system(command.c_str());
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(status, 0) << read(errors);
  EXPECT_EQ(read(errors), "");
  EXPECT_EQ(read(output), "");
}

TEST(LibraryLoad, ProgramReportsALibraryThatDoesNotLoad) {
  const std::string command =
      std::string(INFERIUM_LOAD_TWICE_PROGRAM) + " /nonexistent/libnone.so 2> /dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
