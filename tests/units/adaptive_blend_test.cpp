#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/host/adaptive_blend/adaptive_blend_unit_and_instance.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

std::vector<float> floats_of(const host_port& port) {
  std::vector<std::uint8_t> bytes = port.bytes();
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

void fill(host_port& port, const std::vector<float>& values) {
  ASSERT_EQ(port.write_bytes(values.data(), values.size() * 4), 0);
}

std::shared_ptr<host_port> input_port(const std::vector<float>& values) {
  auto port = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{1, 1, 2, 2048, 1});
  fill(*port, values);
  return port;
}

struct blend_setup {
  unit_runner runner;
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> output = std::make_shared<host_port>();
};

void start(blend_setup& s, const std::vector<float>& first, const std::string& settings) {
  ASSERT_EQ(s.runner.create("inferium.host.adaptive_blend"), 0);
  ASSERT_EQ(s.runner.bind_settings(settings), 0);
  s.input = input_port(first);
  ASSERT_EQ(s.runner.bind_port("samples", s.input), 0);
  ASSERT_EQ(s.runner.bind_port("smoothed", s.output), 0);
  ASSERT_EQ(s.runner.initialise(), 0);
}

// The blend written out independently: per row the float differences accumulated in double and
// rounded to float each step, then the weighted mix in float.
void reference_blend(const std::vector<float>& a, std::vector<float>& b, int width, double factor,
                     float& total) {
  total = 0.0f;
  for (int j = 0; j < 2048; ++j) {
    volatile float distance = 0.0f;
    for (int k = 0; k < width; ++k) {
      volatile float difference = a[j * width + k] - b[j * width + k];
      double d = difference < 0.0f ? -static_cast<double>(difference) : static_cast<double>(difference);
      distance = static_cast<float>(d * factor + static_cast<double>(distance));
    }
    float h = distance > 1.0f ? 1.0f : distance;
    total = total + h;
    for (int k = 0; k < width; ++k) {
      volatile float mixed_a = h * a[j * width + k];
      volatile float mixed_b = (1.0f - h) * b[j * width + k];
      b[j * width + k] = mixed_a + mixed_b;
    }
  }
}

std::vector<float> pattern(float scale, float offset) {
  std::vector<float> v(4096);
  for (int i = 0; i < 4096; ++i) v[i] = scale * static_cast<float>((i * 37) % 101) / 101.0f + offset;
  return v;
}

TEST(adaptive_blend_unit, description_declares_its_slots) {
  unit_runner runner;
  ASSERT_EQ(runner.create("::inferium.host.adaptive_blend"), 0);
  for (const char* name : {"samples", "smoothed", "row_width", "distance", "quiet_level", "seen"}) {
    EXPECT_NE(runner.context()->entry(name), nullptr) << name;
  }
  EXPECT_EQ(runner.context()->entry("row_width")->as_int32(), 2);
}

TEST(adaptive_blend_unit, first_run_copies_into_a_16_by_256_table_and_later_runs_blend) {
  blend_setup s;
  const std::vector<float> first = pattern(1.0f, 0.0f);
  start(s, first, R"({"row_width": 2, "distance": 0.75, "quiet_level": 0.0})");
  ASSERT_EQ(s.runner.run(), 0);
  EXPECT_EQ(s.output->shape(), (std::vector<std::int64_t>{16, 256}));
  EXPECT_EQ(s.output->data_type(), port_data_f32);
  EXPECT_EQ(floats_of(*s.output), first);

  std::vector<float> expected = first;
  for (int round = 1; round <= 3; ++round) {
    const std::vector<float> next =
        pattern(0.5f * static_cast<float>(round), 0.1f * static_cast<float>(round));
    fill(*s.input, next);
    ASSERT_EQ(s.runner.run(), 0);
    float total = 0.0f;
    reference_blend(next, expected, 2, 0.75, total);
    EXPECT_EQ(floats_of(*s.output), expected) << round;
  }
  EXPECT_EQ(s.output->open_mappings(), 0);
  EXPECT_EQ(s.input->open_mappings(), 0);
}

TEST(adaptive_blend_unit, identical_rows_keep_their_values_and_far_rows_take_the_input) {
  blend_setup s;
  std::vector<float> first(4096, 1.0f);
  start(s, first, R"({"distance": 1.0})");
  ASSERT_EQ(s.runner.run(), 0);
  std::vector<float> next = first;
  next[0] = 3.0f;   // row 0 moves by 2: weight 1
  next[2] = 1.25f;  // row 1 moves by 0.25: weight 0.25
  fill(*s.input, next);
  ASSERT_EQ(s.runner.run(), 0);
  std::vector<float> out = floats_of(*s.output);
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 0.25f * 1.25f + 0.75f * 1.0f);
  for (int i = 4; i < 4096; ++i) ASSERT_EQ(out[i], 1.0f) << i;
}

