// The node predicates of the build steps on small probe ops whose output type and shape, class
// record and cell fields the tests choose.

#include "inferium/plugin/program_build/build_step_predicates.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::plugin {
namespace {

// The parent pointers form the chain probe_derived, probe_kind, probe_base, while probe_other and
// probe_skip stand alone. A test for probe_kind can thus be tried with an exact match, a
// descendant and a stranger. Probes store only the address of their record, so the records must
// outlive them.
const core::type_info_record probe_base("probe_base", "test1", nullptr);
const core::type_info_record probe_kind("probe_kind", "test1", &probe_base);
const core::type_info_record probe_derived("probe_derived", "test1", &probe_kind);
const core::type_info_record probe_other("probe_other", "test1", nullptr);
const core::type_info_record probe_skip("probe_skip", "test1", nullptr);

// One C++ class poses as many node kinds: the record handed to the constructor is what the
// predicates see as its class. Output type and shape are fixed by the caller too and do not depend
// on the inputs, so a test can vary either side alone.
class probe_op final : public graph::node_base, public cell_activation_fields {
 public:
  probe_op(const graph::output_port_list& inputs, const core::type_info_record* record,
           core::element_type type, core::partial_shape shape)
      : node_base(inputs, 1), record_(record), type_(type), shape_(std::move(shape)) {
    // Validation reads type_ and shape_, so it has to run in the constructor body, after the
    // members are initialised. The base constructor would be too early.
    run_validation();
  }
  const core::type_info_record& node_type_info() const override { return *record_; }
  void validate_node() override { set_output_type(0, type_, shape_); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<probe_op>(inputs, record_, type_, shape_);
  }
  float cell_float_attribute() const override { return clip; }
  const std::vector<std::string>& cell_activations() const override { return activations; }

  float clip = 0.0f;
  // These three names, in this order, are what cell_default_activations accepts. The member is
  // public so that a test can change it on a finished node.
  std::vector<std::string> activations = {"sigmoid", "tanh", "tanh"};

 private:
  const core::type_info_record* record_;
  core::element_type type_;
  core::partial_shape shape_;
};

std::shared_ptr<graph::graph_input_node> input(const char* shape,
                                               core::element_type type = core::element_type_f32) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
}

// The defaults give a node of probe_kind with one f32 output of shape [2]. Tests spell out only
// the property that the predicate under test depends on.
std::shared_ptr<probe_op> probe(const graph::output_port_list& inputs, const char* shape = "[2]",
                                const core::type_info_record* record = &probe_kind,
                                core::element_type type = core::element_type_f32) {
  return std::make_shared<probe_op>(inputs, record, type, core::partial_shape_from_text(shape));
}

// The constant is one-dimensional, with as many elements as there are axes. An empty list gives
// the shape [0], a constant that exists but holds nothing.
std::shared_ptr<graph::constant_node> axes_constant(const std::vector<std::int64_t>& axes) {
  return std::make_shared<graph::constant_node>(
      core::element_type_i64, core::static_shape{static_cast<std::uint64_t>(axes.size())}, axes);
}

TEST(BuildStepPredicates, LeadingDimensionFollowsTheOutputType) {
  struct row {
    const char* shape;
    core::element_type type;
    bool expected;
  };
  // With an f16 output the leading dimension must be 1; with f32 a fixed size such as 7 is enough.
  // An unknown size and a range like 1..3 are both refused, because neither is static.
  const row rows[] = {{"[1,4]", core::element_type_f16, true},
                      {"[2,4]", core::element_type_f16, false},
                      {"[7,4]", core::element_type_f32, true},
                      {"[?,4]", core::element_type_f32, false},
                      {"[1..3,4]", core::element_type_f32, false}};
  for (const auto& r : rows) {
    auto x = input(r.shape);
    // The input keeps its default f32 type and only the probe's output type changes, so a
    // different result for the same shape must come from the output. The derived record also shows
    // that descendants of probe_kind are accepted.
    auto node = probe({x->output_port(0)}, "[2]", &probe_derived, r.type);
    EXPECT_EQ(leading_dimension_test(node, probe_kind), r.expected) << r.shape;
  }
  auto x = input("[1,4]");
  // The shape alone would pass, since [1,4] is static. The result is false because probe_other has
  // no link to probe_kind.
  EXPECT_FALSE(leading_dimension_test(probe({x->output_port(0)}, "[2]", &probe_other), probe_kind));
}

