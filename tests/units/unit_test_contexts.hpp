#pragma once
// Contexts for unit tests that run a unit's operations directly: a host context built from a
// description text of the test's own, and a context of hand-made entries for what a host context
// never gives a unit (a declared name without an entry, an entry that holds no value of the kind
// the unit reads, reads that are counted, work objects kept instead of run).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units::testing {

// A host context with the slots that the description declares.
inline std::unique_ptr<unit_support::host_context> described_context(std::string_view description) {
  unit_support::unit_interface interface;
  std::string message;
  EXPECT_EQ(unit_support::parse_unit_interface(description, interface, message), 0) << message;
  return std::make_unique<unit_support::host_context>(interface);
}

// One value of each kind the small units read or write; with holds_values cleared it answers
// that it can hold none. Reads of its flag are counted.
class recording_entry final : public unit_entry {
 public:
  std::int32_t as_int32() const override { return 0; }
  std::int64_t as_int64() const override { return 0; }
  double as_double() const override { return number; }
  std::string as_text() const override { return text; }
  std::weak_ptr<unit_port> port() const override { return frame; }
  std::uint8_t* state_byte() override { return nullptr; }

  bool* value_bool() override {
    ++flag_reads;
    return holds_values ? &flag : nullptr;
  }
  std::uint64_t* value_uint64() override { return holds_values ? &count : nullptr; }
  double* value_double() override { return holds_values ? &number : nullptr; }
  std::vector<double>* value_doubles() override { return holds_values ? &values : nullptr; }
  std::string* value_text() override { return holds_values ? &text : nullptr; }

  bool holds_values = true;
  bool flag = false;
  std::uint64_t count = 0;
  double number = 0.0;
  std::vector<double> values;
  std::string text;
  std::weak_ptr<unit_port> frame;
  int flag_reads = 0;
};

class fake_unit_context final : public unit_context {
 public:
  // Declares an input or output name; with_entry false leaves the name without an entry.
  std::shared_ptr<recording_entry> add_input(std::string name, bool with_entry = true) {
    inputs.push_back(name);
    return with_entry ? add_entry(std::move(name)) : nullptr;
  }
  std::shared_ptr<recording_entry> add_output(std::string name, bool with_entry = true) {
    outputs.push_back(name);
    return with_entry ? add_entry(std::move(name)) : nullptr;
  }
  std::shared_ptr<recording_entry> add_entry(std::string name) {
    auto entry = std::make_shared<recording_entry>();
    entries[std::move(name)] = entry;
    return entry;
  }

  std::shared_ptr<unit_entry> entry(std::string_view name) override {
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : it->second;
  }
  unit_device* device() override { return nullptr; }
  unit_run_status submit(std::shared_ptr<unit_task> task) override {
    submitted.push_back(std::move(task));
    return 0;
  }
  std::vector<std::string> input_names() const override { return inputs; }
  std::vector<std::string> output_names() const override { return outputs; }

  std::map<std::string, std::shared_ptr<recording_entry>, std::less<>> entries;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::shared_ptr<unit_task>> submitted;
};

}  // namespace inferium::units::testing
