#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/settings_file/plain_settings_file_unit.hpp"
#include "inferium/units/host/settings_file/settings_file_unit.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using unit_support::unit_runner;

class settings_files : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("inferium_settings_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path folder_;
};

std::vector<double>& doubles(unit_runner& r, const char* name) {
  return *slot_value_doubles(r.context()->entry(name));
}
double& real(unit_runner& r, const char* name) { return *slot_value_double(r.context()->entry(name)); }

void start(unit_runner& runner, std::string_view key, const std::string& path, const std::string& more = "") {
  ASSERT_EQ(runner.create(key), 0);
  ASSERT_EQ(runner.bind_settings("{\"settings\": \"" + path + "\"" + more + "}"), 0);
  ASSERT_EQ(runner.initialise(), 0);
}

TEST_F(settings_files, section_lines_fill_array_and_double_outputs) {
  const std::string path = write("levels.txt",
                                 "xd_ml=9 9\n"
                                 "[ Level ]\n"
                                 "xd_ml=1 2 3\n"
                                 "xgain_bias=0.5 7\n"
                                 "xnot_an_output=4\n"
                                 "xoffset_table=1 x 3\n"
                                 "@\n"
                                 "xetr_bias=5\n");
  unit_runner runner;
  start(runner, settings_file_key, path);
  doubles(runner, "offset_table") = {8};
  captured_unit_log log(3);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(doubles(runner, "d_ml"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(real(runner, "gain_bias"), 0.5);
  EXPECT_EQ(doubles(runner, "offset_table"), (std::vector<double>{8}));  // its line is skipped
  EXPECT_TRUE(doubles(runner, "etr_bias").empty());                      // after the section's end
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 3);
  EXPECT_NE(log.lines[0].text.find("line 6"), std::string::npos) << log.lines[0].text;
}

TEST_F(settings_files, level_arrays_are_widened_to_32_entries_at_initialise) {
  unit_runner runner;
  ASSERT_EQ(runner.create(settings_file_key), 0);
  ASSERT_EQ(runner.bind_settings(R"({"d_ml": [4], "level_gains": []})"), 0);
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(doubles(runner, "d_ml"), std::vector<double>(32, 4.0));
  EXPECT_EQ(doubles(runner, "level_gains"), std::vector<double>(32, 0.0));
}

TEST_F(settings_files, a_fixed_path_is_read_once_until_a_reload) {
  const std::string path = write("fixed.txt", "[tuning]\nxcontrast_gain=2\n");
  unit_runner runner;
  start(runner, settings_file_key, path);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(real(runner, "contrast_gain"), 2.0);
  write("fixed.txt", "[tuning]\nxcontrast_gain=3\n");
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(real(runner, "contrast_gain"), 2.0);
  ASSERT_EQ(runner.bind_settings(R"({"reload_setting": 1})"), 0);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(real(runner, "contrast_gain"), 3.0);
}

TEST_F(settings_files, a_path_pattern_reads_the_file_of_each_run) {
  for (int n = 1; n <= 3; ++n)
    write("run_" + std::to_string(n) + ".txt", "[level]\nxd_ml=" + std::to_string(n) + "\n");
  unit_runner runner;
  start(runner, settings_file_key, (folder_ / "run_{}.txt").string());
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(runner.run(), 0);
    EXPECT_EQ(doubles(runner, "d_ml"), std::vector<double>{static_cast<double>(n)});
  }
  // A reload makes the run read the file of run 1 again.
  ASSERT_EQ(runner.bind_settings(R"({"reload_setting": 5})"), 0);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(doubles(runner, "d_ml"), std::vector<double>{1.0});
}

TEST_F(settings_files, missing_files_and_broken_patterns_are_only_warnings) {
  unit_runner runner;
  start(runner, plain_settings_file_key, (folder_ / "absent_{}.txt").string());
  captured_unit_log log(3);
  EXPECT_EQ(runner.run(), 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].text.find("absent_1.txt"), std::string::npos);

  const std::string literal = write("odd_{.txt", "# section1\nxvalues=1 2\n");
  unit_runner broken;
  start(broken, plain_settings_file_key, literal);
  captured_unit_log warnings(3);
  EXPECT_EQ(broken.run(), 0);
  EXPECT_EQ(doubles(broken, "values"), (std::vector<double>{1, 2}));
  EXPECT_EQ(warnings.lines.size(), 1u);
}

TEST_F(settings_files, a_pattern_of_a_path_past_the_length_limit_reads_nothing_and_builds_no_path) {
  unit_runner runner;
  start(runner, plain_settings_file_key, "{:>200000000}");
  captured_unit_log log(3);
  for (int n = 0; n < 2; ++n) EXPECT_EQ(runner.run(), 0);
  // One warning, on the first run: the pattern holds no usable field, so later runs read nothing.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].text.find("could make a path longer than"), std::string::npos) << log.lines[0].text;
  EXPECT_LT(log.lines[0].text.size(), 200u);

  // A padded run number, as patterns may hold it, still names the file of each run.
  write("pad_01.txt", "# section1\nxvalues=1\n");
  write("pad_02.txt", "# section1\nxvalues=2\n");
  unit_runner padded;
  start(padded, plain_settings_file_key, (folder_ / "pad_{:02}.txt").string());
  for (double n : {1.0, 2.0}) {
    ASSERT_EQ(padded.run(), 0);
    EXPECT_EQ(doubles(padded, "values"), std::vector<double>{n});
  }
}

TEST_F(settings_files, traces_known_outputs_on_the_first_run_and_others_on_every_run) {
  const std::string path = write("trace.txt", "[level]\nxd_ml=1.9 -2.5\n");
  unit_runner runner;
  start(runner, settings_file_key, path);
  captured_unit_log log(0);
  ASSERT_EQ(runner.run(), 0);
  std::size_t first_run = 0;
  bool saw_d_ml = false;
  for (const auto& line : log.lines) {
    if (line.text.find("level settings file") != std::string::npos) ++first_run;
    if (line.text == "level settings file: d_ml = 1, -2") saw_d_ml = true;
  }
  EXPECT_EQ(first_run, 8u);  // the run line and the seven known outputs
  EXPECT_TRUE(saw_d_ml);
  log.lines.clear();
  ASSERT_EQ(runner.run(), 0);
  std::size_t second_run = 0;
  for (const auto& line : log.lines) second_run += line.text.find("level settings file") != std::string::npos;
  EXPECT_EQ(second_run, 1u);

  unit_runner plain;
  start(plain, plain_settings_file_key, write("plain.txt", "## Section2\nxvalue=4 5\n"));
  ASSERT_EQ(plain.run(), 0);
  EXPECT_EQ(real(plain, "value"), 4.0);
  log.lines.clear();
  ASSERT_EQ(plain.run(), 0);
  std::size_t plain_lines = 0;
  for (const auto& line : log.lines)
    plain_lines += line.text.find("plain settings file sections") != std::string::npos;
  EXPECT_EQ(plain_lines, 3u);  // the run line and both outputs, on every run
}

}  // namespace
}  // namespace inferium::units
