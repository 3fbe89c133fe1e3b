/*
 * Drives the rotation conversion unit the way a host would: settings text is bound to a
 * unit_runner, the instance is prepared, run converts what lies in the input slot, and the tests
 * read the output slot. A test makes its own conversion_setup and calls start before it runs
 * anything. Later bind_settings calls change single settings and leave the earlier ones in force,
 * so a test can switch the input form or the invert flag between runs without preparing again.
 */
#include "inferium/units/host/rotation_conversion/rotation_conversion_unit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::status_message;
using unit_support::unit_runner;

struct conversion_setup {
  unit_runner runner;
  // Returns prepare's status alone. The earlier steps use non-fatal expectations, so a failure
  // there is recorded and the sequence still goes on. Settings are bound before prepare because
  // prepare judges the names in them.
  unit_run_status start(const std::string& settings) {
    EXPECT_EQ(runner.create(rotation_conversion_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    EXPECT_EQ(runner.initialise(), 0);
    return runner.instance()->prepare(*runner.context());
  }
  std::vector<double>& output() { return *slot_value_doubles(runner.context()->entry("rotations_out")); }
  void set_input(std::vector<double> values) {
    *slot_value_doubles(runner.context()->entry("rotations_in")) = values;
  }
};

// A fatal assertion leaves only this helper, not the calling test. It still has to come first,
// since the loop indexes b by a's size.
void expect_near_all(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

TEST(rotation_conversion_unit, converts_through_its_slots_from_a_settings_document) {
  conversion_setup s;
  ASSERT_EQ(s.start(R"({"input_form": "Euler", "output_form": "quaternion", "euler_axis_order": "XYZ",
                        "quaternion_order": "WXYZ", "rotations_in": [0, 0, 0, 1.5707963267948966, 0, 0]})"),
            0);
  ASSERT_EQ(s.runner.run(), 0);
  const double h = std::sqrt(0.5);
  // Two Euler triples give two quaternions with w first: no turn is (1, 0, 0, 0), and a quarter
  // turn about x is (cos 45, sin 45, 0, 0).
  expect_near_all(s.output(), {1, 0, 0, 0, h, h, 0, 0});
  // Inverted: the conjugates.
  ASSERT_EQ(s.runner.bind_settings(R"({"invert": true})"), 0);
  ASSERT_EQ(s.runner.run(), 0);
  expect_near_all(s.output(), {1, 0, 0, 0, h, -h, 0, 0});
}

TEST(rotation_conversion_unit, prepare_checks_the_names) {
  struct name_case {
    const char* settings;
    const char* message;  // empty: accepted
  };
  // Form names pass in lower case or with a capital first letter, so EULER is refused, while
  // ZY_DEGS gets past the axis check in capitals.
  const std::vector<name_case> cases{
      {R"({"input_form": "EULER", "output_form": "matrix", "euler_axis_order": "xyz", "quaternion_order": "xyzw"})",
       "forms EULER and matrix are not known"},
      {R"({"input_form": "euler", "output_form": "Matrix", "euler_axis_order": "xyx", "quaternion_order": "xyzw"})",
       "the axis order xyx is not known"},
      {R"({"input_form": "euler", "output_form": "Matrix", "euler_axis_order": "ZY_DEGS", "quaternion_order": "xyz"})",
       "the quaternion component order xyz is not known"},
      {R"({"input_form": "Quaternion", "output_form": "euler", "euler_axis_order": "YZ_degs", "quaternion_order": "XYZW"})",
       ""}};
  for (const name_case& c : cases) {
    conversion_setup s;
    const unit_run_status status = s.start(c.settings);
    if (std::string(c.message).empty()) {
      EXPECT_EQ(status, 0);
      auto* unit = dynamic_cast<rotation_conversion_unit*>(s.runner.instance());
      ASSERT_NE(unit, nullptr);
      EXPECT_EQ(unit->axis_code(), 99);
      EXPECT_EQ(unit->component_code(), 0);
    } else {
      EXPECT_EQ(status, -6) << c.settings;
      EXPECT_EQ(status_message(-6), c.message);
    }
  }
}

TEST(rotation_conversion_unit, run_edge_cases) {
  conversion_setup s;
  ASSERT_EQ(s.start(R"({"input_form": "matrix", "output_form": "euler", "euler_axis_order": "xyz",
                        "quaternion_order": "xyzw", "invert": true})"),
            0);
  // Seven matrix entries: -3, output left empty.
  s.set_input({1, 0, 0, 0, 1, 0, 0});
  // The old value 5 is planted so that an empty slot proves the failed run cleared it.
  s.output() = {5};
  EXPECT_EQ(s.runner.run(), -3);
  EXPECT_TRUE(s.output().empty());
  // The input form changed after prepare to a name that is no form: nothing converted, status 0.
  ASSERT_EQ(s.runner.bind_settings(R"({"input_form": "angles"})"), 0);
  s.set_input({1, 2, 3});
  EXPECT_EQ(s.runner.run(), 0);
  EXPECT_TRUE(s.output().empty());
  // Equal forms after lowercasing copy the input, invert flag and all.
  ASSERT_EQ(s.runner.bind_settings(R"({"input_form": "Euler"})"), 0);
  // Four values are no whole number of Euler triples, so a plain copy shows that equal forms skip
  // the count check.
  s.set_input({1, 2, 3, 4});
  EXPECT_EQ(s.runner.run(), 0);
  EXPECT_EQ(s.output(), (std::vector<double>{1, 2, 3, 4}));
  // A zero quaternion cannot become a rotation: refused, nothing raised.
  ASSERT_EQ(s.runner.bind_settings(R"({"input_form": "quaternion"})"), 0);
  s.set_input({0, 0, 0, 0});
  EXPECT_EQ(s.runner.run(), -9);
  EXPECT_TRUE(s.output().empty());
}

}  // namespace
}  // namespace inferium::units
