/*
 * Checks what creating a unit by key inside a parent context gives back: the status, the child if
 * there is one, and the lines that reach the log. Most cases register a factory for a stub unit
 * under a key of their own, call create_unit_by_name on the fixture's parent, and read the result.
 * Two process-wide counters, raised by the stubs, show how far a creation got before it stopped.
 * The last two cases need no parent and exercise the registry and the result type directly.
 */
#include "inferium/units/framework/unit_creation.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::status_message;

// Raised as soon as create_instance is entered, so a child whose pre_initialise fails later is
// counted too.
std::atomic<int> instances_made{0};
std::atomic<int> initialised{0};

// A child whose description, pre-initialise result and initialise result are chosen per key.
class child_instance final : public unit_instance {
 public:
  child_instance(unit_run_status pre, unit_run_status init) : pre_(pre), init_(init) {}
  unit_run_status pre_initialise(unit_context&) override { return pre_; }
  unit_run_status initialise(unit_context& context) override {
    ++initialised;
    // The lookup comes before the chosen status is returned, so a child told to fail has still
    // read its slot.
    input = read_slot_by_name(context, "frame_in");
    return init_;
  }
  unit_run_status run(unit_context&) override { return 0; }
  slot_handle input;

 private:
  unit_run_status pre_;
  unit_run_status init_;
};

class child_unit final : public processing_unit {
 public:
  child_unit(std::string description, unit_run_status pre, unit_run_status init)
      : description_(std::move(description)), pre_(pre), init_(init) {}
  unit_run_status describe(unit_description& description) override {
    unit_run_status status = description.declare_unit_interface(description_);
    // A refused description passes its negative status on; any other result is reduced to 0.
    return status < 0 ? status : 0;
  }
  std::unique_ptr<unit_instance> create_instance() override {
    ++instances_made;
    return std::make_unique<child_instance>(pre_, init_);
  }

 private:
  std::string description_;
  unit_run_status pre_;
  unit_run_status init_;
};

unit_registration register_child(const char* key, const char* description, unit_run_status pre = 0,
                                 unit_run_status init = 0) {
  // The lambda copies the description pointer, not the characters, and builds the std::string on
  // each factory call. The text must therefore outlive the registration, which string literals do.
  return register_unit_factory(
      key, [=]() { return std::make_unique<child_unit>(description, pre, init); },
      "tests/units/unit_creation_test.cpp");
}

class creation_by_key : public ::testing::Test {
 protected:
  creation_by_key() {
    unit_support::unit_interface interface;
    std::string message;
    // The cases depend on these names and directions: frame_in has to be an input and frame_out an
    // output for the fitting child to be accepted.
    unit_support::parse_unit_interface("input frame_in; output frame_out; double gain = 2;", interface,
                                       message);
    parent_ = std::make_unique<unit_support::host_context>(interface);
    // The counters outlive a single test, and the cases compare them with absolute numbers such as
    // 1 or 0, so each fixture starts them again.
    instances_made = 0;
    initialised = 0;
  }
  std::unique_ptr<unit_support::host_context> parent_;
};

TEST_F(creation_by_key, an_unknown_key_gives_minus_4_and_logs_nothing) {
  captured_unit_log log(0);
  unit_creation_result result = create_unit_by_name(*parent_, "test.creation.never_registered");
  EXPECT_EQ(result.code(), -4);
  EXPECT_EQ(result.instance(), nullptr);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_NE(status_message(-4).find("test.creation.never_registered"), std::string::npos);
}

TEST_F(creation_by_key, a_child_is_initialised_with_the_parent_context) {
  // Registered with a leading "::" and requested without it: both spellings must reach the same
  // unit.
  unit_registration handle = register_child("::test.creation.fits", "input frame_in; output frame_out;");
  unit_creation_result result = create_unit_by_name(*parent_, "test.creation.fits");
  ASSERT_EQ(result.code(), 0);
  ASSERT_TRUE(result.ok());
  auto* child = dynamic_cast<child_instance*>(result.instance());
  ASSERT_NE(child, nullptr);
  // Equality with the parent's own entry shows that the child was initialised on the parent's
  // context.
  EXPECT_EQ(child->input, parent_->entry("frame_in"));
  EXPECT_EQ(initialised.load(), 1);
}

TEST_F(creation_by_key, declared_slots_missing_in_the_parent_give_minus_2_before_creation) {
  struct row {
    const char* key;
    const char* description;
    const char* named;
  };
  const row rows[] = {
      {"test.creation.no_input", "input frame_in; input other_in; output frame_out;", "other_in"},
      {"test.creation.no_output", "input frame_in; output other_out;", "other_out"},
      // Inputs are examined before outputs.
      {"test.creation.neither", "output other_out; input other_in;", "other_in"},
      // An output name that the parent holds as an input is still missing.
      {"test.creation.crossed", "output frame_in;", "frame_in"}};
  for (const row& r : rows) {
    unit_registration handle = register_child(r.key, r.description);
    captured_unit_log log(0);
    unit_creation_result result = create_unit_by_name(*parent_, r.key);
    EXPECT_EQ(result.code(), -2) << r.key;
    // The text for -2 changes with the last failure: it has to name the slot at fault and the key
    // of this row, not just the status.
    EXPECT_NE(status_message(-2).find(r.named), std::string::npos) << status_message(-2);
    EXPECT_NE(status_message(-2).find(r.key), std::string::npos) << status_message(-2);
    EXPECT_TRUE(log.lines.empty()) << r.key;
  }
  // Four refused rows and still no instance: the slots are compared before create_instance is
  // called.
  EXPECT_EQ(instances_made.load(), 0);
}

