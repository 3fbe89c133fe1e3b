// The frame-dispatch unit: children created by key at initialise, each run's frame handed to the
// child of its memory's storage kind, the bypass, the conversions, the forwarded operations, and
// the registered unit end to end with the video-processor blit unit as its storage child.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/frame_dispatch/frame_dispatch_unit.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;

// What the stub children did, by key.
struct child_record {
  int runs = 0;
  int prepares = 0;
  int teardowns = 0;
};
std::map<std::string, child_record>& records() {
  static std::map<std::string, child_record> r;
  return r;
}

class stub_child final : public unit_instance {
 public:
  stub_child(std::string key, unit_run_status init) : key_(std::move(key)), init_(init) {}
  unit_run_status initialise(unit_context&) override { return init_; }
  unit_run_status run(unit_context&) override {
    ++records()[key_].runs;
    return 7;  // a status only this child gives
  }
  unit_run_status prepare(unit_context&) override {
    ++records()[key_].prepares;
    return -5;
  }
  unit_run_status teardown(unit_context&) override {
    ++records()[key_].teardowns;
    return -5;
  }

 private:
  std::string key_;
  unit_run_status init_;
};

class stub_kind final : public processing_unit {
 public:
  stub_kind(std::string key, unit_run_status init) : key_(std::move(key)), init_(init) {}
  unit_run_status describe(unit_description& d) override {
    return d.declare_unit_interface("input frame_in; output frame_out;");
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::make_unique<stub_child>(key_, init_);
  }

 private:
  std::string key_;
  unit_run_status init_;
};

unit_registration register_stub(const std::string& key, unit_run_status init = 0) {
  return register_unit_factory(
      key, [=]() { return std::make_unique<stub_kind>(key, init); }, "tests/units/frame_dispatch_test.cpp");
}

const dispatch_child_keys test_keys{"test.dispatch.host", "test.dispatch.storage", "test.dispatch.device"};

class frame_dispatch_test : public ::testing::Test {
 protected:
  frame_dispatch_test() {
    records().clear();
    unit_support::unit_interface interface;
    std::string message;
    EXPECT_EQ(unit_support::parse_unit_interface(frame_dispatch_description, interface, message), 0)
        << message;
    context = std::make_unique<unit_support::host_context>(interface);
    context->host_entry_of(dispatch_input_slot)->bind_port(frame);
  }
  void set(std::string_view name, const std::string& value) {
    ASSERT_EQ(context->host_entry_of(name)->set_value_text(value), 0);
  }
  int runs(const std::string& key) { return records()[key].runs; }

  std::shared_ptr<host_port> frame =
      std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4, 4});
  std::unique_ptr<unit_support::host_context> context;
};

TEST_F(frame_dispatch_test, each_storage_kind_goes_to_its_child) {
  auto host = register_stub(std::string(test_keys.host));
  auto storage = register_stub(std::string(test_keys.storage));
  auto device = register_stub(std::string(test_keys.device));
  frame_dispatch_unit unit(test_keys);
  ASSERT_EQ(unit.initialise(*context), 0);
  const std::pair<std::int32_t, std::string_view> cases[] = {
      {0, test_keys.host}, {2, test_keys.storage}, {9, test_keys.device}, {5, test_keys.host}};
  for (const auto& [kind, key] : cases) {
    frame->set_storage_kind(kind);
    const int before = runs(std::string(key));
    EXPECT_EQ(unit.run(*context), 7) << kind;
    EXPECT_EQ(runs(std::string(key)), before + 1) << kind;
  }
}

TEST_F(frame_dispatch_test, with_only_child_0_every_frame_goes_to_it) {
  auto host = register_stub(std::string(test_keys.host));
  frame_dispatch_unit unit(test_keys);
  ASSERT_EQ(unit.initialise(*context), 0);
  for (const std::int32_t kind : {0, 2, 9}) {
    frame->set_storage_kind(kind);
    EXPECT_EQ(unit.run(*context), 7);
  }
  EXPECT_EQ(runs(std::string(test_keys.host)), 3);
}

TEST_F(frame_dispatch_test, without_any_child_initialise_fails_with_minus_8) {
  auto failing = register_stub(std::string(test_keys.storage), -3);  // created, but its initialise fails
  frame_dispatch_unit unit(test_keys);
  EXPECT_EQ(unit.initialise(*context), -8);
  EXPECT_NE(testing::status_message(-8).find("child"), std::string::npos);
  EXPECT_EQ(unit.run(*context), -1);
  EXPECT_NE(testing::status_message(-1).find("child"), std::string::npos);
}

TEST_F(frame_dispatch_test, a_frame_of_a_kind_without_child_0_gives_minus_1) {
  auto storage = register_stub(std::string(test_keys.storage));
  frame_dispatch_unit unit(test_keys);
  ASSERT_EQ(unit.initialise(*context), 0);
  frame->set_storage_kind(2);
  EXPECT_EQ(unit.run(*context), 7);
  frame->set_storage_kind(0);
  EXPECT_EQ(unit.run(*context), -1);
}

