/*
 * Runs the unit that copies two float arrays from its settings into two bound tensors, and checks
 * the tensors, the statuses and the run count. Most tests go through a fixture that fills both
 * tensors with a marker byte, so that a write, or its absence, can be seen afterwards. Settings
 * are fixed when the runner is made, and ports and text slots are set before the run that should
 * see them. The arrays come either inline or from a section of a settings file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/host/param_tensor_writer/param_tensor_writer_unit_instance.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;

// The bytes are copied into real floats instead of being read through a cast pointer. Bytes beyond
// the last whole float are dropped, so a one-byte port gives an empty vector.
std::vector<float> floats_of(const host_port& port) {
  std::vector<std::uint8_t> bytes = port.bytes();
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// A writer with its two tensors bound; the tensors start as 1 x 1 bytes of 0x5a.
struct writer_fixture {
  // The tensors start with another element type and shape than the unit writes, so a successful
  // run has to change both. The fixture keeps its own pointers to them for reading after the run.
  explicit writer_fixture(const std::string& settings) : writer(param_writer_key, settings) {
    x = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{1, 1});
    y = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{1, 1});
    const std::uint8_t marker = 0x5a;
    x->write_bytes(&marker, 1);
    y->write_bytes(&marker, 1);
    writer.runner.bind_port(param_writer_first_tensor, x);
    writer.runner.bind_port(param_writer_second_tensor, y);
  }
  // Shape and bytes are both compared, so a tensor that was reshaped but not filled counts as
  // touched.
  bool untouched() const {
    return x->shape() == std::vector<std::int64_t>{1, 1} && y->shape() == std::vector<std::int64_t>{1, 1} &&
           x->bytes() == std::vector<std::uint8_t>{0x5a} && y->bytes() == std::vector<std::uint8_t>{0x5a};
  }
  detection_unit_runner writer;
  std::shared_ptr<host_port> x, y;
};

TEST(ParamTensorWriterUnit, WritesBothArraysAsFloatTensorsOfOneShape) {
  writer_fixture f(R"({"tensor_rows": 2, "tensor_col": 3, "data_a": [1, 2, 3, 4, 5, 6.5],
                       "data_b": [0.1, -2, 1e30, 0, 7, -0.25]})");
  ASSERT_TRUE(f.writer.ready());
  ASSERT_EQ(f.writer.run(), 0);
  // Both tensors take the one shape from the settings, and each mapping opened during the run must
  // be closed again by its end.
  for (const auto& port : {f.x, f.y}) {
    EXPECT_EQ(port->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(port->data_type(), port_data_f32);
    EXPECT_EQ(port->pixel_format(), 17);
    EXPECT_EQ(port->open_mappings(), 0);
  }
  // Exact comparison works because the expected literals are rounded to float just as the stored
  // values are.
  EXPECT_EQ(floats_of(*f.x), (std::vector<float>{1, 2, 3, 4, 5, 6.5f}));
  EXPECT_EQ(floats_of(*f.y), (std::vector<float>{0.1f, -2, 1e30f, 0, 7, -0.25f}));
}

TEST(ParamTensorWriterUnit, RefusedInputsLeaveBothTensorsAsTheyWere) {
  struct refusal {
    const char* settings;
    unit_run_status status;
    const char* message_part;
  };
  // The rows are chosen so that one rule decides each. In the last, -2 x -1 is 2 and matches both
  // arrays' lengths, so only a check of the sign can refuse it. The 1 x 1 row has two values per
  // array, enough to get past the early return and reach the size check.
  const refusal cases[] = {
      // Fewer than two values: nothing to write, and no tensor is looked at.
      {R"({"tensor_rows": 1, "tensor_col": 1, "data_a": [1], "data_b": [1, 2]})", 0, ""},
      {R"({"tensor_rows": 1, "tensor_col": 2, "data_a": [1, 2]})", 0, ""},
      // Arrays that do not hold R x C values would be written past the tensors' ends.
      {R"({"tensor_rows": 2, "tensor_col": 2, "data_a": [1, 2, 3, 4, 5], "data_b": [1, 2, 3, 4]})", -8,
       "data_a holds 5 values"},
      {R"({"tensor_rows": 2, "tensor_col": 2, "data_a": [1, 2, 3, 4], "data_b": [1, 2, 3]})", -8,
       "data_b holds 3 values"},
      {R"({"tensor_rows": 1, "tensor_col": 1, "data_a": [1, 2], "data_b": [1, 2]})", -8, "needs 1"},
      {R"({"tensor_rows": -2, "tensor_col": -1, "data_a": [1, 2], "data_b": [1, 2]})", -9, "negative extent"},
  };
  for (const refusal& c : cases) {
    writer_fixture f(c.settings);
    ASSERT_TRUE(f.writer.ready()) << c.settings;
    EXPECT_EQ(f.writer.run(), c.status) << c.settings;
    // A run that returns 0 has no message to look up, so the empty message parts are not used.
    if (c.status < 0) {
      EXPECT_NE(f.writer.message(c.status).find(c.message_part), std::string::npos);
    }
    // This holds for the runs that return 0 as well: they succeed without writing.
    EXPECT_TRUE(f.untouched()) << c.settings;
  }
}

TEST(ParamTensorWriterUnit, MissingTensorPortNamesTheSlot) {
  // Each pass binds one slot and leaves the other empty, so both orders of lookup are covered.
  for (std::string_view bound : {param_writer_first_tensor, param_writer_second_tensor}) {
    detection_unit_runner writer(
        param_writer_key, R"({"tensor_rows": 1, "tensor_col": 2, "data_a": [1, 2], "data_b": [3, 4]})");
    ASSERT_TRUE(writer.ready());
    auto port = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{1, 2});
    ASSERT_EQ(writer.runner.bind_port(bound, port), 0);
    EXPECT_EQ(writer.run(), -9);
    const std::string_view missing =
        bound == param_writer_first_tensor ? param_writer_second_tensor : param_writer_first_tensor;
    EXPECT_NE(writer.message(-9).find(missing), std::string::npos);
    // The port already has the right type and shape, so only its values could show a write. They
    // stay zero, which means that both ports are found before either is filled.
    EXPECT_EQ(floats_of(*port), (std::vector<float>{0, 0}));
  }
}

TEST(ParamTensorWriterUnit, ResetRestartsTheRunCountBeforeTheRunIsCounted) {
  // Without arrays a run writes nothing and still returns 0, and it is counted all the same.
  writer_fixture f("{}");
  ASSERT_TRUE(f.writer.ready());
  auto* writer = dynamic_cast<param_tensor_writer_instance*>(f.writer.runner.instance());
  ASSERT_NE(writer, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(f.writer.run(), 0);
  EXPECT_EQ(writer->run_count(), 3);
  // The slot keeps its text between runs, so each run while it is 1 sets the count to 0 and then
  // adds itself: 3 becomes 1, and the next run gives 1 again. Once it is 0, counting goes on from
  // there to 2.
  f.writer.set_text(param_writer_reset_slot, "1");
  ASSERT_EQ(f.writer.run(), 0);
  EXPECT_EQ(writer->run_count(), 1);
  ASSERT_EQ(f.writer.run(), 0);
  EXPECT_EQ(writer->run_count(), 1);
  f.writer.set_text(param_writer_reset_slot, "0");
  ASSERT_EQ(f.writer.run(), 0);
  EXPECT_EQ(writer->run_count(), 2);
}

TEST(ParamTensorWriterUnit, ArraysComeFromTheSettingsFileSection) {
  // The process id keeps test processes running at the same time from sharing a file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("inferium_param_writer_" + std::to_string(::getpid()) + ".cfg");
  {
    // The stream lives in its own block so that it is flushed and closed before the unit opens the
    // file.
    std::ofstream out(file);
    // The first section has a data_a of its own with two values. Taking it would fail the size
    // check, since 3 x 2 needs six.
    out << "[other]\n.data_a=9 9\n@\n[tensor_values]\n.data_a=1 2 3 4 5 6\n.data_b=-1 -2 -3 -4 -5 -6\n@\n";
  }
  writer_fixture f(std::string(R"({"tensor_rows": 3, "tensor_col": 2, "settings": ")") + file.string() +
                   "\"}");
  ASSERT_TRUE(f.writer.ready());
  ASSERT_EQ(f.writer.run(), 0);
  // Removed only after the run, so it does not matter whether the file is read at initialise or
  // during the run.
  std::filesystem::remove(file);
  EXPECT_EQ(f.x->shape(), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(floats_of(*f.x), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(floats_of(*f.y), (std::vector<float>{-1, -2, -3, -4, -5, -6}));
}

}  // namespace
}  // namespace inferium::units
