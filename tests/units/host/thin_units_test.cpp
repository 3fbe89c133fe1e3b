/*
 * Runs array-holding, slot-forwarding and array-joining units on host data and checks what reaches
 * their output slots. Each test builds a detection_unit_runner from a key and a settings text,
 * asserts ready(), then calls run() and expects 0. Inputs go in before run() by slot name, through
 * set() for arrays or bind_port() for frames, and outputs are read back the same way. A runner
 * keeps its unit between runs, which the holding test depends on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/host/thin_units/array_joining_units.hpp"
#include "inferium/units/host/thin_units/forwarding_and_holding_units.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using values = std::vector<double>;

TEST(ThinUnits, EveryKeyIsRegisteredWithItsPathAndMakesAnInstanceOfItsBase) {
  struct registered {
    std::string_view key;
    std::string_view path;
    int base;  // 0 holding, 1 forwarding, 2 joining
  };
  const registered cases[] = {
      {hold_boxes_key, thin_family_a_source_path, 0},  {hold_scores_key, thin_family_a_source_path, 0},
      {pass_frames_key, thin_family_a_source_path, 1}, {hold_ids_key, thin_family_a_source_path, 0},
      {pass_arrays_key, thin_family_a_source_path, 1}, {hold_points_key, thin_family_a_source_path, 0},
      {pass_values_key, thin_family_a_source_path, 1}, {join_boxes_key, thin_family_b_source_path, 2},
      {join_ids_key, thin_family_b_source_path, 2},
  };
  for (const registered& c : cases) {
    EXPECT_EQ(unit_source_path(c.key), c.path) << c.key;
    detection_unit_runner unit(c.key, "{}");
    // A failed ASSERT leaves the whole test, so the keys after a unit that is not ready are not
    // tried.
    ASSERT_TRUE(unit.ready()) << c.key;
    unit_instance* instance = unit.runner.instance();
    // Comparing each cast's success with the expected base checks both ways: a unit deriving from
    // none of the three bases, or from two of them, fails as well.
    EXPECT_EQ(dynamic_cast<array_holding_base*>(instance) != nullptr, c.base == 0) << c.key;
    EXPECT_EQ(dynamic_cast<slot_forwarding_base*>(instance) != nullptr, c.base == 1) << c.key;
    EXPECT_EQ(dynamic_cast<array_joining_base*>(instance) != nullptr, c.base == 2) << c.key;
    // An empty context runs: holding keeps nothing, forwarding forwards empty values, joining joins none.
    EXPECT_EQ(unit.run(), 0) << c.key;
  }
}

TEST(ThinUnits, HoldingUnitsBridgeEmptyArrays) {
  detection_unit_runner hold(hold_boxes_key, "{}");
  ASSERT_TRUE(hold.ready());
  // The steps share one unit, so their order matters. An empty input gives the last non-empty
  // array, or nothing if there was none yet; steps three and four show that repeating does not use
  // it up, and step five replaces it.
  const std::pair<values, values> steps[] = {{{}, {}},
                                             {{1, 2, 3, 4}, {1, 2, 3, 4}},
                                             {{}, {1, 2, 3, 4}},
                                             {{}, {1, 2, 3, 4}},
                                             {{5, 6, 7, 8}, {5, 6, 7, 8}}};
  for (const auto& [in, out] : steps) {
    hold.set("boxes", in);
    ASSERT_EQ(hold.run(), 0);
    EXPECT_EQ(hold.values("held_boxes"), out);
  }
}

TEST(ThinUnits, ForwardingUnitsPassFramesNumbersAndTexts) {
  detection_unit_runner frames(pass_frames_key, "{}");
  ASSERT_TRUE(frames.ready());
  auto a = std::make_shared<unit_support::host_port>(port_data_u8, std::vector<std::int64_t>{2, 2});
  auto b = std::make_shared<unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{3});
  ASSERT_EQ(frames.runner.bind_port("frame_a", a), 0);
  ASSERT_EQ(frames.runner.bind_port("frame_b", b), 0);
  ASSERT_EQ(frames.run(), 0);
  // Comparing shared pointers compares addresses, so the output slot must refer to the very port
  // that was bound, not to a port with equal contents.
  EXPECT_EQ(frames.runner.context()->host_entry_of("out_a")->port().lock(), a);
  EXPECT_EQ(frames.runner.context()->host_entry_of("out_b")->port().lock(), b);

  detection_unit_runner numbers(pass_values_key, R"({"count": 7, "label": "left lane"})");
  ASSERT_TRUE(numbers.ready());
  ASSERT_EQ(numbers.run(), 0);
  EXPECT_EQ(*numbers.runner.context()->host_entry_of("n_out")->value_int(), 7);
  EXPECT_EQ(*numbers.runner.context()->host_entry_of("t_out")->value_text(), "left lane");
}

TEST(ThinUnits, JoiningUnitsAppendTheirInputsInOrder) {
  detection_unit_runner join(join_ids_key, "{}");
  ASSERT_TRUE(join.ready());
  // The output slot starts with old contents, which must be replaced: appending to them would give
  // {9, 9, 1, 2, 3}. The empty ids_b adds nothing and does not end the joining.
  join.set("ids", {9, 9});
  join.set("ids_a", {1});
  join.set("ids_b", {});
  join.set("ids_c", {2, 3});
  ASSERT_EQ(join.run(), 0);
  EXPECT_EQ(join.values("ids"), (values{1, 2, 3}));
}

}  // namespace
}  // namespace inferium::units