TEST_F(frame_dispatch_test, an_input_without_a_live_frame_goes_to_child_0) {
  auto host = register_stub(std::string(test_keys.host));
  auto storage = register_stub(std::string(test_keys.storage));
  frame_dispatch_unit unit(test_keys);
  ASSERT_EQ(unit.initialise(*context), 0);
  frame->set_storage_kind(2);
  frame.reset();  // the slot's frame is gone
  EXPECT_EQ(unit.run(*context), 7);
  EXPECT_EQ(runs(std::string(test_keys.host)), 1);
  EXPECT_EQ(runs(std::string(test_keys.storage)), 0);
}

TEST_F(frame_dispatch_test, the_bypass_runs_no_child) {
  auto host = register_stub(std::string(test_keys.host));
  set(dispatch_bypass_slot, "true");
  frame_dispatch_unit unit(test_keys);
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.run(*context), 0);
  EXPECT_EQ(context->run_pending_tasks(), 0);
  EXPECT_EQ(runs(std::string(test_keys.host)), 0);
}

TEST_F(frame_dispatch_test, conversion_modes_wrap_the_frame_for_their_kind) {
  auto host = register_stub(std::string(test_keys.host));
  auto& services = unit_support::support_services_instance();
  const std::pair<std::int32_t, std::int32_t> modes[] = {{1, 0}, {2, 2}, {3, 9}};
  for (const auto& [mode, kind] : modes) {
    frame = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4, 4});
    context->host_entry_of(dispatch_input_slot)->bind_port(frame);
    set(dispatch_conversion_slot, std::to_string(mode));
    frame_dispatch_unit unit(test_keys);
    ASSERT_EQ(unit.initialise(*context), 0);
    EXPECT_EQ(unit.run(*context), 7) << mode;
    EXPECT_NE(services.find_wrapper(frame, kind), nullptr) << mode;
  }
  // Any other mode converts nothing and dispatches at once.
  for (const char* mode : {"4", "-1"}) {
    frame = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4, 4});
    context->host_entry_of(dispatch_input_slot)->bind_port(frame);
    set(dispatch_conversion_slot, mode);
    frame_dispatch_unit unit(test_keys);
    ASSERT_EQ(unit.initialise(*context), 0);
    EXPECT_EQ(unit.run(*context), 7) << mode;
    for (const std::int32_t kind : {0, 2, 9}) EXPECT_EQ(services.find_wrapper(frame, kind), nullptr) << mode;
  }
}

TEST_F(frame_dispatch_test, a_conversion_that_cannot_complete_fails_the_run_and_is_logged) {
  auto host = register_stub(std::string(test_keys.host));
  const std::pair<std::int32_t, const char*> modes[] = {{1, "line 201"}, {2, "line 206"}, {3, "line 212"}};
  for (const auto& [mode, line] : modes) {
    set(dispatch_conversion_slot, std::to_string(mode));
    frame_dispatch_unit unit(test_keys);
    ASSERT_EQ(unit.initialise(*context), 0);
    frame.reset();  // nothing left to wrap
    testing::captured_unit_log log(4);
    EXPECT_LT(unit.run(*context), 0) << mode;
    ASSERT_EQ(log.lines.size(), 1u) << mode;
    EXPECT_NE(log.lines[0].text.find(line), std::string::npos) << log.lines[0].text;
    EXPECT_EQ(runs(std::string(test_keys.host)), 0);
    frame = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4, 4});
    context->host_entry_of(dispatch_input_slot)->bind_port(frame);
  }
}

TEST_F(frame_dispatch_test, forwarded_operations_succeed_whatever_the_children_answer) {
  auto host = register_stub(std::string(test_keys.host));
  auto device = register_stub(std::string(test_keys.device));
  frame_dispatch_unit unit(test_keys);
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.prepare(*context), 0);
  EXPECT_EQ(unit.teardown(*context), 0);
  for (const std::string_view key : {test_keys.host, test_keys.device}) {
    EXPECT_EQ(records()[std::string(key)].prepares, 1);
    EXPECT_EQ(records()[std::string(key)].teardowns, 1);
  }
}

TEST(frame_dispatch_unit_by_key, runs_the_video_blit_for_frames_in_device_storage) {
  unit_support::unit_runner runner;
  ASSERT_EQ(runner.create(frame_dispatch_key), 0);
  ASSERT_EQ(runner.bind_settings(R"({"output_size": [8, 8]})"), 0);
  auto input = std::make_shared<host_port>(port_data_i32, std::vector<std::int64_t>{16, 16});
  auto output = std::make_shared<host_port>(port_data_i32, std::vector<std::int64_t>{4, 4});
  for (auto& port : {input, output}) {
    port->set_pixel_format(8);
    port->set_storage_kind(2);
  }
  ASSERT_EQ(runner.bind_port("frame_in", input), 0);
  ASSERT_EQ(runner.bind_port("frame_out", output), 0);
  // Only the video-processor blit unit is registered among the three children here.
  ASSERT_EQ(runner.initialise(), 0);
  auto* unit = dynamic_cast<frame_dispatch_unit*>(runner.instance());
  ASSERT_NE(unit, nullptr);
  EXPECT_NE(unit->child_kind2, nullptr);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(output->shape(), (std::vector<std::int64_t>{8, 8}));
}

}  // namespace
}  // namespace inferium::units
