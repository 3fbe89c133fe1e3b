#include <gtest/gtest.h>

#include "inferium/units/framework/port_list_base.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::status_message;

// A unit of three declared slots.
class three_slot_unit final : public port_list_base {
 public:
  explicit three_slot_unit(std::string_view port_list) {
    declare_ports(port_list, {&first, &second, &third});
  }
  unit_run_status run(unit_context&) override { return require_bound_slots(); }
  slot_handle first;
  slot_handle second;
  slot_handle third;
};

std::unique_ptr<unit_support::host_context> context_of(const char* description) {
  unit_support::unit_interface interface;
  std::string message;
  EXPECT_EQ(unit_support::parse_unit_interface(description, interface, message), 0) << message;
  return std::make_unique<unit_support::host_context>(interface);
}

TEST(declare_ports, splits_at_commas_and_trims_spaces) {
  struct row {
    const char* list;
    std::vector<std::string> names;
  };
  const row rows[] = {{" in_a , out_b ,c", {"in_a", "out_b", "c"}},
                      {"a,,b", {"a", "", "b"}},
                      {"a,b,", {"a", "b"}},
                      {"", {}},
                      {"a,   ,b", {"a", "   ", "b"}},
                      {",a", {"", "a"}},
                      {"\tx ", {"\tx"}}};
  for (const row& r : rows) {
    three_slot_unit unit(r.list);
    EXPECT_EQ(unit.declared_names(), r.names) << '"' << r.list << '"';
  }
}

TEST(bind_declared_ports, binds_each_name_to_its_field) {
  auto context = context_of("input in_a; output out_b; input doubles c;");
  three_slot_unit unit("in_a, out_b, c");
  captured_unit_log log(0);
  EXPECT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.first, context->entry("in_a"));
  EXPECT_EQ(unit.second, context->entry("out_b"));
  EXPECT_EQ(unit.third, context->entry("c"));
  EXPECT_TRUE(unit.declared_names().empty());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(unit.run(*context), 0);
}

TEST(bind_declared_ports, warns_about_context_slots_the_unit_does_not_declare) {
  auto context = context_of("input in_a; output out_b; input c; output extra_out; input extra_in;");
  three_slot_unit unit("in_a,out_b,c");
  captured_unit_log log(0);
  EXPECT_EQ(unit.initialise(*context), 0);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].level, 3);
  EXPECT_EQ(log.lines[0].text, undeclared_slots_warning);
  EXPECT_EQ(log.lines[1].level, 3);
  EXPECT_EQ(log.lines[1].text, "extra_in,extra_out");
  // Above the warning level nothing is written.
  three_slot_unit quiet("in_a,out_b,c");
  captured_unit_log errors_only(4);
  EXPECT_EQ(quiet.initialise(*context), 0);
  EXPECT_TRUE(errors_only.lines.empty());
}

TEST(bind_declared_ports, an_unknown_name_leaves_the_field_empty_and_the_run_names_it) {
  auto context = context_of("input in_a; output out_b;");
  three_slot_unit unit("in_a,out_b,missing_c");
  EXPECT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.third, nullptr);
  EXPECT_EQ(unit.run(*context), -9);
  EXPECT_NE(status_message(-9).find("missing_c"), std::string::npos) << status_message(-9);
  EXPECT_EQ(unit.require_bound(unit.first), 0);
  EXPECT_EQ(unit.require_bound(unit.third), -9);
  EXPECT_NE(status_message(-9).find("missing_c"), std::string::npos);
}

TEST(bind_declared_ports, a_second_initialise_binds_nothing_and_only_warns) {
  auto context = context_of("input in_a; output out_b; input c;");
  three_slot_unit unit("in_a,out_b,c");
  ASSERT_EQ(unit.initialise(*context), 0);
  slot_handle kept = unit.first;
  captured_unit_log log(0);
  EXPECT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.first, kept);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1].text, "c,in_a,out_b");
}

}  // namespace
}  // namespace inferium::units