TEST(BuildStepPredicates, RankBoundsAcceptFiveAndRejectSix) {
  auto five = input("[1,1,1,1,1]");
  auto six = input("[1,1,1,1,1,1]");
  EXPECT_TRUE(input_rank_at_most_five(probe({five->output_port(0)})));
  EXPECT_FALSE(input_rank_at_most_five(probe({six->output_port(0)})));
  EXPECT_TRUE(producer_rank_at_most_five(probe({five->output_port(0)})));
  EXPECT_FALSE(producer_rank_at_most_five(probe({six->output_port(0)})));
  // An input of unknown rank is not answered with false: both rank predicates raise, and the
  // producer variant puts the given node name directly in front of its message.
  auto dynamic = input("...");
  auto named = probe({dynamic->output_port(0)});
  named->set_given_name("cell_7");
  try {
    producer_rank_at_most_five(named);
    // Reached only if the predicate returns. Without this line a missing exception would let the
    // test pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(std::string("cell_7") + producer_rank_message), std::string::npos)
        << e.what();
  }
  EXPECT_ANY_THROW(input_rank_at_most_five(named));
  // Two conditions are separated here: equal ranks on both sides, and a rank of at most five. Five
  // to five passes, five to two fails on the first condition, and six to six fails on the second.
  EXPECT_TRUE(rank_preserving_producer(probe({five->output_port(0)}, "[2,2,2,2,2]")));
  EXPECT_FALSE(rank_preserving_producer(probe({five->output_port(0)}, "[2,2]")));
  EXPECT_FALSE(rank_preserving_producer(probe({six->output_port(0)}, "[2,2,2,2,2,2]")));
}

TEST(BuildStepPredicates, AxesCoverTheTail) {
  // The single axis 1 passes with 1 as well as with 6, so it does not depend on the second
  // argument. Longer lists do: with 4 the axes must be 1, 2 and 3 in any order. {1,2} lacks 3, and
  // {0,1,2} contains the leading axis.
  EXPECT_TRUE(axes_cover_tail({1}, 1));
  EXPECT_TRUE(axes_cover_tail({1}, 6));
  EXPECT_TRUE(axes_cover_tail({3, 1, 2}, 4));
  EXPECT_FALSE(axes_cover_tail({1, 2}, 4));
  EXPECT_FALSE(axes_cover_tail({0, 1, 2}, 4));
  EXPECT_FALSE(axes_cover_tail({}, 0));
}

TEST(BuildStepPredicates, TrailingAxes) {
  struct row {
    std::vector<std::int64_t> axes;
    const char* out_shape;
    bool expected;
  };
  // Axes are counted against the output shape. With rank 4, {3} and {2,3} reach the end and -1
  // means 3, whereas {2} stops short. Listing all four axes fails, and so does {0} with rank 1,
  // where it is the whole shape. {5} is the last axis of six and is still refused; an empty list
  // is accepted.
  const row rows[] = {
      {{3}, "[1,2,3,4]", true},  {{2, 3}, "[1,2,3,4]", true},        {{1, 2, 3}, "[1,2,3,4]", true},
      {{-1}, "[1,2,3,4]", true}, {{0, 1, 2, 3}, "[1,2,3,4]", false}, {{2}, "[1,2,3,4]", false},
      {{0}, "[4]", false},       {{5}, "[1,2,3,4,5,6]", false},      {{}, "[1,2,3,4]", true},
  };
  for (const auto& r : rows) {
    auto x = input("[2]");
    auto node = probe({x->output_port(0), axes_constant(r.axes)->output_port(0)}, r.out_shape);
    EXPECT_EQ(trailing_axes(node), r.expected) << r.out_shape << " " << r.axes.size();
  }
  auto x = input("[2]");
  // Axis 4 does not exist in a rank-4 shape, whose axes run from 0 to 3, and this raises. An input
  // 1 that is absent or not a constant gives a plain false instead.
  EXPECT_ANY_THROW(
      trailing_axes(probe({x->output_port(0), axes_constant({4})->output_port(0)}, "[1,2,3,4]")));
  auto y = input("[1]");
  EXPECT_FALSE(trailing_axes(probe({x->output_port(0), y->output_port(0)}, "[1,2,3,4]")));
  EXPECT_FALSE(trailing_axes(probe({x->output_port(0)}, "[1,2,3,4]")));
}

