/*
 * Exercises the host side of units: description text is parsed into an interface, a host_context
 * turns its declarations into entries that hold values, and a unit_runner creates a unit by key
 * and binds JSON settings to such entries. Range limits are checked on both paths, for defaults
 * when the description is parsed and for later values when an entry is set. Failures are expected
 * as statuses, with a message fragment where the parser gives one. The support services are a
 * shared instance, so that case clears the name table before and after use.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::unit_support {
namespace {

TEST(unit_description_parser, reads_every_statement_kind) {
  unit_interface parsed;
  std::string message;
  ASSERT_EQ(parse_unit_interface(R"( unit demo ; about "a; b" ; input in_1; output out;
      int32 n = -4; int64 big = 9000000000; double x = 2.5e-1; text label = "hi"; state flag ;)",
                                 parsed, message),
            0)
      << message;
  EXPECT_EQ(parsed.unit_name, "demo");
  // The semicolon inside the quotes belongs to the text and does not end the statement.
  EXPECT_EQ(parsed.about, "a; b");
  // The unit and about statements fill fields of their own. The seven declarations are the two
  // ports, four parameters and one state, so index 4 is x and index 5 is label.
  ASSERT_EQ(parsed.declarations.size(), 7u);
  EXPECT_EQ(parsed.declarations[4].kind, declaration_kind::real);
  // The default is kept as it was written; it becomes 0.25 only when the entry is read as a
  // double.
  EXPECT_EQ(parsed.declarations[4].default_text, "2.5e-1");
  EXPECT_EQ(parsed.declarations[5].default_text, "hi");
  host_context context(parsed);
  EXPECT_EQ(context.entry("n")->as_int32(), -4);
  EXPECT_EQ(context.entry("big")->as_int64(), 9000000000LL);
  EXPECT_DOUBLE_EQ(context.entry("x")->as_double(), 0.25);
  EXPECT_EQ(context.entry("label")->as_text(), "hi");
  // Only the state entry has a state byte. Asking a parameter for one gives null, and so does
  // asking the context for an undeclared name.
  EXPECT_NE(context.entry("flag")->state_byte(), nullptr);
  EXPECT_EQ(context.entry("n")->state_byte(), nullptr);
  EXPECT_EQ(context.entry("missing"), nullptr);
}

TEST(unit_description_parser, refuses_malformed_descriptions) {
  struct row {
    const char* text;
    const char* message_part;
  };
  // Each fragment only has to occur in the message. "integer" is also part of "32-bit integer", so
  // the 32-bit rows are the stricter ones: 99999999999 is a valid integer but lies above
  // 2147483647. Names share one space, which is why an input and an output both called a are
  // refused.
  const row rows[] = {{"input a", "not ended"},
                      {"widget a;", "unknown statement"},
                      {"input;", "invalid name"},
                      {"input 9a;", "invalid name"},
                      {"input A;", "invalid name"},
                      {"input a; output a;", "twice"},
                      {"int32 n = x;", "integer"},
                      {"int32 n = 99999999999999999999;", "integer"},
                      // Defaults that their entries could not hold (they would be dropped for 0).
                      {"int32 c = 99999999999;", "32-bit integer"},
                      {"int32 c = -2147483649;", "32-bit integer"},
                      {"uint64 b = -5;", "unsigned"},
                      {"uint64 b = \v-5;", "unsigned"},
                      {"uint64 b = \f-5;", "unsigned"},
                      {"uint64 b = 18446744073709551616;", "unsigned"},
                      {"float f = 1e39;", "float range"},
                      {"doubles v = \"1 x\";", "list of numbers"},
                      {"double d = 1.5.5;", "number"},
                      {"double d = ;", "number"},
                      {"text t = hi;", "quoted"},
                      {"input a = 1;", "no default"},
                      {"about \"x;", "unterminated"},
                      {"about x;", "quoted"},
                      {"unit ;", "unit name"}};
  for (const row& r : rows) {
    unit_interface parsed;
    std::string message;
    EXPECT_EQ(parse_unit_interface(r.text, parsed, message), bad_description_status) << r.text;
    EXPECT_NE(message.find(r.message_part), std::string::npos) << r.text << " -> " << message;
  }
  host_description description;
  EXPECT_EQ(description.declare_unit_interface("bogus;"), bad_description_status);
  // A refused text must not leave the description marked as declared.
  EXPECT_FALSE(description.declared());
}

TEST(unit_description_parser, defaults_at_the_edges_of_their_kinds_are_held_by_the_entries) {
  unit_interface parsed;
  std::string message;
  // The accepted side of the limits: 18446744073709551615 is the largest 64-bit unsigned value,
  // and one more is refused in the case above. A vertical tab before a 5 is skipped, while the
  // same blank before -5 is refused.
  ASSERT_EQ(parse_unit_interface("int32 top = 2147483647; int32 bottom = -2147483648; "
                                 "uint64 all = 18446744073709551615; uint64 blank = \v5; float big = -3e38; "
                                 "doubles list = \"1, -2.5\";",
                                 parsed, message),
            0)
      << message;
  host_context context(parsed);
  EXPECT_EQ(context.entry("top")->as_int32(), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the negated literal would
  // have a wider type.
  EXPECT_EQ(context.entry("bottom")->as_int32(), -2147483647 - 1);
  EXPECT_EQ(*context.entry("all")->value_uint64(), 18446744073709551615ull);
  EXPECT_EQ(*context.entry("blank")->value_uint64(), 5u);
  EXPECT_EQ(*context.entry("big")->value_float(), -3e38f);
  EXPECT_EQ(*context.entry("list")->value_doubles(), (std::vector<double>{1.0, -2.5}));
}

TEST(host_entry, parameter_values_must_fit_their_kind) {
  unit_interface parsed;
  std::string message;
  ASSERT_EQ(parse_unit_interface("int32 n; int64 m; double d; input p; state s; uint64 u;", parsed, message),
            0);
  host_context context(parsed);
  struct row {
    const char* name;
    const char* text;
    bool accepted;
  };
  // Rows for the same name reuse one entry, and only the status is compared. The integer rows sit
  // on either side of the limit: 2147483648 is one too many for n, while -2147483648 still fits. A
  // port and a state take no text at all.
  const row rows[] = {{"n", "12", true},
                      {"n", "2147483648", false},
                      {"n", "-2147483648", true},
                      {"n", "1.5", false},
                      {"n", "", false},
                      {"m", "9223372036854775807", true},
                      {"m", "9223372036854775808", false},
                      {"d", "1e400", false},
                      {"d", "-0.5", true},
                      {"d", "nan", true},
                      {"p", "1", false},
                      {"s", "1", false},
                      // strtoull skips blanks and then negates a '-': no blank may hide a sign.
                      {"u", "-1", false},
                      {"u", " -1", false},
                      {"u", "\t-1", false},
                      {"u", "\v-1", false},
                      {"u", "\n-1", false},
                      {"u", " 7", true},
                      {"u", "+7", true},
                      {"u", "18446744073709551616", false}};
  for (const row& r : rows) {
    EXPECT_EQ(context.host_entry_of(r.name)->set_value_text(r.text) == 0, r.accepted)
        << r.name << "=" << r.text;
  }
  // A double that no 32-bit integer holds reads as 0 instead of overflowing the conversion.
  ASSERT_EQ(context.host_entry_of("d")->set_value_text("1e300"), 0);
  // Setting 1e300 succeeded because a double holds it; only the integer reads give 0, and the
  // 64-bit one does so as well.
  EXPECT_EQ(context.entry("d")->as_int32(), 0);
  EXPECT_EQ(context.entry("d")->as_int64(), 0);
}

TEST(host_context, runs_submitted_tasks_in_order_and_before_it_goes) {
  // Declared outside the block because the tasks hold a reference to it and the last one runs
  // while the context is being destroyed.
  std::vector<int> order;
  {
    host_context context(unit_interface{});
    context.submit(std::make_shared<units::unit_task>([&]() {
      order.push_back(1);
      return 0;
    }));
    context.submit(std::make_shared<units::unit_task>([&]() {
      order.push_back(2);
      return -3;
    }));
    context.submit(std::make_shared<units::unit_task>([&]() {
      order.push_back(3);
      return -4;
    }));
    EXPECT_LT(context.submit(nullptr), 0);
    // The first failure is what comes back, but it does not stop the queue: the second task gives
    // -3, the third still runs, and its -4 is dropped.
    EXPECT_EQ(context.run_pending_tasks(), -3);
    EXPECT_EQ(context.pending_tasks(), 0u);
    // Nothing runs this task explicitly. The 4 in the expected order can only come from the
    // context emptying its queue at the end of the block.
    context.submit(std::make_shared<units::unit_task>([&]() {
      order.push_back(4);
      return 0;
    }));
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(unit_runner, malformed_settings_give_a_status) {
  // The first four texts are not a JSON object at all. The others are well formed but name an
  // unknown slot or give a value its slot cannot take, such as 1.5 or 99999999999 for the integer
  // row_width.
  const char* rows[] = {"",
                        "{",
                        "[1, 2]",
                        "3",
                        R"({"row_width": "two"})",
                        R"({"nowhere": 1})",
                        R"({"row_width": [1]})",
                        R"({"row_width": 1.5})",
                        R"({"distance": null})",
                        R"({"row_width": 99999999999})"};
  for (const char* text : rows) {
    // A new runner for each text, so no row can be affected by what an earlier one bound.
    unit_runner runner;
    ASSERT_EQ(runner.create("inferium.host.adaptive_blend"), 0);
    EXPECT_EQ(runner.bind_settings(text), bad_settings_status) << text;
  }
  unit_runner runner;
  ASSERT_EQ(runner.create("inferium.host.adaptive_blend"), 0);
  // Comments and trailing commas are accepted.
  EXPECT_EQ(runner.bind_settings("{ /* width */ \"row_width\": 4, \"distance\": true, }"), 0);
  EXPECT_EQ(runner.context()->entry("row_width")->as_int32(), 4);
  // A JSON true bound to a numeric slot reads back as 1.
  EXPECT_EQ(runner.context()->entry("distance")->as_double(), 1.0);
}

