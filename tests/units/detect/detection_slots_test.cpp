/*
 * Checks how a comma-separated name list is split and tied to slot handles, and that the detection
 * units can be created by key. The binder pairs names with handle addresses by position, looks the
 * names up in a context and warns about context slots left over. Binding uses up the name list, so
 * a second call on the same binder behaves differently from the first.
 */
#include "inferium/units/detect/detection_slots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_context.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using names = std::vector<std::string>;

// An empty piece at the front or in the middle keeps its place, so later names stay level with
// their handles, while an empty last piece is dropped. Blanks around a name are removed.
TEST(DeclaredSlotBinder, SplitsTheNameListAtCommas) {
  struct split_case {
    std::string list;
    names expected;
  };
  const split_case cases[] = {
      {"a , b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {",a", {"", "a"}},
      {"", {}},
      {"a,   ,b", {"a", "   ", "b"}},  // a piece of blanks only stays as it is
      {"  first_slot,second ", {"first_slot", "second"}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.list);
    declared_slot_binder binder(c.list, {});
    EXPECT_EQ(binder.names(), c.expected);
  }
}

// A context from a description: its input and output names are what the binder compares with.
struct described_context {
  // A description that does not parse is reported here but does not stop the test. interface is
  // declared before context, so it is destroyed after the context built from it.
  explicit described_context(const std::string& description) {
    std::string message;
    EXPECT_EQ(unit_support::parse_unit_interface(description, interface, message), 0) << message;
    context = std::make_unique<unit_support::host_context>(interface);
  }
  unit_support::unit_interface interface;
  std::unique_ptr<unit_support::host_context> context;
};

TEST(DeclaredSlotBinder, BindsEveryNameAndWarnsAboutSlotsNoMemberTakes) {
  struct bind_case {
    std::string description;
    names warned;
  };
  const bind_case cases[] = {
      {"doubles alpha; double beta = 2; output doubles gamma;", {}},
      {"doubles alpha; double beta = 2; output doubles gamma; output doubles extra;", {"extra"}},
  };
  for (const bind_case& c : cases) {
    SCOPED_TRACE(c.description);
    described_context described(c.description);
    slot_handle alpha, beta, gamma, missing;
    // The binder is given addresses, so the handles must exist until binding is done. beta ends up
    // with the description's default of 2.
    declared_slot_binder binder("alpha, beta ,gamma,missing", {&alpha, &beta, &gamma, &missing});
    captured_log log(3);
    // Neither an unmatched name nor a leftover slot counts as an error: the status is 0 in both
    // cases.
    EXPECT_EQ(binder.bind_declared_slots(*described.context, "binder_test", "slots nobody takes:"), 0);
    EXPECT_NE(alpha, nullptr);
    EXPECT_DOUBLE_EQ(beta->as_double(), 2.0);
    EXPECT_NE(gamma, nullptr);
    // A declared name the context lacks is bound to nothing; the unit decides what that means.
    EXPECT_EQ(missing, nullptr);
    EXPECT_TRUE(binder.names().empty());
    if (c.warned.empty()) {
      EXPECT_TRUE(log.lines.empty());
    } else {
      // The first line carries the caller's heading and the second the leftover names.
      ASSERT_EQ(log.lines.size(), 2u);
      EXPECT_EQ(log.lines[0].level, 3);
      EXPECT_EQ(log.lines[0].tag, "binder_test");
      EXPECT_EQ(log.lines[0].text, "slots nobody takes:");
      EXPECT_EQ(log.lines[1].text, "extra");
    }
  }
}

TEST(DeclaredSlotBinder, ASecondBindingReportsEveryContextName) {
  described_context described("doubles alpha; output doubles gamma;");
  slot_handle alpha, gamma;
  declared_slot_binder binder("alpha,gamma", {&alpha, &gamma});
  EXPECT_EQ(binder.bind_declared_slots(*described.context, "binder_test", "unclaimed:"), 0);
  // Capture starts after the first call, so both lines belong to the second, where no names are
  // left to claim alpha or gamma.
  captured_log log(3);
  EXPECT_EQ(binder.bind_declared_slots(*described.context, "binder_test", "unclaimed:"), 0);
  ASSERT_EQ(log.lines.size(), 2u);
  // Either order of the two names is accepted, so nothing should rely on one.
  EXPECT_TRUE(log.lines[1].text == "alpha,gamma" || log.lines[1].text == "gamma,alpha") << log.lines[1].text;
}

TEST(DetectionUnits, AreRegisteredAndDescribeThemselves) {
  struct unit_case {
    std::string key;
    std::size_t key_length, path_length;
  };
  const unit_case cases[] = {
      {"inferium.detect.keypoint_box_smoother", 37, 101},   {"inferium.detect.f16_heatmap_peak_box", 36, 100},
      {"inferium.detect.greedy_box_suppressor", 37, 101},   {"inferium.detect.box_threshold_filter", 36, 100},
      {"inferium.detect.f32_heatmap_peaks", 33, 96},        {"inferium.detect.iou_box_tracker", 31, 95},
      {"inferium.detect.box_point_quarter_turns", 39, 102}, {"inferium.detect.detection_pack", 30, 94},
  };
  for (const unit_case& c : cases) {
    SCOPED_TRACE(c.key);
    // The prefix inferium.detect. has 16 characters and detection_pack has 14, which gives 30; a
    // renamed unit needs its length changed here too.
    EXPECT_EQ(c.key.size(), c.key_length);
    const std::string path = unit_source_path(c.key);
    EXPECT_EQ(path.size(), c.path_length);
    // The registered path is the unit's own source file.
    EXPECT_EQ(path.rfind("inferium/units/detect/", 0), 0u) << path;
    unit_support::unit_runner runner;
    EXPECT_EQ(runner.create(c.key), 0);
  }
}

}  // namespace
}  // namespace inferium::units