TEST(BuildStepPredicates, AxesOverTheTailOrAnEmptyConstant) {
  // The rank-4 shape now sits on input 0 while the probe's output stays at [2], the reverse of the
  // TrailingAxes test. Axes {1,2,3} can only cover the tail if the input's rank is used.
  auto x = input("[1,2,3,4]");
  EXPECT_TRUE(axes_over_tail_or_empty(probe({x->output_port(0), axes_constant({1, 2, 3})->output_port(0)}),
                                      probe_kind));
  EXPECT_TRUE(
      axes_over_tail_or_empty(probe({x->output_port(0), axes_constant({})->output_port(0)}), probe_kind));
  EXPECT_FALSE(
      axes_over_tail_or_empty(probe({x->output_port(0), axes_constant({0})->output_port(0)}), probe_kind));
  // Outside what the predicate handles: another kind, or no constant input 1.
  EXPECT_FALSE(axes_over_tail_or_empty(
      probe({x->output_port(0), axes_constant({1})->output_port(0)}, "[2]", &probe_other), probe_kind));
  EXPECT_FALSE(axes_over_tail_or_empty(probe({x->output_port(0), x->output_port(0)}), probe_kind));
  EXPECT_FALSE(axes_over_tail_or_empty(probe({x->output_port(0)}), probe_kind));
}

TEST(BuildStepPredicates, StaticSecondDimension) {
  // The length is an output argument, preset to a number no dimension can have. A shape without a
  // second dimension must leave it at -5. In [4,9,?] only the second dimension counts, so the
  // unknown third one does no harm.
  std::int64_t length = -5;
  EXPECT_FALSE(static_second_dimension(core::partial_shape_from_text("[4]"), length));
  EXPECT_EQ(length, -5);
  EXPECT_FALSE(static_second_dimension(core::partial_shape_from_text("[4,?]"), length));
  EXPECT_TRUE(static_second_dimension(core::partial_shape_from_text("[4,9,?]"), length));
  EXPECT_EQ(length, 9);
}

