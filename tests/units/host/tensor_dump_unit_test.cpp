#include "inferium/units/host/tensor_dump/tensor_dump_unit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

namespace fs = std::filesystem;

std::vector<char> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A float port of the shape whose element i holds i * 0.5 + offset.
std::shared_ptr<unit_support::host_port> float_port(std::vector<std::int64_t> shape, float offset = 0.0f) {
  auto port = std::make_shared<unit_support::host_port>(port_data_f32, shape);
  std::vector<float> values(static_cast<std::size_t>(port->element_count()));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f + offset;
  EXPECT_EQ(port->write_bytes(values.data(), values.size() * sizeof(float)), 0);
  EXPECT_EQ(port->set_pixel_format(17), 0);
  return port;
}

class TensorDumpUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* given = std::getenv("INFERIUM_TEST_DUMP_DIR");
    folder = given ? fs::path(given)
                   : fs::temp_directory_path() /
                         ("inferium_dump_" +
                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                          std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    if (!std::getenv("INFERIUM_TEST_DUMP_DIR")) fs::remove_all(folder);
  }
  std::string settings(bool enable, bool append, const std::string& prefix) const {
    return std::string("{\"dump_enable\": ") + (enable ? "true" : "false") +
           ", \"append_all\": " + (append ? "true" : "false") + ", \"filename\": \"" +
           (folder / prefix).string() + "\"}";
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path folder;
};

TEST_F(TensorDumpUnit, SwitchedOffItTouchesNoPortAndSucceeds) {
  if (environment_variables_instance().count(std::string(dump_environment_variable))) GTEST_SKIP();
  detection_unit_runner dump(tensor_dump_key, settings(false, false, "off"));
  ASSERT_TRUE(dump.ready());
  // No input port is bound: a run that looked for it would answer -9.
  EXPECT_EQ(dump.run(), 0);
  EXPECT_TRUE(files().empty());
}

TEST_F(TensorDumpUnit, MissingPortAndEmptyDimensions) {
  detection_unit_runner dump(tensor_dump_key, settings(true, false, "edge"));
  ASSERT_TRUE(dump.ready());
  EXPECT_EQ(dump.run(), -9);
  EXPECT_EQ(dump.message(-9), dump_missing_port_message);

  auto scalar = std::make_shared<unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{});
  ASSERT_EQ(dump.runner.bind_port(dump_input_slot, scalar), 0);
  captured_log log(3);
  EXPECT_EQ(dump.run(), 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 3);
  EXPECT_TRUE(files().empty());
}

TEST_F(TensorDumpUnit, OneFilePerRunNamesWidthFirstAndCountsRuns) {
  detection_unit_runner dump(tensor_dump_key, settings(true, false, "frame"));
  ASSERT_TRUE(dump.ready());
  auto port = float_port({2, 3});
  ASSERT_EQ(dump.runner.bind_port(dump_input_slot, port), 0);
  ASSERT_EQ(dump.run(), 0);
  ASSERT_EQ(dump.run(), 0);
  const std::vector<fs::path> written = files();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].filename(), "frame_run0000_3x2_FLOAT32.raw");
  EXPECT_EQ(written[1].filename(), "frame_run0001_3x2_FLOAT32.raw");
  std::vector<std::uint8_t> expected = port->bytes();
  for (const fs::path& path : written) {
    std::vector<char> bytes = file_bytes(path);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
  }
}

TEST_F(TensorDumpUnit, AppendModeKeepsOneFileOpenAcrossRuns) {
  detection_unit_runner dump(tensor_dump_key, settings(true, true, "stream"));
  ASSERT_TRUE(dump.ready());
  auto port = float_port({3, 4});
  ASSERT_EQ(dump.runner.bind_port(dump_input_slot, port), 0);
  ASSERT_EQ(dump.run(), 0);
  // The second run's bytes differ; the file was opened once, so both runs' bytes are in it.
  std::vector<std::uint8_t> first = port->bytes();
  std::vector<float> changed(12, 7.0f);
  ASSERT_EQ(port->write_bytes(changed.data(), 48), 0);
  ASSERT_EQ(dump.run(), 0);
  dump.runner.instance()->teardown(*dump.runner.context());
  const std::vector<fs::path> written = files();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].filename(), "stream_4x3_FLOAT32_stack.raw");
  std::vector<char> bytes = file_bytes(written[0]);
  ASSERT_EQ(bytes.size(), 96u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 48), first);
  EXPECT_EQ(std::memcmp(bytes.data() + 48, changed.data(), 48), 0);
}

TEST_F(TensorDumpUnit, PerRunOpenWhileTheAppendFileIsOpenWritesNothingAndEndsIt) {
  detection_unit_runner dump(tensor_dump_key, settings(true, true, "mixed"));
  ASSERT_TRUE(dump.ready());
  auto port = float_port({1, 2});
  ASSERT_EQ(dump.runner.bind_port(dump_input_slot, port), 0);
  ASSERT_EQ(dump.run(), 0);
  // The per-run open fails on the stream that holds the append file; the run still counts.
  dump.set_text(dump_append_slot, "0");
  ASSERT_EQ(dump.run(), 0);
  ASSERT_EQ(dump.run(), 0);
  const std::vector<fs::path> written = files();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].filename(), "mixed_2x1_FLOAT32_stack.raw");
  EXPECT_EQ(written[1].filename(), "mixed_run0002_2x1_FLOAT32.raw");
  EXPECT_EQ(fs::file_size(written[0]), 8u);
  EXPECT_EQ(fs::file_size(written[1]), 8u);
  auto* instance = dynamic_cast<tensor_dump_instance*>(dump.runner.instance());
  EXPECT_EQ(instance->run_counter(), 3u);
}

