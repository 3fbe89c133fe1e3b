/*
 * Tests check_group_coverage, which refuses a group whose name lists do not account for all of its
 * instances. coverage_fixture sets up n steps and n instance models with one constant each, and a
 * test then fills the op, weight and constant groups of the cache entry. failure_of runs the check
 * and returns the error text, or an empty string on success, so that tests can tell by the wording
 * which rule was broken.
 */
#include "inferium/plugin/program_build/group_coverage_check.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "inferium/plugin/program_build/constant_key.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "program_build_models.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::plugin {
namespace {

using transformations::device_test::constant;
using transformations::device_test::model_of;

constexpr core::element_type f32 = core::element_type_f32;

// Group "K" with `n` instance steps; each instance model holds one constant of its own value.
struct coverage_fixture {
  build_testing::chain_model chain;
  layer_cache cache;
  device_program program;
  option_set options = build_testing::make_options();
  // Members are initialised in declaration order, so chain, cache, program and options have to
  // stay above the context built from them.
  program_build_context context{chain.model, cache, program, options};
  std::vector<std::string> constant_keys;

  explicit coverage_fixture(int n) {
    // The steps get their final size before the loop stores pointers to them. A later resize could
    // move them and leave group.steps dangling.
    program.steps.resize(static_cast<std::size_t>(n));
    context.groups.insert(make_group_entry("K"));
    program_group& group = context.groups.at("K");
    for (int i = 0; i < n; ++i) {
      auto c = constant(f32, {2}, {i + 1});
      group.instance_models.push_back(model_of({c}, {}));
      constant_keys.push_back(constant_match_key(c));
      group.steps.push_back(&program.steps[static_cast<std::size_t>(i)]);
    }
    // operator[] creates the empty entry that entry() then reads through at(), which would throw
    // without it.
    cache.groups["K"];
  }
  layer_group_entry& entry() { return cache.groups.at("K"); }
  program_group& group() { return context.groups.at("K"); }
  // Every instance constant in one weight group.
  void group_weights() { entry().weight_groups = {name_group(constant_keys.begin(), constant_keys.end())}; }
};

// Only general_error is turned into text. A std::out_of_range passes through, which is why the
// test for missing keys calls the check directly.
std::string failure_of(coverage_fixture& f) {
  try {
    check_group_coverage(f.context, "K");
  } catch (const core::general_error& e) {
    return e.what();
  }
  return {};
}

TEST(group_coverage_check_test, one_instance_with_one_member_groups_passes) {
  coverage_fixture f(1);
  f.entry().op_groups = {{"a"}};
  f.group_weights();
  EXPECT_EQ(failure_of(f), "");
}

TEST(group_coverage_check_test, constant_groups_agree_by_members_and_repeats) {
  struct constant_case {
    name_group members;
    std::uint64_t repeat_of_a;  // 0: no entry
    bool passes;
  };
  // With three instances a constant group passes if it has one member, or if members plus repeats
  // make three: {a, b} with one repeat of a gives 2 + 1 = 3. Without a repeat it gives 2, with two
  // repeats 4, and both fail.
  const constant_case cases[] = {
      {{"a"}, 0, true},           {{"a", "b"}, 1, true},  {{"a", "b"}, 0, false},
      {{"a", "b", "c"}, 0, true}, {{"a", "b"}, 2, false},
  };
  for (const auto& c : cases) {
    coverage_fixture f(3);
    f.group_weights();
    f.entry().constant_groups = {c.members};
    // A count of 0 is left out of the map, so these rows also cover the missing entry.
    if (c.repeat_of_a != 0) f.context.constant_repeat_counts[{"K", "a"}] = c.repeat_of_a;
    const std::string text = failure_of(f);
    if (c.passes) {
      EXPECT_EQ(text, "") << c.members.size();
    } else {
      EXPECT_NE(text.find("constant group"), std::string::npos) << text;
    }
    // Members without an entry get one with 0.
    for (const auto& member : c.members) {
      EXPECT_EQ(f.context.constant_repeat_counts.count({"K", member}), 1u) << member;
    }
  }
}

TEST(group_coverage_check_test, incomplete_op_and_weight_groups_fail_after_the_whole_list) {
  coverage_fixture f(3);
  f.group_weights();
  // The short group stands between two complete ones, so the complete group after it must not
  // clear the failure.
  f.entry().op_groups = {{"a1", "a2", "a3"}, {"b1", "b2"}, {"c1", "c2", "c3"}};
  EXPECT_NE(failure_of(f).find("an op group"), std::string::npos);

  coverage_fixture g(3);
  // The two groups together name all three constants, yet each group is measured on its own and
  // neither has three members.
  g.entry().weight_groups = {{g.constant_keys[0], g.constant_keys[1]}, {g.constant_keys[2]}};
  EXPECT_NE(failure_of(g).find("a weight group"), std::string::npos);
}

TEST(group_coverage_check_test, an_ungrouped_constant_fails_and_is_named) {
  coverage_fixture f(3);
  f.entry().weight_groups = {{f.constant_keys[0], f.constant_keys[1]}};
  f.entry().constant_groups = {{"other"}};
  // The weight group of two members is itself incomplete: that check fails first.
  EXPECT_NE(failure_of(f).find("a weight group"), std::string::npos);

  coverage_fixture g(2);
  // Two members for two instances satisfy the size rule. The second key matches no constant here,
  // which leaves constant_keys[1] in no group and brings the check to its last error.
  g.entry().weight_groups = {{g.constant_keys[0], "elsewhere"}};
  EXPECT_NE(failure_of(g).find("in no weight or constant group"), std::string::npos);
}

TEST(group_coverage_check_test, an_ungrouped_constant_is_reported_at_verbosity_one) {
  coverage_fixture f(2);
  f.entry().weight_groups = {{f.constant_keys[0], "elsewhere"}};
  // The level is shared by the whole process, so it is saved here and put back before the
  // expectations run.
  const int before = verbosity_level();
  set_verbosity_level(1);
  ::testing::internal::CaptureStdout();
  const std::string text = failure_of(f);
  const std::string written = ::testing::internal::GetCapturedStdout();
  set_verbosity_level(before);
  EXPECT_NE(text.find("in no weight or constant group"), std::string::npos);
  EXPECT_NE(written.find("is in no weight or constant group"), std::string::npos) << written;
}

TEST(group_coverage_check_test, missing_keys_are_out_of_range) {
  coverage_fixture f(1);
  EXPECT_THROW(check_group_coverage(f.context, "missing"), std::out_of_range);
  // The context still has its group "K", so this throw comes from the missing cache entry alone.
  f.cache.groups.clear();
  EXPECT_THROW(check_group_coverage(f.context, "K"), std::out_of_range);
}

}  // namespace
}  // namespace inferium::plugin