TEST(BuildStepPredicates, LastDimensionSize) {
  // The configurations below hold a pointer to this map, so it has to stay alive as long as they
  // are used.
  core::property_map holder{{last_dimension_attribute_key, core::make_any_value(true)}};
  // All three inputs get the same last dimension, so the size is the only thing that can fail. The
  // probe's output is f16 like its inputs.
  auto with_h = [](std::int64_t h, const core::type_info_record* record = &probe_kind) {
    const std::string shape = "[1,2,3," + std::to_string(h) + "]";
    auto a = input(shape.c_str(), core::element_type_f16);
    auto b = input(shape.c_str(), core::element_type_f16);
    auto c = input(shape.c_str(), core::element_type_f16);
    return probe({a->output_port(0), b->output_port(0), c->output_port(0)}, "[1]", record,
                 core::element_type_f16);
  };
  const build_predicate_config plain{&holder, nullptr, 0};
  // The accepted sizes are multiples of 16 from 64 to 256. Of the rejected ones, 48 and 272 are
  // multiples of 16 just outside that range, 72 lies inside it but is no multiple, and 8 is
  // neither. The device callback may be null as long as the flag is 0.
  for (std::int64_t h : {64, 80, 256})
    EXPECT_TRUE(last_dimension_size_test(with_h(h), probe_kind, plain, nullptr)) << h;
  for (std::int64_t h : {48, 72, 272, 8})
    EXPECT_FALSE(last_dimension_size_test(with_h(h), probe_kind, plain, nullptr)) << h;
  // With the flag at 1 and a device check that agrees, 8 and 72 pass as well. The upper bound
  // remains: 272 is refused even then.
  const build_predicate_config flagged{&holder, nullptr, 1};
  auto device_ok = [](const void*, const core::property_map*) { return true; };
  for (std::int64_t h : {8, 72, 256})
    EXPECT_TRUE(last_dimension_size_test(with_h(h), probe_kind, flagged, device_ok)) << h;
  EXPECT_FALSE(last_dimension_size_test(with_h(272), probe_kind, flagged, device_ok));
  // The attribute off, or a node of another class: false.
  core::property_map off{{last_dimension_attribute_key, core::make_any_value(false)}};
  EXPECT_FALSE(last_dimension_size_test(with_h(64), probe_kind, {&off, nullptr, 0}, nullptr));
  EXPECT_FALSE(last_dimension_size_test(with_h(64, &probe_other), probe_kind, plain, nullptr));
  // Mismatched last dimensions.
  auto a = input("[1,2,3,64]", core::element_type_f16);
  auto b = input("[1,2,3,80]", core::element_type_f16);
  // 64 and 80 would each pass alone. Only the middle input differs, so the predicate has to
  // compare the inputs with each other and not just look at the first.
  auto node = probe({a->output_port(0), b->output_port(0), a->output_port(0)}, "[1]", &probe_kind,
                    core::element_type_f16);
  EXPECT_FALSE(last_dimension_size_test(node, probe_kind, plain, nullptr));
}

TEST(BuildStepPredicates, ConsumerTests) {
  auto x = input("[2]");
  auto lone = probe({x->output_port(0)});
  // Building a node makes it a consumer of its inputs, so this check has to come before mid is
  // created.
  EXPECT_FALSE(first_consumer_not_kind(lone, probe_skip, probe_other));  // no consumer: false, no crash
  auto mid = probe({lone->output_port(0)}, "[2]", &probe_skip);
  auto tail = probe({mid->output_port(0)}, "[2]", &probe_other);
  // The only consumer of lone has the kind to skip, so the predicate looks through mid to tail.
  // That one is a probe_other: asking for "not probe_other" gives false, and asking for "not
  // probe_kind" gives true.
  EXPECT_FALSE(first_consumer_not_kind(lone, probe_skip, probe_other));
  EXPECT_TRUE(first_consumer_not_kind(lone, probe_skip, probe_kind));
  EXPECT_FALSE(first_consumer_not_kind(tail, probe_skip, probe_other));

  const build_predicate_config config{nullptr, nullptr, 3};
  // Starts at 0 so that the 3 expected below can only have come from the configuration, through
  // the callback.
  std::uint8_t seen = 0;
  outside_node_test test = [&](const node_pointer&, std::uint8_t flag) {
    seen = flag;
    return true;
  };
  auto feeder = probe({x->output_port(0)}, "[2]", &probe_other);
  auto consumer = probe({feeder->output_port(0)}, "[2]", &probe_derived);
  EXPECT_TRUE(single_consumer_passes(feeder, probe_kind, config, test));
  EXPECT_EQ(seen, 3);
  // A second consumer is attached to the same feeder, which turns the previous result around
  // although the callback still agrees.
  auto second_consumer = probe({feeder->output_port(0)});
  EXPECT_FALSE(single_consumer_passes(feeder, probe_kind, config, test));
  // The node itself descends from probe_kind, so it passes without having any consumer. The feeder
  // has the feeding kind but now two consumers, and fails.
  EXPECT_TRUE(kind_or_feeding_kind(consumer, probe_kind, probe_other, config, test));
  EXPECT_FALSE(kind_or_feeding_kind(feeder, probe_kind, probe_other, config, test));
}