TEST_F(TensorDumpUnit, BracesInThePrefixAreKeptLiterally) {
  detection_unit_runner dump(tensor_dump_key, settings(true, false, "a{}b{:x}{"));
  ASSERT_TRUE(dump.ready());
  auto held = float_port({1, 2});
  ASSERT_EQ(dump.runner.bind_port(dump_input_slot, held), 0);
  ASSERT_EQ(dump.run(), 0);
  const std::vector<fs::path> written = files();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].filename(), "a{}b{:x}{_run0000_2x1_FLOAT32.raw");
}

TEST_F(TensorDumpUnit, RowPitchGivesTheSecondDimensionOfTheName) {
  // A dense (2, 4, 8) float port has rows of 4 x 8 x 4 = 128 bytes: the name's second dimension is
  // 128 / 4 = 32.
  detection_unit_runner dump(tensor_dump_key, settings(true, false, "pitch"));
  ASSERT_TRUE(dump.ready());
  auto held = float_port({2, 4, 8});
  ASSERT_EQ(dump.runner.bind_port(dump_input_slot, held), 0);
  ASSERT_EQ(dump.run(), 0);
  const std::vector<fs::path> written = files();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].filename(), "pitch_run0000_8x32x2_FLOAT32.raw");
}

TEST_F(TensorDumpUnit, UnopenableFileWritesNothingAndStillSucceeds) {
  detection_unit_runner dump(tensor_dump_key, settings(true, true, "missing_folder/x"));
  ASSERT_TRUE(dump.ready());
  auto held = float_port({1, 2});
  ASSERT_EQ(dump.runner.bind_port(dump_input_slot, held), 0);
  EXPECT_EQ(dump.run(), 0);
  EXPECT_EQ(dump.run(), 0);
  EXPECT_TRUE(files().empty());
}

// Writes the files that the numpy check reads back (run by tensor_dump_numpy_check.py).
TEST_F(TensorDumpUnit, FilesForTheNumpyCheck) {
  {
    detection_unit_runner dump(tensor_dump_key, settings(true, false, "np"));
    ASSERT_TRUE(dump.ready());
    auto held = float_port({3, 5}, 1.0f);
    ASSERT_EQ(dump.runner.bind_port(dump_input_slot, held), 0);
    ASSERT_EQ(dump.run(), 0);
  }
  {
    detection_unit_runner dump(tensor_dump_key, settings(true, true, "np"));
    ASSERT_TRUE(dump.ready());
    auto port = float_port({2, 4}, 0.0f);
    ASSERT_EQ(dump.runner.bind_port(dump_input_slot, port), 0);
    ASSERT_EQ(dump.run(), 0);
    std::vector<float> next(8);
    for (int i = 0; i < 8; ++i) next[i] = 100.0f + static_cast<float>(i) * 0.5f;
    ASSERT_EQ(port->write_bytes(next.data(), 32), 0);
    ASSERT_EQ(dump.run(), 0);
  }
  EXPECT_EQ(files().size(), 2u);
}

TEST(TensorDumpEnvironment, LeadingDecimalValue) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},   {"12", 12}, {"  +7x", 7},    {"-3", -3},
      {"abc", 0}, {"", 0},    {" \t42 9", 42}, {"99999999999999999999", INT64_MAX},
      {"- 5", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(leading_decimal_value(text), value) << text;
}

TEST(TensorDumpEnvironment, EntriesBecomeAnOrderedMap) {
  const char* entries[] = {"A=b=c", "=skipped", "B=", "A=late", "NOVALUE", "C=x", nullptr};
  const std::map<std::string, std::string> expected = {{"A", "late"}, {"B", ""}, {"NOVALUE", ""}, {"C", "x"}};
  EXPECT_EQ(environment_map_from_entries(entries), expected);
  const char* kept[] = {"K=v=w==", nullptr};
  EXPECT_EQ(environment_map_from_entries(kept).at("K"), "v=w==");
}

TEST(TensorDumpEnvironment, ThreadsAskingTogetherShareOneFilledMap) {
  std::vector<const std::map<std::string, std::string>*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i]() { seen[i] = &environment_variables_instance(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto* map : seen) EXPECT_EQ(map, seen[0]);
  // The map holds the process environment: PATH is set for every test run.
  if (const char* path = std::getenv("PATH")) {
    EXPECT_EQ(seen[0]->at("PATH"), path);
  }
}

// Run by CTest with the variable set to the value named in INFERIUM_TEST_DUMP_SWITCH ("on" when
// the value reads as a positive number); without it the case has nothing to check.
TEST(TensorDumpEnvironment, VariableSwitchesTheUnitOn) {
  const char* expectation = std::getenv("INFERIUM_TEST_DUMP_SWITCH");
  if (!expectation) GTEST_SKIP();
  detection_unit_runner dump(tensor_dump_key, "{}");
  ASSERT_TRUE(dump.ready());
  auto* instance = dynamic_cast<tensor_dump_instance*>(dump.runner.instance());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->environment_switch(), std::string(expectation) == "on");
  // Switched on, a run without a port looks for it.
  EXPECT_EQ(dump.run(), instance->environment_switch() ? -9 : 0);
}

}  // namespace
}  // namespace inferium::units