TEST(unit_runner, unsigned_settings_refuse_a_negative_number_behind_blanks) {
  for (const char* text : {R"({"point_stride": " -1"})", R"({"point_stride": "\t-1"})",
                           R"({"point_stride": "\u000b-1"})", R"({"point_stride": -1})"}) {
    unit_runner runner;
    ASSERT_EQ(runner.create("inferium.units.host.point_remapping"), 0);
    EXPECT_EQ(runner.bind_settings(text), bad_settings_status) << text;
    // The declared default is left in place.
    EXPECT_EQ(*runner.context()->entry("point_stride")->value_uint64(), 2u) << text;
  }
  unit_runner runner;
  ASSERT_EQ(runner.create("inferium.units.host.point_remapping"), 0);
  // A leading blank alone is no reason to refuse: " 3" is read as 3.
  EXPECT_EQ(runner.bind_settings(R"({"point_stride": " 3"})"), 0);
  EXPECT_EQ(*runner.context()->entry("point_stride")->value_uint64(), 3u);
}

TEST(unit_runner, unknown_keys_and_missing_units_give_statuses) {
  unit_runner runner;
  // After the failed create the runner holds no unit, and every later call has to report that with
  // a negative status. "{}" is a valid settings object, so its refusal is due to the missing unit.
  EXPECT_EQ(runner.create("no.such.unit"), unknown_unit_status);
  EXPECT_LT(runner.initialise(), 0);
  EXPECT_LT(runner.run(), 0);
  EXPECT_LT(runner.bind_settings("{}"), 0);
  EXPECT_LT(runner.bind_port("samples", nullptr), 0);
}