TEST(BuildStepPredicates, CellActivations) {
  auto x = input("[2,5,3,4]");
  auto cell = probe({x->output_port(0)}, "[2]", &probe_kind);
  EXPECT_TRUE(cell_default_activations(cell, {probe_other}, probe_kind));
  // Only the third name changes, which is enough to fail: the whole list is compared, not just its
  // beginning.
  cell->activations = {"sigmoid", "tanh", "relu"};
  EXPECT_FALSE(cell_default_activations(cell, {probe_other}, probe_kind));
  // This node has the default activations and its class is even the one in the list argument, yet
  // it fails, because its record does not lead to probe_kind.
  EXPECT_FALSE(
      cell_default_activations(probe({x->output_port(0)}, "[2]", &probe_other), {probe_other}, probe_kind));

  auto state_holds = [](const node_pointer&, const node_pointer&) { return true; };
  // Only input 0 gets the shape under test; the other three share x, whose second dimension is a
  // static 5. A refusal must therefore come from input 0.
  auto four = [&](const char* shape) {
    auto a = input(shape);
    return probe({a->output_port(0), x->output_port(0), x->output_port(0), x->output_port(0)});
  };
  EXPECT_TRUE(cell_varying_second_dimension(four("[2,5]"), {probe_other}, probe_kind, nullptr));
  // A state callback that returns true blocks the result, while a null callback counts as no
  // objection. Apart from that the second dimension must be static and different from 1.
  EXPECT_FALSE(cell_varying_second_dimension(four("[2,5]"), {probe_other}, probe_kind, state_holds));
  EXPECT_FALSE(cell_varying_second_dimension(four("[2,?]"), {probe_other}, probe_kind, nullptr));
  EXPECT_FALSE(cell_varying_second_dimension(four("[2,1]"), {probe_other}, probe_kind, nullptr));
}

TEST(BuildStepPredicates, ConversionSets) {
  auto x = input("[2]");
  auto conversion = ops::make_element_type_conversion_op(x->output_port(0), core::element_type_f16);
  // Needed only as a consumer of the conversion's output. It descends from nothing the capture
  // lists other than probe_derived itself, so the conversion passes directly through its consumer.
  auto listed = probe({conversion->output_port(0)}, "[2]", &probe_derived);
  conversion_set_capture capture{{probe_derived}, {}, probe_other, {probe_derived}, {}};
  EXPECT_TRUE(conversion_set_test({conversion->output_port(0)}, capture));
  EXPECT_FALSE(conversion_set_test({x->output_port(0)}, capture));
  // A consumer outside list A must be a K4 followed by a list-A consumer.
  auto plain = probe({x->output_port(0)}, "[2]", &probe_other);
  auto second = ops::make_element_type_conversion_op(x->output_port(0), core::element_type_f16);
  auto k4 = probe({second->output_port(0)}, "[2]", &probe_other);
  // The same call is made twice on purpose: the probe_other node has no consumer yet and fails,
  // then gains a listed one and passes.
  EXPECT_FALSE(conversion_set_test({second->output_port(0)}, capture));
  auto after_k4 = probe({k4->output_port(0)}, "[2]", &probe_derived);
  EXPECT_TRUE(conversion_set_test({second->output_port(0)}, capture));
  EXPECT_FALSE(kind_followed_by_listed_consumer(plain->output_port(0), probe_other, {probe_derived}, {}));
  (void)listed;
}

TEST(BuildStepPredicates, MatchState) {
  auto x = input("[2]");
  auto one = probe({x->output_port(0)});
  auto reader = probe({one->output_port(0)});
  // Stands in for a match step: any value in the list yields a node, an empty list yields a null
  // pointer.
  auto yields = [&](const node_pointer&, std::vector<std::int64_t> v) {
    return v.empty() ? node_pointer() : node_pointer(one);
  };
  auto never = [](const node_pointer&) { return false; };
  auto always = [](const node_pointer&) { return true; };
  // A node from the match step is enough even when both checks say no. Without one, the last check
  // decides: it passes when that check holds, while the check before it cannot bring about a match
  // alone.
  EXPECT_TRUE(match_state_test(x, {1}, yields, never, never));
  EXPECT_TRUE(match_state_test(x, {}, yields, never, always));
  EXPECT_FALSE(match_state_test(x, {}, yields, always, never));
}

}  // namespace
}  // namespace inferium::plugin
