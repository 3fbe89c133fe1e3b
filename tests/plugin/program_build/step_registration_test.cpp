// Step registration into sequences and rewrite groups, the four rewrite groups, the catalogue's
// constructor forms, the op handler tables, op-kind tests and records, and the element-type remap
// step.

#include "inferium/plugin/program_build/step_registration.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/math/rounding_op.hpp"
#include "inferium/plugin/program_build/op_handler_tables.hpp"
#include "inferium/plugin/program_build/step_catalogue.hpp"

namespace inferium::plugin {
namespace {

using transformations::model_validation_step;
using transformations::step_sequence;

// The cast goes through the raw pointer, so a null step simply counts as no validation step.
bool is_validation(const std::shared_ptr<transformations::transform_step>& step) {
  return dynamic_cast<model_validation_step*>(step.get()) != nullptr;
}

// register_step() appends the step and, while the sequence's flag is set, a validation step after
// it. A new sequence has the flag set, so one call gives two steps.
TEST(StepRegistration, TheSequenceFlagDecidesTheFollowUpStep) {
  step_sequence with;
  auto s1 = register_step<catalogue_pattern_step<'S', 1>>(with);
  ASSERT_EQ(with.steps().size(), 2u);
  EXPECT_EQ(with.steps()[0], s1);
  EXPECT_TRUE(is_validation(with.steps()[1]));
  // Both sides are the same settings object, so a later change in the sequence's settings is seen
  // by the step.
  EXPECT_EQ(s1->settings(), with.settings());

  step_sequence without;
  transformations::set_sequence_flag(without, false);
  register_step<catalogue_pattern_step<'S', 2>>(without);
  EXPECT_EQ(without.steps().size(), 1u);

  // The validation step itself, with the flag set, gives two in a row.
  step_sequence builtin;
  register_step<model_validation_step>(builtin);
  ASSERT_EQ(builtin.steps().size(), 2u);
  EXPECT_TRUE(is_validation(builtin.steps()[0]) && is_validation(builtin.steps()[1]));
}

TEST(StepRegistration, DisabledRegistrationUnlessEnabledBefore) {
  using s44 = catalogue_pattern_step<'S', 44>;
  using s45 = catalogue_pattern_step<'S', 45>;
  step_sequence sequence;
  // The explicit enable has to come first: register_step_disabled() leaves a type alone that was
  // enabled before, while s44, never mentioned, gets disabled.
  sequence.settings()->enable_step_type(s45::type_info());
  register_step_disabled<s44>(sequence);
  register_step_disabled<s45>(sequence);
  // Disabled steps still enter the sequence, and with the default flag each brings its validation
  // step: 2 x 2 = 4.
  EXPECT_EQ(sequence.steps().size(), 4u);
  EXPECT_TRUE(sequence.settings()->is_disabled(s44::type_info()));
  EXPECT_FALSE(sequence.settings()->is_disabled(s45::type_info()));
}

TEST(StepRegistration, GroupMembersShareTheGroupsSettings) {
  rewrite_group_a a;
  rewrite_group_b b;
  rewrite_group_d d;
  EXPECT_EQ(a.steps().size(), 7u);
  EXPECT_EQ(b.steps().size(), 2u);
  EXPECT_EQ(d.steps().size(), 5u);
  for (auto* group : std::initializer_list<rewrite_group*>{&a, &b, &d}) {
    EXPECT_FALSE(group->revalidate_nodes());
    for (const auto& member : group->steps()) EXPECT_EQ(member->settings(), group->settings());
  }
  // Records compare by value: the library and this program each hold a record of a step type.
  EXPECT_TRUE(a.steps()[0]->step_type_info() == (catalogue_pattern_step<'A', 1>::type_info()));
  EXPECT_TRUE(a.steps()[6]->step_type_info() == (catalogue_pattern_step<'A', 7>::type_info()));
  EXPECT_TRUE(d.steps()[4]->step_type_info() == (catalogue_pattern_step<'D', 5>::type_info()));
}

// C1 to C6, two C7, the two flag-only C7, two C8 and C9, in this order.
TEST(StepRegistration, GroupCHoldsItsMembersInTableOrder) {
  for (bool flag : {false, true}) {
    rewrite_group_c c(flag);
    // Without the flag: 6 + 2 + 2 + 1 = 11 members. The flag adds the two extra C7 steps, giving
    // 13.
    ASSERT_EQ(c.steps().size(), flag ? 13u : 11u);
    for (int k = 0; k < 6; ++k) {
      // Positions count from 0 and names from 1, so k = 0 must be catalogue_step_C1.
      EXPECT_EQ(c.steps()[k]->step_type_info().name, std::string("catalogue_step_C") + std::to_string(k + 1));
    }
    std::vector<std::pair<std::int32_t, bool>> c7;
    std::vector<std::int32_t> c8;
    for (const auto& member : c.steps()) {
      if (auto* s = dynamic_cast<group_c_step_c7*>(member.get())) c7.emplace_back(s->value, s->flag);
      if (auto* s = dynamic_cast<group_c_step_c8*>(member.get())) c8.push_back(s->value);
    }
    using pairs = std::vector<std::pair<std::int32_t, bool>>;
    // The steps with the flag come after the plain pair, each pair running through values 0 and 1.
    const pairs expected =
        flag ? pairs{{0, false}, {1, false}, {0, true}, {1, true}} : pairs{{0, false}, {1, false}};
    EXPECT_EQ(c7, expected);
    EXPECT_EQ(c8, (std::vector<std::int32_t>{0, 1}));
    EXPECT_NE(dynamic_cast<group_c_step_c9*>(c.steps().back().get()), nullptr);
    // The tail is C8, C8, C9, so the third from the end is the first C8: index 8 of 11, or index
    // 10 of 13.
    EXPECT_NE(dynamic_cast<group_c_step_c8*>(c.steps()[c.steps().size() - 3].get()), nullptr);
    for (const auto& member : c.steps()) EXPECT_EQ(member->settings(), c.settings());
  }
}

TEST(StepRegistration, GroupsRegisterAsStepsAndPassTheSequenceSettingsOn) {
  step_sequence sequence;
  auto c = register_step<rewrite_group_c>(sequence, true);
  EXPECT_TRUE(c->flag());
  // A group built alone gives its members its own settings, as the tests above show. Registration
  // must therefore reach down to the members as well; replacing the group's settings alone would
  // leave them on a different object.
  for (const auto& member : c->steps()) EXPECT_EQ(member->settings(), sequence.settings());
}

TEST(StepCatalogue, ConstructorFormsCarryTheirArguments) {
  step_sequence sequence;
  // With the flag cleared no validation steps are mixed in, so the count at the end equals the
  // number of register_step() calls.
  transformations::set_sequence_flag(sequence, false);
  EXPECT_EQ(register_step<catalogue_step_s46>(sequence, std::uint64_t{9}, true)->value, 9u);
  EXPECT_EQ(register_step<catalogue_step_s47>(sequence, std::uint64_t{5})->value, 5u);
  EXPECT_EQ(register_step<catalogue_step_s48>(sequence, 0.5f)->value, 0.5f);
  EXPECT_TRUE(register_step<catalogue_step_s49>(sequence, true)->flag);
  // A bare braced list cannot be deduced by a forwarding template, so the initializer_list type is
  // spelled out.
  auto s50 = register_step<catalogue_step_s50>(
      sequence, std::initializer_list<core::type_info_record>{graph::constant_node::type_info()});
  EXPECT_EQ(s50->classes.size(), 1u);
  const core::any_value value(std::string("f32"));
  std::uint64_t marker = 0;
  auto long_form = register_step<catalogue_step_s51>(sequence, value, true, &marker);
  // Leaving out the last two arguments gives a false flag and a null pointer; the long form keeps
  // the caller's address as it is.
  auto short_form = register_step<catalogue_step_s51>(sequence, value);
  EXPECT_TRUE(long_form->flag);
  EXPECT_EQ(long_form->pointer, &marker);
  EXPECT_FALSE(short_form->flag);
  EXPECT_EQ(short_form->pointer, nullptr);
  std::vector<std::int32_t> values{1, 2};
  const std::int64_t lowest = 2;
  const std::int64_t highest = 5;
  auto s52 = register_step<catalogue_step_s52>(sequence, lowest, highest,
                                               step_config_record(true, 3, values, false));
  // The vector changes after registration, and the step must still hold {1, 2}: the config owns a
  // copy of the values.
  values.push_back(9);
  EXPECT_EQ(s52->config.values, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(s52->first, 2);
  EXPECT_EQ(s52->second, 5);
  EXPECT_THROW(register_step<catalogue_model_step<55>>(sequence)->run_on_model(nullptr), std::exception);
  EXPECT_TRUE(register_step<catalogue_step_s61>(sequence, true)->flag);
  auto four = register_step<element_type_remap_step>(sequence, make_element_type_code_map({{3, 4}}),
                                                     element_type_handler_map(), true, true);
  EXPECT_FALSE(four->third);
  auto five = register_step<element_type_remap_step>(sequence, make_element_type_code_map({}),
                                                     element_type_handler_map(), false, false, true);
  EXPECT_TRUE(five->third);
  EXPECT_EQ(register_step<catalogue_group_s70>(sequence, 4)->value, 4);
  EXPECT_TRUE(register_step<catalogue_group_s71>(sequence, true)->flag);
  // Fourteen calls: s51 and element_type_remap_step are registered twice, the other ten types
  // once.
  EXPECT_EQ(sequence.steps().size(), 14u);
}

TEST(StepCatalogue, ClassNamesAreDistinct) {
  EXPECT_STREQ(catalogue_class_name('S', 12), "catalogue_step_S12");
  // EXPECT_EQ on C strings compares pointers, so the same letter and number must return the same
  // stored text, not an equal copy.
  EXPECT_EQ(catalogue_class_name('S', 12), catalogue_class_name('S', 12));
  using s1 = catalogue_pattern_step<'S', 1>;
  using a1 = catalogue_pattern_step<'A', 1>;
  EXPECT_FALSE(core::type_info_record_equal(s1::type_info(), a1::type_info()));
}

TEST(StepCatalogue, TheRemapStepChangesMappedInputTypes) {
  auto x = graph::make_graph_input_node(core::element_type_bf16, core::partial_shape_from_text("[2]"));
  auto y = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto m = graph::model::construct_results_parameters(
      {graph::make_result_node(x->output_port(0)), graph::make_result_node(y->output_port(0))}, {x, y}, "m");
  // Code 3 is given twice and the first pair wins, so bf16 turns into f16. Nothing maps f32, so y
  // stays as it was.
  element_type_remap_step step(make_element_type_code_map({{3, 4}, {3, 5}}), element_type_handler_map(),
                               false, true, false);
  EXPECT_TRUE(step.run_on_model(m));
  EXPECT_EQ(x->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(y->output_element_type(0), core::element_type_f32);
  // The return value reports a change. After the first run no input has a mapped type left, so a
  // second run returns false.
  EXPECT_FALSE(step.run_on_model(m));
}

TEST(OpHandlerTables, OneCopyPerClassAndReplacement) {
  op_handler_table table;
  int calls = 0;
  // The lambda captures calls by reference, so all copies in the table count into the one
  // variable, which has to outlive them.
  op_handler counting = [&calls](const std::shared_ptr<graph::node_base>&) { return ++calls > 0; };
  register_op_handler<graph::constant_node, graph::graph_input_node, graph::result_node>(table, counting);
  ASSERT_EQ(table.size(), 3u);
  // Registering a class again replaces its handler, so result_node no longer reaches the counter
  // and two counted calls remain.
  register_op_handler<graph::result_node>(table,
                                          [](const std::shared_ptr<graph::node_base>&) { return false; });
  EXPECT_TRUE(table.at(graph::constant_node::type_info())(nullptr));
  EXPECT_TRUE(table.at(graph::graph_input_node::type_info())(nullptr));
  EXPECT_FALSE(table.at(graph::result_node::type_info())(nullptr));
  EXPECT_EQ(calls, 2);
  // The caller's handler was copied into the table, not moved from, and can still be called.
  EXPECT_TRUE(counting(nullptr));
}

TEST(OpHandlerTables, ACatalogueStepKeepsOneHandlerPerMatchedClass) {
  const rounding_of_rounded_removal step;
  ASSERT_EQ(step.handlers.size(), 3u);
  for (const core::type_info_record* record :
       {&ops::floor_op::type_info(), &ops::ceiling_op::type_info(), &ops::rounding_op::type_info()}) {
    EXPECT_EQ(step.handlers.count(*record), 1u) << record->name;
  }
}

TEST(OpHandlerTables, ALookupFallsBackToTheNearestListedAncestor) {
  op_handler_table table;
  register_op_handler<graph::constant_node>(table,
                                            [](const std::shared_ptr<graph::node_base>&) { return true; });
  // Each record points at its parent's record, so child has to live as long as grandchild is used.
  // The lookup climbs grandchild, child, constant_node and stops at the first listed one.
  const core::type_info_record child("derived_constant", "test1", &graph::constant_node::type_info());
  const core::type_info_record grandchild("derived_again", "test1", &child);
  EXPECT_NE(find_op_handler(table, grandchild), nullptr);
  EXPECT_EQ(find_op_handler(table, graph::result_node::type_info()), nullptr);
  register_op_handler(table, {child}, [](const std::shared_ptr<graph::node_base>&) { return false; });
  ASSERT_NE(find_op_handler(table, grandchild), nullptr);
  // child is now listed and nearer than constant_node, so its handler wins for grandchild, while
  // constant_node keeps its own.
  EXPECT_FALSE((*find_op_handler(table, grandchild))(nullptr));
  EXPECT_TRUE((*find_op_handler(table, graph::constant_node::type_info()))(nullptr));
}

TEST(OpHandlerTables, KindTestsAndCasts) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  std::shared_ptr<graph::node_base> node = x;
  EXPECT_TRUE(node_is_kind<graph::graph_input_node>(node));
  EXPECT_FALSE(node_is_kind<graph::constant_node>(node));
  // A null pointer is of no kind and gives false instead of failing.
  EXPECT_FALSE(node_is_kind<graph::constant_node>(std::shared_ptr<graph::node_base>()));
  EXPECT_TRUE(node_is_kind<graph::graph_input_node>(node.get()));
  EXPECT_EQ(shared_node_cast_if_kind<graph::graph_input_node>(node), node);
  EXPECT_EQ(shared_node_cast_if_kind<graph::constant_node>(node), nullptr);
  EXPECT_EQ(dynamic_node_cast<graph::graph_input_node>(node), x);
  EXPECT_EQ(dynamic_node_cast<graph::constant_node>(node), nullptr);
}

TEST(OpHandlerTables, OpKindRecords) {
  const auto empty = make_op_kind_list_record<graph::constant_node>(2, {});
  EXPECT_TRUE(empty.entries.empty());
  const auto three = make_op_kind_list_record<graph::constant_node>(1, {7, 8, 9});
  ASSERT_EQ(three.entries.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(three.entries[k].value, 7u + k);
    EXPECT_EQ(three.entries[k].count, 1);
  }
  EXPECT_EQ(three.op_class, graph::constant_node::type_info());
  const auto record = make_op_kind_record<graph::result_node>(5, {{{1, 2}, {3}}});
  EXPECT_EQ(record.flag, 5);
  EXPECT_EQ(record.entries[0].wide_values, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(static_cast<bool>(record.callback));
  // The second pair for 3 is ignored, not an overwrite: 3 still maps to 4, and three pairs leave
  // two entries.
  const auto map = make_element_type_code_map({{3, 4}, {3, 9}, {5, 6}});
  EXPECT_EQ(map.at(3), 4);
  EXPECT_EQ(map.size(), 2u);
}

TEST(OpHandlerTables, AttributeReads) {
  // A plain 77 would be stored as an int, so the 64-bit type is spelled out.
  core::property_map holder{{"f", core::make_any_value(1.5f)},
                            {"i", core::make_any_value(std::int32_t{-4})},
                            {"p", core::make_any_value(std::uint64_t{77})},
                            {"b", core::make_any_value(true)}};
  EXPECT_EQ(read_attribute_float(holder, "f"), 1.5f);
  EXPECT_EQ(read_attribute_int32(holder, "i"), -4);
  EXPECT_EQ(read_attribute_value(holder, "p"), 77u);
  EXPECT_TRUE(read_attribute_bool(holder, "b"));
  try {
    read_attribute_float(holder, "missing");
    // Reached when nothing was thrown: the test must fail here, as the catch block would never
    // run.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
}

}  // namespace
}  // namespace inferium::plugin