TEST(support_services, name_table_and_data_blocks) {
  host_support_services& services = support_services_instance();
  // Ids are expected to start at 1, which names left in the shared table by other users would
  // upset.
  services.clear_names();
  EXPECT_EQ(services.add_name("Alpha"), 1);
  EXPECT_EQ(services.add_name("beta"), 2);
  // Names match without regard to case: ALPHA gets the id of Alpha, and the spelling added first
  // stays the canonical one.
  EXPECT_EQ(services.add_name("ALPHA"), 1);
  auto found = services.lookup_name("alpha");
  EXPECT_EQ(found.id, 1);
  EXPECT_EQ(found.canonical, "Alpha");
  // 0 is the id of an unknown name, which is why real ids begin at 1.
  EXPECT_EQ(services.lookup_name("gamma").id, 0);
  EXPECT_FALSE(services.lookup_name("gamma").canonical.has_value());
  EXPECT_EQ(services.all_names(), (std::vector<std::string>{"Alpha", "beta"}));
  services.clear_names();

  const char bytes[] = {1, 2, 3};
  services.add_data_block("block", bytes, 3);
  EXPECT_TRUE(services.data_block_exists("block"));
  auto block = services.data_block("block");
  ASSERT_EQ(block.byte_size, 3u);
  EXPECT_EQ(std::memcmp(block.data, bytes, 3), 0);
  services.remove_data_block("block");
  EXPECT_FALSE(services.data_block_exists("block"));
  // Looking up a removed block is no error; it gives a null pointer and a size of 0.
  EXPECT_EQ(services.data_block("block").data, nullptr);
  EXPECT_EQ(services.data_block("block").byte_size, 0u);
}

}  // namespace
}  // namespace inferium::unit_support