TEST(adaptive_blend_unit, refuses_wrong_inputs_before_touching_the_output) {
  struct row {
    std::vector<std::int64_t> shape;
    std::int32_t type;
  };
  const std::vector<row> rows = {{{1, 2, 2048, 1}, 17}, {{1, 1, 2, 2048, 1}, 15}, {{4096}, 17}, {{}, 17}};
  for (const row& r : rows) {
    unit_runner runner;
    ASSERT_EQ(runner.create("inferium.host.adaptive_blend"), 0);
    auto input = std::make_shared<host_port>(port_data_type{r.type}, r.shape);
    auto output = std::make_shared<host_port>();
    runner.bind_port("samples", input);
    runner.bind_port("smoothed", output);
    runner.initialise();
    EXPECT_EQ(runner.run(), -9);
    EXPECT_TRUE(output->shape().empty());
  }
}

TEST(adaptive_blend_unit, failures_give_their_statuses) {
  struct row {
    const char* name;
    std::vector<std::int64_t> input_shape;
    std::vector<std::int64_t> output_shape;
    const char* settings;
    bool bind_output;
    std::int32_t expected;
    const char* message_part;
  };
  const std::vector<row> rows = {
      {"no output port", {1, 1, 2, 2048, 1}, {}, "{}", false, -9, "not attached"},
      {"input of another count", {1, 1, 2, 1024, 1}, {3}, "{}", true, -9, "4096"},
      {"row width does not match", {1, 1, 2, 2048, 1}, {3}, R"({"row_width": 3})", true, -9, "row_width"},
      {"negative row width", {1, 1, 2, 2048, 1}, {3}, R"({"row_width": -2})", true, -9, "row_width"},
      {"wrapping row width", {1, 1, 2, 2048, 1}, {3}, R"({"row_width": 2097154})", true, -9, "row_width"},
  };
  for (const row& r : rows) {
    unit_runner runner;
    ASSERT_EQ(runner.create("inferium.host.adaptive_blend"), 0);
    ASSERT_EQ(runner.bind_settings(r.settings), 0) << r.name;
    auto input = std::make_shared<host_port>(port_data_f32, r.input_shape);
    auto output = std::make_shared<host_port>(port_data_f32, r.output_shape);
    runner.bind_port("samples", input);
    if (r.bind_output) runner.bind_port("smoothed", output);
    runner.initialise();
    EXPECT_EQ(runner.run(), r.expected) << r.name;
    EXPECT_NE(unit_support::support_services_instance().status_message(r.expected).find(r.message_part),
              std::string::npos)
        << r.name;
    EXPECT_EQ(input->open_mappings(), 0) << r.name;
    EXPECT_EQ(output->open_mappings(), 0) << r.name;
  }
}

TEST(adaptive_blend_unit, a_table_smaller_than_the_input_is_refused_without_writing) {
  blend_setup s;
  std::vector<float> first(4096, 1.0f);
  start(s, first, "{}");
  // A rank-2 output that does not hold an earlier table.
  auto small = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{2, 2});
  fill(*small, {5.0f, 6.0f, 7.0f, 8.0f});
  ASSERT_EQ(s.runner.bind_port("smoothed", small), 0);
  ASSERT_EQ(s.runner.initialise(), 0);
  EXPECT_EQ(s.runner.run(), -9);
  EXPECT_EQ(floats_of(*small), (std::vector<float>{5.0f, 6.0f, 7.0f, 8.0f}));
  EXPECT_EQ(small->open_mappings(), 0);
}

// A port the support library does not hold: no wrapper can be registered for it.
class foreign_port final : public unit_port {
 public:
  port_data_type data_type() const override { return port_data_f32; }
  std::vector<std::int64_t> shape() const override { return {1, 1, 2, 2048, 1}; }
  std::int64_t element_count() const override { return 4096; }
  std::int64_t byte_size() const override { return 4096 * 4; }
  unit_run_status set_data_type(port_data_type) override { return 0; }
  unit_run_status set_up(std::int32_t) override { return 0; }
  unit_run_status set_shape(const std::vector<std::int64_t>&) override { return 0; }
};

TEST(adaptive_blend_unit, a_port_without_a_wrapper_is_a_status_not_a_crash) {
  unit_runner runner;
  ASSERT_EQ(runner.create("inferium.host.adaptive_blend"), 0);
  auto input = std::make_shared<foreign_port>();
  auto output = std::make_shared<host_port>();
  runner.bind_port("samples", input);
  runner.bind_port("smoothed", output);
  runner.initialise();
  EXPECT_EQ(runner.run(), -9);
}

TEST(adaptive_blend_unit, reports_a_settled_table_once_and_only_at_level_one) {
  for (std::int32_t level : {1, 2}) {
    auto& services = unit_support::support_services_instance();
    const std::int32_t saved = services.log_min_level.load();
    std::vector<std::string> lines;
    auto saved_sink =
        services.set_log_sink([&](std::int32_t, const std::string& tag, const std::string& text) {
          lines.push_back(tag + "|" + text);
        });
    services.log_min_level.store(level);
    blend_setup s;
    std::vector<float> first(4096, 1.0f);
    start(s, first, R"({"distance": 1.0, "quiet_level": 1.0})");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(s.runner.run(), 0);
    services.set_log_sink(saved_sink);
    services.log_min_level.store(saved);
    EXPECT_EQ(*s.runner.context()->entry("seen")->state_byte(), 1) << level;
    EXPECT_EQ(lines.size(), level == 1 ? 1u : 0u) << level;
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].substr(0, lines[0].find('|')), "adaptive_blend_unit_and_instance");
    }
  }
}

}  // namespace
}  // namespace inferium::units