TEST_F(creation_by_key, a_failing_describe_is_only_logged) {
  // This text makes the stub's describe return a negative status, yet creation carries on and
  // hands out a child. The only trace is one log line of level 4.
  unit_registration handle = register_child("test.creation.bad_description", "not a description");
  captured_unit_log log(0);
  unit_creation_result result = create_unit_by_name(*parent_, "test.creation.bad_description");
  EXPECT_EQ(result.code(), 0);
  EXPECT_NE(result.instance(), nullptr);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 4);
  EXPECT_EQ(log.lines[0].tag, "unit_creation");
  EXPECT_NE(log.lines[0].text.find("test.creation.bad_description"), std::string::npos);
}

TEST_F(creation_by_key, a_failing_pre_initialise_skips_initialise_and_logs_twice) {
  unit_registration handle = register_child("test.creation.pre_fails", "input frame_in;", -7, 0);
  captured_unit_log log(0);
  unit_creation_result result = create_unit_by_name(*parent_, "test.creation.pre_fails");
  EXPECT_EQ(result.code(), -7);
  EXPECT_EQ(result.instance(), nullptr);
  EXPECT_EQ(initialised.load(), 0);
  // Stops the case here if there are fewer lines, since both indexes are read below. Their order
  // is fixed: the untagged line naming the function comes first, then the tagged one with the
  // status.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].tag, "");
  EXPECT_NE(log.lines[0].text.find("create_unit_by_name"), std::string::npos) << log.lines[0].text;
  EXPECT_EQ(log.lines[1].tag, "unit_creation");
  EXPECT_NE(log.lines[1].text.find("-7"), std::string::npos);
}

TEST_F(creation_by_key, a_failing_initialise_gives_its_status_and_no_child) {
  unit_registration handle = register_child("test.creation.init_fails", "input frame_in;", 0, -9);
  captured_unit_log log(4);
  unit_creation_result result = create_unit_by_name(*parent_, "test.creation.init_fails");
  EXPECT_EQ(result.code(), -9);
  EXPECT_EQ(result.instance(), nullptr);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(creation_by_key, a_factory_that_makes_nothing_gives_minus_8) {
  // The key is known but the factory returns a null pointer, which is told apart from an unknown
  // key: -8 here, -4 there.
  unit_registration handle = register_unit_factory(
      "test.creation.empty_factory", []() { return std::unique_ptr<processing_unit>(); }, "");
  EXPECT_EQ(create_unit_by_name(*parent_, "test.creation.empty_factory").code(), -8);
}

TEST(unit_registry_lookups, find_every_registered_unit_and_refuse_unknown_keys) {
  unit_registry& registry = unit_registry_instance();
  const std::vector<std::string> keys = registered_unit_keys();
  // Without this the loop would pass on an empty registry. The case registers nothing itself, so
  // the keys must come from units registered elsewhere in the test program.
  ASSERT_FALSE(keys.empty());
  for (const std::string& key : keys) {
    EXPECT_TRUE(unit_registry_contains(registry, key)) << key;
    EXPECT_TRUE(unit_registry_contains(registry, "::" + key)) << key;
    std::unique_ptr<processing_unit> unit;
    unit_registry_create(registry, unit, key);
    EXPECT_NE(unit, nullptr) << key;
  }
  // Taking one "::" off leaves an empty key for "::" and "::x" for "::::x", and neither is found.
  for (const char* key : {"", "::", "test.creation.unknown", "::::x"}) {
    EXPECT_FALSE(unit_registry_contains(registry, key)) << key;
    // Starts out non-null, so the null expected afterwards proves that a failed lookup clears the
    // caller's pointer.
    std::unique_ptr<processing_unit> unit = std::make_unique<child_unit>("", 0, 0);
    unit_registry_create(registry, unit, key);
    EXPECT_EQ(unit, nullptr) << key;
  }
}

TEST(unit_creation_result, a_failure_must_carry_a_negative_code) {
  EXPECT_EQ(unit_creation_result::failure(-3).code(), -3);
  // Zero is the code of a successful creation, so a failure built with it could not be told from
  // success.
  EXPECT_THROW(unit_creation_result::failure(0), unit_error);
  EXPECT_THROW(unit_creation_result::failure(5), unit_error);
}

}  // namespace
}  // namespace inferium::units
