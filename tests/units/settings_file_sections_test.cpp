/*
 * Tests the reader that finds sections in a settings file by a pattern and collects the number
 * lists assigned inside them, and the functions that turn a path pattern and a run number into a
 * file path. Section starts are compared with what grep finds in the same temporary file, while
 * most other reading tests use string streams. One sample text serves both the grep comparison and
 * the assignment test, so their expected line numbers depend on its exact lines.
 */
#include "inferium/units/host/settings_file/settings_file_sections.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace inferium::units {
namespace {

// The section patterns of the two settings-file units, written so that they mean the same as
// extended regular expressions (grep -E) and as ECMAScript ones.
constexpr std::string_view level_pattern = "^\\[ *(level|tuning) *\\]";
// Needs a digit straight after the word: "## Section7" matches when case is ignored, "#section"
// does not.
constexpr std::string_view plain_pattern = "^#+ *section[0-9]";

constexpr const char* sample_file =
    "d_ml=1 2 3\n"
    "[ LEVEL ] first section\n"
    "xd_ml=1 2 3\n"
    "xgain=0.5\r\n"
    "@ end\n"
    "xignored=4\n"
    "[tuning]@ starts a section although it holds @\n"
    "xgain=2.5 7\n"
    "x=1 2\n"
    "xbad=1 two 3\n"
    "xempty=\n"
    "xdouble=1  2\n"
    "ynone\n"
    "\n"
    "zlast=-1e3 4\n"
    "  [level] not at the start\n"
    "## Section7\n"
    "#section\n"
    "[levels]\n"
    "[Tuning ]\n";

// mkstemp writes the final name into the array, which is why path is no string literal. The caller
// has to remove the file.
std::string write_sample() {
  char path[] = "/tmp/inferium_settings_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  std::fputs(sample_file, file);
  // Flushes the text and closes fd with it, so that grep and the reader see the whole file.
  std::fclose(file);
  return path;
}

// The numbers of the lines that grep -i -E finds for the pattern.
std::vector<std::size_t> grep_lines(std::string_view pattern, const std::string& path) {
  // The pattern stands in single quotes for the shell, so it must not contain one. grep -n prints
  // "2:[ LEVEL ] first section", and cut keeps the 2.
  const std::string command = "grep -n -i -E '" + std::string(pattern) + "' " + path + " | cut -d: -f1";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::size_t> lines;
  if (pipe == nullptr) return lines;
  for (unsigned long n; std::fscanf(pipe, "%lu", &n) == 1;) lines.push_back(n);
  pclose(pipe);
  return lines;
}

TEST(settings_file_sections, section_starts_agree_with_grep) {
  const std::string path = write_sample();
  for (std::string_view pattern : {level_pattern, plain_pattern}) {
    std::ifstream in(path);
    const settings_file_contents contents = read_settings_sections(in, make_section_pattern(pattern));
    const std::vector<std::size_t> expected = grep_lines(pattern, path);
    EXPECT_FALSE(expected.empty()) << pattern;
    EXPECT_EQ(contents.section_starts, expected) << pattern;
  }
  std::remove(path.c_str());
  EXPECT_EQ(level_pattern.size(), 23u);
  EXPECT_EQ(plain_pattern.size(), 17u);
}

TEST(settings_file_sections, reads_assignments_inside_sections_and_skips_malformed_lines) {
  std::istringstream in(sample_file);
  const settings_file_contents contents = read_settings_sections(in, make_section_pattern(level_pattern));
  struct expected_assignment {
    std::size_t line;
    std::string name;
    std::vector<double> values;
  };
  const std::vector<expected_assignment> expected{
      {3, "d_ml", {1, 2, 3}}, {4, "gain", {0.5}}, {8, "gain", {2.5, 7}}, {15, "last", {-1000, 4}}};
  ASSERT_EQ(contents.assignments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(contents.assignments[i].line_number, expected[i].line);
    EXPECT_EQ(contents.assignments[i].name, expected[i].name);
    EXPECT_EQ(contents.assignments[i].values, expected[i].values);
  }
  // Lines 9 to 12 are skipped: no name, a word among the numbers, no values, an empty token.
  std::vector<std::size_t> skipped;
  for (const skipped_settings_line& line : contents.skipped) {
    skipped.push_back(line.line_number);
    EXPECT_FALSE(line.reason.empty());
  }
  EXPECT_EQ(skipped, (std::vector<std::size_t>{9, 10, 11, 12}));
}

TEST(settings_file_sections, a_file_without_a_section_assigns_nothing) {
  // Lines before the first section are not reported as skipped either, although they look like
  // assignments.
  std::istringstream in("xa=1\nxb=2\n");
  const settings_file_contents contents = read_settings_sections(in, make_section_pattern(plain_pattern));
  EXPECT_TRUE(contents.section_starts.empty());
  EXPECT_TRUE(contents.assignments.empty());
  EXPECT_TRUE(contents.skipped.empty());
}

TEST(settings_file_sections, long_lines_are_read_without_exhausting_the_stack) {
  // Lines that the patterns' repetitions would follow character by character, far beyond a section
  // line's length, then real section lines, long or with a long start.
  const std::string text = std::string(200000, '#') + "\n[" + std::string(200000, ' ') + "\n" +
                           std::string(100, '#') + " section1" + std::string(200000, 'x') + "\nxa=1\n" +
                           "[level]\nxb=2 " + std::string(100000, '3') + "\n";
  struct row {
    std::string_view pattern;
    std::vector<std::size_t> starts;
  };
  for (const row& r : {row{plain_pattern, {3}}, row{level_pattern, {5}}}) {
    std::istringstream in(text);
    const settings_file_contents contents = read_settings_sections(in, make_section_pattern(r.pattern));
    EXPECT_EQ(contents.section_starts, r.starts) << r.pattern;
  }
  std::istringstream in(text);
  const settings_file_contents contents = read_settings_sections(in, make_section_pattern(plain_pattern));
  ASSERT_EQ(contents.assignments.size(), 1u);
  EXPECT_EQ(contents.assignments[0].name, "a");
}

TEST(settings_file_sections, run_numbers_fill_the_path_pattern) {
  EXPECT_EQ(settings_path_for_run("/data/run_{}.txt", 3).path, "/data/run_3.txt");
  EXPECT_EQ(settings_path_for_run("/data/run_{:03}.txt", 12).path, "/data/run_012.txt");
  EXPECT_TRUE(settings_path_has_placeholder("/data/run_{}.txt"));
  EXPECT_FALSE(settings_path_has_placeholder("/data/fixed.txt"));
  // Doubled braces are no field, but formatting changes them: the path is read on every run.
  EXPECT_EQ(settings_path_for_run("/data/{{x}}.txt", 1).path, "/data/{x}.txt");
  // Not a format text: used literally, and read once.
  const settings_path broken = settings_path_for_run("/data/run_{.txt", 2);
  // valid tells a broken pattern from a fixed path, since both come back as plain text.
  EXPECT_FALSE(broken.valid);
  EXPECT_EQ(broken.path, "/data/run_{.txt");
  EXPECT_FALSE(settings_path_has_placeholder("/data/run_{.txt"));
}

TEST(settings_file_sections, a_pattern_never_makes_a_path_past_the_length_limit) {
  struct row {
    std::string pattern;
    bool too_long;
  };
  // Widths are refused from the pattern, not from the finished text: {0:{0}} with run 5 would give
  // only five characters and is still too long. The limit itself is allowed, as the rows with
  // limit and limit + 1 letters show.
  const row rows[] = {
      {"{:>200000000}", true},
      {"{:>2147483647}", true},
      {"/d/{:099999999999999999999}", true},
      // The width from the run number itself grows with the runs.
      {"{0:{0}}", true},
      {"{:>4096}", true},
      {"{:>2000}{:>2000}", true},
      {std::string(settings_path_limit + 1, 'a'), true},
      {"/data/{:>1000}.txt", false},
      {"/data/{0:x>8}_{0:b}.txt", false},
      {std::string(settings_path_limit, 'a'), false},
  };
  for (const row& r : rows) {
    const settings_path path = settings_path_for_run(r.pattern, 5);
    EXPECT_EQ(path.too_long, r.too_long) << r.pattern.substr(0, 40);
    // Holds for refused patterns too, so a caller that overlooks too_long still gets a path of
    // bounded length.
    EXPECT_LE(path.path.size(), settings_path_limit) << r.pattern.substr(0, 40);
    if (r.too_long) {
      EXPECT_FALSE(settings_path_has_placeholder(r.pattern)) << r.pattern.substr(0, 40);
    }
  }
  EXPECT_EQ(settings_path_for_run("/data/{:>1000}.txt", 5).path, "/data/" + std::string(999, ' ') + "5.txt");
  // Index 0 uses the run number twice: padded with x to eight characters, then in binary, where 5
  // is 101.
  EXPECT_EQ(settings_path_for_run("/data/{0:x>8}_{0:b}.txt", 5).path, "/data/xxxxxxx5_101.txt");
}

}  // namespace
}  // namespace inferium::units
