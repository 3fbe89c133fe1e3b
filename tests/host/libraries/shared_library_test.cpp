/*
 * Checks how library paths are built, how a plugin's location becomes a path, and how a shared
 * object is opened and searched, all against the system's dynamic loader. INFERIUM_LIBRARY_DIR
 * must already hold libinferium.so and libinferium_test_symbols.so when the tests run. Calls that
 * should fail go through one helper that turns the raised error into text, so a test can look for
 * the path, the symbol and the loader's own words in it.
 */
#include "inferium/host/libraries/shared_library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_directory.hpp"

namespace inferium::host {
namespace {

using testing::temp_directory;

const std::string fixture_library = std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_test_symbols.so";

// Catches std::runtime_error and nothing else, so another exception type escapes and fails the
// test. When the call raises nothing, the failure is recorded and the empty result makes the
// caller's text search fail too.
std::string error_text_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

TEST(ModuleDirectory, IsTheFolderOfTheEngineLibrary) {
  const std::string dir = module_directory();
  // Asks the file system whether both paths are the same folder, so a symbolic link or another
  // spelling of the path still passes.
  EXPECT_TRUE(std::filesystem::equivalent(dir, INFERIUM_LIBRARY_DIR)) << dir;
  EXPECT_TRUE(std::filesystem::exists(dir + "/libinferium.so"));
  EXPECT_EQ(module_directory_wide(), utf8_to_wide(dir));
}

TEST(MakeLibraryPath, PrefixAndExtension) {
  EXPECT_EQ(make_library_path("", "reader"), "libreader.so");
  EXPECT_EQ(make_library_path("/opt/lib", "reader"), "/opt/lib/libreader.so");
  EXPECT_EQ(make_library_path(INFERIUM_LIBRARY_DIR, "inferium_test_symbols"), fixture_library);
}

TEST(ResolvePluginLibraryPath, Forms) {
  temp_directory dir;
  // One letter is enough, because resolving a location tests whether the file exists and does not
  // open it as a library.
  std::ofstream(dir / "libpresent.so") << "x";
  const std::string xml = dir / "plugins.xml";
  const std::string cwd = std::filesystem::current_path().string();
  // use_beside settles what a bare name gives when its file is missing: "absent" becomes
  // libabsent.so with false and the full path beside the XML file with true. A location with a
  // folder part gives a full path even when the file is missing, as "sub/../libx.so" shows.
  struct row {
    std::string location, xml_path;
    bool use_beside;
    std::string expected;
  };
  const row rows[] = {
      {"/abs/libx.so", xml, false, "/abs/libx.so"},
      {"sub/../libx.so", xml, false, dir.path() + "/libx.so"},
      {"present", xml, false, dir.path() + "/libpresent.so"},
      {"libpresent.so", xml, false, dir.path() + "/libpresent.so"},
      // Missing beside the XML file: the bare file name goes to the system's library search.
      {"absent", xml, false, "libabsent.so"},
      {"absent", xml, true, dir.path() + "/libabsent.so"},
      // The extension test is case-sensitive, so the prefix and extension are added.
      {"x.SO", xml, true, dir.path() + "/libx.SO.so"},
      // An XML file without a folder part, or none at all, resolves against the current directory.
      {"absent", "plugins.xml", true, cwd + "/libabsent.so"},
      {"sub/liby.so", "", false, cwd + "/sub/liby.so"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(wide_to_utf8(resolve_plugin_library_path(r.location, r.xml_path, r.use_beside)), r.expected)
        << r.location << " / " << r.xml_path;
  }
  EXPECT_NE(error_text_of([] { resolve_plugin_library_path("", "a.xml", false); }).find("empty"),
            std::string::npos);
}

TEST(SharedLibrary, LoadsAndFindsSymbols) {
  shared_library_handle library = load_shared_library_utf8(fixture_library.c_str());
  ASSERT_TRUE(library);
  // The symbol comes back as an untyped address. The casts here must match the types inside the
  // library, since neither the compiler nor the loader checks them.
  auto answer = reinterpret_cast<int (*)()>(shared_library_symbol(library, "inferium_test_answer"));
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(*static_cast<int*>(shared_library_symbol(library, "inferium_test_counter")), 7);

  // The wide form loads the same library; the system counts references, so both share one copy.
  shared_library_handle again = load_shared_library(utf8_to_wide(fixture_library).c_str());
  EXPECT_EQ(again.get(), library.get());
}

TEST(SharedLibrary, ErrorsCarryTheNameAndTheLinkerText) {
  const std::string missing = std::string(INFERIUM_LIBRARY_DIR) + "/libno_such_library.so";
  std::string text = error_text_of([&] { load_shared_library_utf8(missing.c_str()); });
  EXPECT_NE(text.find(missing), std::string::npos) << text;
  EXPECT_NE(text.find("No such file"), std::string::npos) << text;

  EXPECT_NE(error_text_of([] { load_shared_library_utf8(""); }).find("empty path"), std::string::npos);

  // A file that is not a library.
  temp_directory dir;
  // This file exists, so the failure comes from its contents and not from the path lookup tested
  // above.
  std::ofstream(dir / "libbroken.so") << "not an ELF file";
  text = error_text_of([&] { load_shared_library_utf8((dir / "libbroken.so").c_str()); });
  EXPECT_NE(text.find(dir / "libbroken.so"), std::string::npos) << text;

  shared_library_handle library = load_shared_library_utf8(fixture_library.c_str());
  text = error_text_of([&] { shared_library_symbol(library, "inferium_test_missing"); });
  EXPECT_NE(text.find("inferium_test_missing"), std::string::npos) << text;
  EXPECT_NE(text.find("undefined symbol"), std::string::npos) << text;

  // An empty handle must raise too. For the system's own symbol lookup on Linux, a null handle
  // means a search through the whole process.
  text = error_text_of([] { shared_library_symbol(shared_library_handle(), "inferium_test_answer"); });
  EXPECT_NE(text.find("inferium_test_answer"), std::string::npos) << text;
}

TEST(SharedLibrary, ConcurrentLoadsAllSucceed) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and needs no lock. The
  // vector must not grow while they run.
  std::vector<shared_library_handle> handles(8);
  for (std::size_t t = 0; t < handles.size(); ++t) {
    threads.emplace_back([&, t] { handles[t] = load_shared_library_utf8(fixture_library.c_str()); });
  }
  // The handles may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (const auto& h : handles) EXPECT_EQ(h.get(), handles.front().get());
}

}  // namespace
}  // namespace inferium::host
