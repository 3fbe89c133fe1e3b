/*
 * Checks how the table of Level Zero entry points is filled: which loader file is chosen, that the
 * slots follow a fixed order, and what a failed load leaves behind. The in-process cases use the
 * shared table or a local one passed to the load function. Two more start a helper program,
 * because a failing first use of the shared table, or the destruction of statics at exit, needs a
 * process of its own. Those programs get a new library search path, and their output comes back
 * through a pipe.
 */
#include "inferium/level_zero/level_zero_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "tests/support/temp_directory.hpp"

extern char** environ;

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

// Both threads may be the first caller, so the table must be built once and be complete before
// either gets its address.
TEST(level_zero_api, first_calls_from_two_threads_build_one_full_table) {
  level_zero_api_table* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &level_zero_api(); });
  std::thread b([&] { seen[1] = &level_zero_api(); });
  a.join();
  b.join();
  ASSERT_EQ(seen[0], seen[1]);
  const level_zero_api_table& table = *seen[0];
  ASSERT_NE(table.library, nullptr);
  for (size_t slot = 0; slot < level_zero_entry_point_count; ++slot) {
    EXPECT_NE(level_zero_api_slot(table, slot), nullptr) << level_zero_entry_point_names[slot];
  }
  EXPECT_EQ(&level_zero_api(), seen[0]);
  EXPECT_EQ(level_zero_api_slot(table, level_zero_entry_point_count), nullptr);
}

TEST(level_zero_api, slots_follow_the_fixed_order) {
  const std::vector<std::pair<size_t, std::string_view>> expected = {
      {0, "zeCommandListAppendBarrier"},
      {2, "zeCommandListAppendMemoryCopy"},
      {15, "zeDeviceGet"},
      {18, "zeDevicePciGetPropertiesExt"},
      {35, "zeInit"},
      {40, "zeCommandListGetNextCommandIdExp"},
      {41, "zeCommandListUpdateMutableCommandsExp"}};
  for (const auto& [slot, name] : expected) {
    EXPECT_EQ(level_zero_entry_point_names[slot], name);
  }
  // Ties the numbering to the struct: slot 35 in the name list must also be the zeInit member,
  // otherwise a lookup by slot would give the wrong function.
  EXPECT_EQ(level_zero_api_slot(level_zero_api(), 35),
            reinterpret_cast<const void*>(level_zero_api().zeInit));
}

TEST(level_zero_api, loader_beside_the_library_comes_before_the_search_by_name) {
  testing::temp_directory folder;
  ASSERT_FALSE(folder.path().empty());
  struct row {
    const char* what;
    std::string folder;
    bool loader_there;
    std::string expected;
  };
  const std::string beside = folder / "libze_loader.so.1";
  // The rows depend on their order: the second creates the loader file, so the first must run
  // before it. The third runs with the file still there and yet expects the bare name, as no
  // folder was given.
  const row rows[] = {
      {"no loader in the folder", folder.path(), false, "libze_loader.so.1"},
      {"a loader in the folder", folder.path(), true, beside},
      {"no folder", "", false, "libze_loader.so.1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The file holds plain text, not a library, so choosing the name cannot involve loading it.
    if (r.loader_there) std::ofstream(beside) << "loader";
    EXPECT_EQ(level_zero_loader_file_name(r.folder), r.expected);
  }
}

TEST(level_zero_api, missing_library_fails_naming_it) {
  level_zero_api_table table;
  try {
    load_level_zero_api(table, "libno_such_loader.so.1");
    FAIL() << "the load did not fail";
  } catch (const core::general_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("libno_such_loader.so.1"));
  }
  EXPECT_EQ(table.library, nullptr);
}

#ifdef INFERIUM_INCOMPLETE_ZE_LOADER_DIR
TEST(level_zero_api, library_lacking_one_name_fails_as_a_whole) {
  level_zero_api_table table;
  const std::string path = std::string(INFERIUM_INCOMPLETE_ZE_LOADER_DIR) + "/libze_loader.so.1";
  try {
    load_level_zero_api(table, path);
    FAIL() << "the load did not fail";
  } catch (const core::general_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("zeCommandListReset"));
  }
  // Slots before the missing name were filled, the ones after it stay empty.
  EXPECT_NE(table.zeCommandListDestroy, nullptr);
  EXPECT_EQ(table.zeCommandQueueCreate, nullptr);
  EXPECT_EQ(table.zeCommandListUpdateMutableCommandsExp, nullptr);
}

TEST(level_zero_api, process_table_retries_after_a_failed_load) {
  // A separate process beside the incomplete loader, whose search path finds a complete one: the
  // loader in the library's own folder is taken, and the search by name is not asked.
  const std::string search_path = std::string("LD_LIBRARY_PATH=") + INFERIUM_LIBRARY_DIR;
  std::vector<char*> env;
  // Drops the inherited search path entry so that the new one is the only one; with two entries of
  // the same name it would be unclear which one the child sees.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) env.push_back(*e);
  }
  // The list borrows the characters of search_path and of the parent's environment, so both must
  // stay unchanged until the child is spawned.
  env.push_back(const_cast<char*>(search_path.c_str()));
  env.push_back(nullptr);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  char* argv[] = {const_cast<char*>(INFERIUM_LOADER_PROBE), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, INFERIUM_LOADER_PROBE, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end must be closed, or read would never report the end of the output
  // and the loop below would hang.
  close(pipe_ends[1]);
  std::string out;
  char buffer[512];
  // Reads to the end before waiting: a child that fills the pipe would otherwise block while the
  // parent waits for its exit.
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Both attempts loaded the library again and failed at the same missing name.
  size_t loads = 0;
  for (size_t at = out.find("incomplete loader loaded"); at != std::string::npos;
       at = out.find("incomplete loader loaded", at + 1)) {
    ++loads;
  }
  EXPECT_EQ(loads, 2u) << out;
  const size_t first = out.find("failed: ");
  const size_t second = out.find("failed: ", first + 1);
  // Covers both searches: if the first finds nothing, npos + 1 wraps to 0 and the second search
  // over the whole text finds nothing either.
  ASSERT_NE(second, std::string::npos) << out;
  // Cut at the second message, so that each attempt must name the missing function itself.
  EXPECT_THAT(out.substr(first, second - first), HasSubstr("zeCommandListReset"));
  EXPECT_THAT(out.substr(second), HasSubstr("zeCommandListReset"));
}

TEST(level_zero_api, a_program_with_a_dispatcher_in_a_static_exits_cleanly) {
  // The dispatcher outlives the entry-point table's first use, so its queues and context are
  // destroyed at exit through the table. The library folder comes first on the search path: under
  // the thread sanitizer the back-end's load by name does not see the program's run path.
  const std::string search_path = std::string("LD_LIBRARY_PATH=") + INFERIUM_LIBRARY_DIR;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(search_path.c_str()));
  env.push_back(nullptr);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  char* argv[] = {const_cast<char*>(INFERIUM_STATIC_DISPATCHER_EXIT), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, INFERIUM_STATIC_DISPATCHER_EXIT, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_THAT(out, HasSubstr("ran"));
  // A crash while statics are destroyed ends the child by a signal, not by an exit code, so that
  // case is told apart and reported with its signal number.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ": "
                                 << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}
#endif

}  // namespace
}  // namespace inferium::level_zero
